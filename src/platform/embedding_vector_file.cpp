// Vector tables and their files (declared in platform/vector_file.h).
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <system_error>

#include "common/clock.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/numbers.h"
#include "common/word_scan.h"
#include "platform/vector_file.h"

namespace platform {

std::span<const double> VectorTable::vector(std::size_t i) const {
  const Entry& entry = entries_[i];
  return std::span<const double>(values_.data() + entry.offset, entry.length);
}

std::size_t VectorTable::hash_of(std::string_view id) { return std::hash<std::string_view>{}(id); }

std::size_t VectorTable::slot_of(std::string_view id, std::size_t hash) const {
  const std::size_t mask = id_slots_.size() - 1;
  for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
    const std::uint32_t held = id_slots_[s];
    if (held == 0) return s;
    const Entry& entry = entries_[held - 1];
    if (entry.id_hash == hash && entry.id == id) return s;
  }
}

void VectorTable::file_id(std::size_t i) {
  // A table of more than 2^32 entries would not fit in memory.
  id_slots_[slot_of(entries_[i].id, entries_[i].id_hash)] = static_cast<std::uint32_t>(i + 1);
}

void VectorTable::file_all_ids() {
  id_slots_.assign(std::max<std::size_t>(16, std::bit_ceil(4 * entries_.size())), 0);
  for (std::size_t i = 0; i < entries_.size(); ++i) file_id(i);
}

std::optional<std::size_t> VectorTable::find(std::string_view id) const {
  if (id_slots_.empty()) return std::nullopt;
  const std::uint32_t held = id_slots_[slot_of(id, hash_of(id))];
  if (held == 0) return std::nullopt;
  return held - 1;
}

void VectorTable::place(Entry& entry, std::span<const double> values) {
  if (values.size() == entry.length && entry.length > 0) {
    std::copy(values.begin(), values.end(), values_.begin() + entry.offset);
  } else {
    // The space of removed and replaced vectors is taken back only when the values
    // would otherwise need a larger array: a removal then costs no move of the others.
    if (unused_values_ > 0 && values_.size() + values.size() > values_.capacity()) compact();
    unused_values_ += entry.length;
    entry.offset = values_.size();
    entry.length = values.size();
    values_.insert(values_.end(), values.begin(), values.end());
  }
  entry.norm = euclidean_norm(values);
  entry.exact.reset();
  entry.text.clear();
  forget_read(entry);
}

void VectorTable::forget_read(Entry& entry) {
  if (entry.read.empty()) return;
  entry.read = {};
  if (--entries_read_ == 0) source_.reset();
}

std::uint64_t VectorTable::new_layout() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

void VectorTable::set(std::string_view id, std::span<const double> values) {
  std::optional<std::size_t> position = find(id);
  if (!position) {
    layout_ = new_layout();
    position = entries_.size();
    entries_.push_back(Entry{std::string(id), hash_of(id)});
    if (2 * entries_.size() > id_slots_.size()) {
      file_all_ids();
    } else {
      file_id(*position);
    }
  } else {
    components_.set(nullptr);
  }
  place(entries_[*position], values);
}

void VectorTable::set_list(std::string_view id, const common::Json& list) {
  Vector values = create_vector(list);
  set(id, values);
  for (const common::Json& element : list) {
    if (element.is_number_integer()) {
      entries_[*find(id)].exact = std::make_shared<const common::Json>(list);
      break;
    }
  }
}

bool VectorTable::erase(std::string_view id) { return erase_all({std::string(id)}) > 0; }

std::size_t VectorTable::erase_all(const std::vector<std::string>& ids) {
  std::vector<bool> gone(entries_.size(), false);
  std::size_t removed = 0;
  for (const std::string& id : ids) {
    std::optional<std::size_t> position = find(id);
    if (!position || gone[*position]) continue;
    gone[*position] = true;
    unused_values_ += entries_[*position].length;
    forget_read(entries_[*position]);
    ++removed;
  }
  if (removed == 0) return 0;
  layout_ = new_layout();
  components_.set(nullptr);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (gone[i]) continue;
    if (kept != i) entries_[kept] = std::move(entries_[i]);
    ++kept;
  }
  entries_.resize(kept);
  // The entries after the first removed one have moved: filed again from their kept
  // hashes, which costs less than finding each of them.
  file_all_ids();
  return removed;
}

void VectorTable::compact() {
  // In place, in the order the values lie in, so that each vector moves down over
  // values no longer used and the array keeps its memory for the additions to come.
  std::vector<Entry*> by_offset;
  by_offset.reserve(entries_.size());
  for (Entry& entry : entries_) by_offset.push_back(&entry);
  std::sort(by_offset.begin(), by_offset.end(),
            [](const Entry* a, const Entry* b) { return a->offset < b->offset; });
  std::size_t packed = 0;
  for (Entry* entry : by_offset) {
    if (entry->offset != packed) {
      const auto from = values_.begin() + static_cast<std::ptrdiff_t>(entry->offset);
      std::copy(from, from + static_cast<std::ptrdiff_t>(entry->length),
                values_.begin() + static_cast<std::ptrdiff_t>(packed));
      entry->offset = packed;
    }
    packed += entry->length;
  }
  values_.resize(packed);
  unused_values_ = 0;
}

common::Json VectorTable::list(std::size_t i) const {
  if (entries_[i].exact) return *entries_[i].exact;
  common::Json list = common::Json::array();
  for (double value : vector(i)) list.push_back(value);
  return list;
}

VectorTable::ComponentIndexHolder& VectorTable::ComponentIndexHolder::operator=(
    const ComponentIndexHolder& other) {
  if (this != &other) set(other.get());
  return *this;
}

std::shared_ptr<const VectorTable::ComponentIndex> VectorTable::ComponentIndexHolder::get() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return index_;
}

void VectorTable::ComponentIndexHolder::set(std::shared_ptr<const ComponentIndex> index) {
  std::lock_guard<std::mutex> lock(mutex_);
  index_ = std::move(index);
}

std::vector<double> VectorTable::dot_products(std::span<const double> query,
                                              std::span<const std::size_t> query_nonzero) const {
  std::shared_ptr<const ComponentIndex> index = components_.get();
  if (!index || index->length != query.size() || index->rows < entries_.size()) {
    // Extended in place when no copy of the table shares it; concurrent callers may
    // each extend their own, all alike.
    std::shared_ptr<ComponentIndex> extended;
    if (index && index->length == query.size()) {
      components_.set(nullptr);
      extended = common::FileCache::exclusive(std::move(index));
    } else {
      extended = std::make_shared<ComponentIndex>();
      extended->length = query.size();
      extended->entries.resize(query.size());
      extended->values.resize(query.size());
    }
    for (std::size_t i = extended->rows; i < entries_.size(); ++i) {
      if (entries_[i].length != query.size() || !std::isfinite(entries_[i].norm)) continue;
      const std::span<const double> values = vector(i);
      for (std::size_t component = 0; component < values.size(); ++component) {
        if (values[component] == 0.0) continue;
        // A table of more than 2^32 entries would not fit in memory.
        extended->entries[component].push_back(static_cast<std::uint32_t>(i));
        extended->values[component].push_back(values[component]);
      }
    }
    extended->rows = entries_.size();
    index = extended;
    components_.set(std::move(extended));
  }
  // Summed per entry in the order of the query's components, as dot_product sums; the
  // products skipped are exact zeros, which leave a sum as it was.
  std::vector<double> products(entries_.size(), 0.0);
  for (std::size_t component : query_nonzero) {
    if (component >= index->length) break;
    const double factor = query[component];
    const std::vector<std::uint32_t>& entries = index->entries[component];
    const std::vector<double>& values = index->values[component];
    for (std::size_t k = 0; k < entries.size(); ++k) products[entries[k]] += factor * values[k];
  }
  return products;
}

VectorTable VectorTable::from_json(const common::Json& object) {
  if (!object.is_object()) {
    throw common::TypeError(std::string("a vector file must hold an object, not ") +
                            object.type_name());
  }
  VectorTable table;
  table.entries_.reserve(object.size());
  for (const auto& [id, list] : object.items()) table.set_list(id, list);
  return table;
}

namespace {

// The printed form of finite numbers, remembered for the values met lately: the
// components of a sparse hashed embedding take few distinct values, so most of a
// vector's components are printed once.
class NumberTexts {
 public:
  std::string_view text(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    Slot& slot = slots_[(bits * 0x9E3779B97F4A7C15ULL) >> 56];
    if (slot.length == 0 || slot.bits != bits) {
      slot.bits = bits;
      slot.length =
          static_cast<std::uint8_t>(common::detail::write_float_repr(slot.text, value) - slot.text);
    }
    return std::string_view(slot.text, slot.length);
  }

 private:
  struct Slot {
    std::uint64_t bits = 0;
    std::uint8_t length = 0;  // 0: empty
    char text[common::detail::kFloatReprMax];
  };
  std::array<Slot, 256> slots_;
};

// The numbers of a file as read, remembered by their text for the texts met lately
// (a sparse hashed embedding repeats few distinct values, so most of a vector's
// components are read once): each text's value, and whether the writer writes that
// value as that text.
class ReadNumbers {
 public:
  static constexpr std::size_t kLongestRemembered = 32;

  // A text of at most kLongestRemembered bytes as the words of common::word_scan, the
  // bytes after its end zero: texts are compared and mixed a word at a time.
  struct Text {
    std::array<common::word_scan::Word, kLongestRemembered / 8> words{};
    std::size_t length = 0;

    static std::optional<Text> of(std::string_view text) {
      if (text.size() > kLongestRemembered) return std::nullopt;
      char bytes[kLongestRemembered] = {};
      std::memcpy(bytes, text.data(), text.size());
      Text held;
      for (std::size_t w = 0; w < held.words.size(); ++w) {
        held.words[w] = common::word_scan::load(bytes + 8 * w);
      }
      held.length = text.size();
      return held;
    }
  };

  // Reads `text`, a number of JSON's grammar; false when from_chars refuses it.
  bool read(std::string_view text, double& value, bool& printed) {
    const std::optional<Text> held = Text::of(text);
    if (held && recall(*held, value, printed)) return true;
    if (!read_afresh(text, value, printed)) return false;
    if (held) slots_[slot_of(*held)] = Slot{*held, printed, value};
    return true;
  }

  // Whether `text` is a text read lately, and its value and verdict if so.
  bool recall(const Text& text, double& value, bool& printed) const {
    if (text.length == 0) return false;  // the length of an empty slot
    const Slot& slot = slots_[slot_of(text)];
    if (slot.text.length != text.length || slot.text.words != text.words) return false;
    value = slot.value;
    printed = slot.printed;
    return true;
  }

 private:
  struct Slot {
    Text text;  // length 0: empty
    bool printed = false;
    double value = 0.0;
  };

  static bool read_afresh(std::string_view text, double& value, bool& printed) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end) return false;
    char written[common::detail::kFloatReprMax];
    const char* written_end = common::detail::write_float_repr(written, value);
    printed = std::string_view(written, static_cast<std::size_t>(written_end - written)) == text;
    return true;
  }

  static std::size_t slot_of(const Text& text) {
    const std::uint64_t mixed =
        (text.words[0] ^ (text.words[1] * 0x9E3779B97F4A7C15ULL) ^
         (text.words[2] * 0xC2B2AE3D27D4EB4FULL) ^ text.words[3] ^ text.length) *
        0xBF58476D1CE4E5B9ULL;
    return static_cast<std::size_t>(mixed >> 56);
  }

  std::array<Slot, 256> slots_;
};

// Reads the plain form of a vector file; each step returns false on anything else.
// Notes of each member whether its text is the form VectorTable::dump() writes.
class PlainVectorText {
 public:
  explicit PlainVectorText(std::string_view text)
      : p_(text.data()), end_(text.data() + text.size()) {}

  // Calls add(id, values, printed) for each member in order: `printed` is the member's
  // text when it is in the written form, else "".
  template <typename Add>
  bool read(Add&& add) {
    skip_whitespace();
    if (!take('{')) return false;
    skip_whitespace();
    if (take('}')) return at_end();
    std::vector<double> values;
    for (;;) {
      const char* start = p_;
      std::string_view id;
      if (!read_id(id)) return false;
      // A plain id is written as itself in quotes, unless it holds DEL, which is escaped.
      printed_form_ = id.find('\x7f') == std::string_view::npos;
      skip_layout(0);
      if (!take(':')) return false;
      skip_layout(1);
      if (!read_list(values)) return false;
      const std::string_view member(start, static_cast<std::size_t>(p_ - start));
      if (!add(id, values, printed_form_ ? member : std::string_view())) return false;
      skip_whitespace();
      if (take('}')) return at_end();
      if (!take(',')) return false;
      skip_whitespace();
    }
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  static bool is_whitespace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

  void skip_whitespace() {
    while (p_ < end_ && is_whitespace(*p_)) ++p_;
  }
  // Skips whitespace inside a member, which the written form has only as `spaces`
  // single spaces.
  void skip_layout(std::ptrdiff_t spaces) {
    const char* start = p_;
    skip_whitespace();
    if (p_ - start != spaces || (spaces == 1 && *start != ' ')) printed_form_ = false;
  }
  bool take(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool at_end() {
    skip_whitespace();
    return p_ == end_;
  }
  void skip_digits() {
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }

  bool read_id(std::string_view& id) {
    if (!take('"')) return false;
    const char* start = p_;
    while (p_ < end_ && *p_ != '"') {
      const auto byte = static_cast<unsigned char>(*p_);
      if (byte < 0x20 || byte >= 0x80 || byte == '\\') return false;
      ++p_;
    }
    if (p_ == end_) return false;
    id = std::string_view(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    return true;
  }

  bool read_list(std::vector<double>& values) {
    values.clear();
    if (!take('[')) return false;
    skip_layout(0);
    if (take(']')) return true;
    for (;;) {
      double value = 0.0;
      if (!read_float(value)) return false;
      values.push_back(value);
      if (end_ - p_ > 2 && p_[0] == ',' && p_[1] == ' ' && !is_whitespace(p_[2])) {
        p_ += 2;  // the written separator
        continue;
      }
      skip_layout(0);
      if (take(']')) return true;
      if (!take(',')) return false;
      skip_layout(1);
    }
  }

  // A number of JSON's grammar with a fraction or an exponent: an integer stays an
  // integer in the table's text, which only the general reader keeps.
  bool read_float(double& value) {
    const char* start = p_;
    if (end_ - p_ >= 3 && std::memcmp(p_, "0.0", 3) == 0 && (end_ - p_ == 3 || !is_digit(p_[3]))) {
      p_ += 3;  // most components of a sparse vector, and written as read
      if (p_ == end_ || (*p_ != 'e' && *p_ != 'E')) {
        value = 0.0;
        return true;
      }
      p_ = start;
    }
    if (read_remembered(value)) return true;
    take('-');
    if (take('0')) {
    } else if (p_ < end_ && is_digit(*p_)) {
      skip_digits();
    } else {
      return false;
    }
    bool integral = true;
    if (take('.')) {
      if (p_ == end_ || !is_digit(*p_)) return false;
      skip_digits();
      integral = false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (!take('+')) take('-');
      if (p_ == end_ || !is_digit(*p_)) return false;
      skip_digits();
      integral = false;
    }
    if (integral) return false;
    bool printed = false;
    if (!numbers_.read(std::string_view(start, static_cast<std::size_t>(p_ - start)), value,
                       printed)) {
      return false;
    }
    if (!printed) printed_form_ = false;
    return true;
  }

  // A number whose text up to the next ',' or ']' is one read lately: a text read
  // before was a whole number there, followed by a byte outside the number, so reading
  // it again would end at the same place with the same value. The text's words are the
  // ones looked through for the separator.
  bool read_remembered(double& value) {
    namespace word_scan = common::word_scan;
    ReadNumbers::Text text;
    for (std::size_t w = 0; w < text.words.size() && p_ + 8 * (w + 1) <= end_; ++w) {
      const word_scan::Word word = word_scan::load(p_ + 8 * w);
      const word_scan::Word found = word_scan::equal(word, ',') | word_scan::equal(word, ']');
      if (found == 0) {
        text.words[w] = word;
        continue;
      }
      const std::size_t kept = word_scan::first(found);
      text.words[w] = kept == 0 ? 0 : word & (~word_scan::Word{0} >> (64 - 8 * kept));
      text.length = 8 * w + kept;
      bool printed = false;
      if (!numbers_.recall(text, value, printed)) return false;
      if (!printed) printed_form_ = false;
      p_ += text.length;
      return true;
    }
    return false;
  }

  const char* p_;
  const char* const end_;
  bool printed_form_ = true;  // of the member being read
  ReadNumbers numbers_;
};

}  // namespace

std::optional<VectorTable> VectorTable::from_plain_text(std::shared_ptr<const std::string> source) {
  const std::string_view text = *source;
  VectorTable table;
  table.source_ = std::move(source);
  const bool plain = PlainVectorText(text).read(
      [&](std::string_view id, const std::vector<double>& values, std::string_view printed) {
        if (table.empty() && !printed.empty()) {
          // Room for the numbers of as many entries as the first one's size suggests,
          // and a little more, so that the values seldom move while the file is read.
          // A number takes at least 5 bytes of text ("0.0, "), so this is never more
          // than 2 bytes per byte of the file.
          table.values_.reserve(text.size() / printed.size() * 5 / 4 * values.size());
        }
        if (table.contains(id)) return false;
        table.set(id, values);
        table.entries_.back().read = printed;
        if (!printed.empty()) ++table.entries_read_;
        return true;
      });
  if (!plain) return std::nullopt;
  if (table.entries_read_ == 0) table.source_.reset();
  return table;
}

std::string_view VectorTable::kept_text(std::size_t i) const {
  const Entry& entry = entries_[i];
  return entry.text.empty() ? entry.read : std::string_view(entry.text);
}

std::string VectorTable::entry_text(std::size_t i) const {
  const Entry& entry = entries_[i];
  std::string out = common::dumps(common::Json(entry.id));
  out += ": ";
  if (entry.exact) {
    out += common::dumps(*entry.exact);
    return out;
  }
  std::span<const double> values = vector(i);
  out.reserve(out.size() + 2 + values.size() * 22);
  out += '[';
  NumberTexts texts;
  for (std::size_t j = 0; j < values.size(); ++j) {
    if (j > 0) out += ", ";
    if (std::isfinite(values[j])) {
      out += texts.text(values[j]);
    } else {
      out += common::dumps(common::Json(values[j]));
    }
  }
  out += ']';
  return out;
}

std::string VectorTable::dump() const {
  std::string out = "{";
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (i > 0) out += ", ";
    if (const std::string_view kept = kept_text(i); !kept.empty()) {
      out += kept;
    } else {
      out += entry_text(i);
    }
  }
  out += '}';
  return out;
}

std::vector<std::string_view> VectorTable::printed_pieces() {
  std::vector<std::string_view> pieces;
  pieces.reserve(2 * entries_.size() + 2);
  pieces.push_back("{");
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    std::string_view text = kept_text(i);
    if (text.empty()) {
      entries_[i].text = entry_text(i);
      entries_[i].text.shrink_to_fit();  // kept until the vector changes
      text = entries_[i].text;
    }
    if (i > 0) pieces.push_back(", ");
    pieces.push_back(text);
  }
  pieces.push_back("}");
  return pieces;
}

VectorTable VectorFileCache::parse(const std::filesystem::path& path, std::string bytes) const {
  const auto text = std::make_shared<const std::string>(std::move(bytes));
  if (std::optional<VectorTable> table = VectorTable::from_plain_text(text)) {
    return std::move(*table);
  }
  common::Json value = common::load_file_text(path, *text);
  if (value.is_null() && null_is_empty_) return VectorTable();
  return VectorTable::from_json(value);
}

std::shared_ptr<const VectorTable> VectorFileCache::load(const std::filesystem::path& path) {
  return cache_.load<VectorTable>(
      path, [&](std::string&& bytes) { return parse(path, std::move(bytes)); }, /*cost_factor=*/2);
}

std::shared_ptr<VectorTable> VectorFileCache::edit(const std::filesystem::path& path) {
  std::shared_ptr<const VectorTable> table = load(path);
  if (!table) return std::make_shared<VectorTable>();
  if (auto identity = common::file_identity(path)) {
    std::lock_guard<std::mutex> lock(mutex_);
    readable_[path.native()] = *identity;
  }
  cache_.take<VectorTable>(path);  // so that, alone, it is changed in place
  return common::FileCache::exclusive(std::move(table));
}

std::optional<std::filesystem::path> VectorFileCache::save(
    const common::TempDirectory& temp, const std::filesystem::path& path,
    std::shared_ptr<const VectorTable> table) {
  // A table nobody else holds keeps its entries' text for the next save.
  std::string whole;
  std::vector<std::string_view> text;
  if (table.use_count() == 1) {
    text = std::const_pointer_cast<VectorTable>(table)->printed_pieces();
  } else {
    whole = table->dump();
    text.push_back(whole);
  }
  std::size_t size = 0;
  for (std::string_view piece : text) size += piece.size();
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<std::filesystem::path> kept_aside;
  const std::optional<common::FileIdentity> existing = common::file_identity(path);
  const auto known = readable_.find(path.native());
  const bool known_readable =
      existing && common::FileCache::caching_enabled() &&
      ((known != readable_.end() && known->second == *existing) || cache_.find<VectorTable>(path));
  if (existing && !known_readable) {
    bool readable = true;
    try {
      parse(path, common::read_file(path));
    } catch (const common::Error&) {
      readable = false;
    }
    if (!readable) {
      std::string stem = path.string() + ".corrupt-" + common::now().strftime("%Y%m%d_%H%M%S");
      std::filesystem::path aside = stem;
      for (int n = 1; std::filesystem::exists(aside); ++n) aside = stem + "-" + std::to_string(n);
      std::error_code error;
      std::filesystem::rename(path, aside, error);
      if (error) {
        throw common::IoError("cannot keep damaged vector file aside (" + error.message() + ")",
                              path);
      }
      kept_aside = aside;
    }
  }
  common::write_file_atomic(temp, path, text);
  if (auto identity = common::file_identity(path)) readable_[path.native()] = *identity;
  cache_.put<VectorTable>(path, std::move(table), size * 2);
  return kept_aside;
}

void VectorFileCache::remove(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  cache_.forget(path);
  readable_.erase(path.native());
  std::error_code error;
  std::filesystem::remove(path, error);
  if (error) throw common::IoError("cannot remove vector file (" + error.message() + ")", path);
}

}  // namespace platform
