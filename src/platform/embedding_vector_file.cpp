// Vector tables and their files (declared in platform/vector_file.h).
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include "common/clock.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/numbers.h"
#include "platform/vector_file.h"

namespace platform {

std::span<const double> VectorTable::vector(std::size_t i) const {
  const Entry& entry = entries_[i];
  return std::span<const double>(values_.data() + entry.offset, entry.length);
}

std::optional<std::size_t> VectorTable::find(std::string_view id) const {
  auto found = positions_.find(id);
  if (found == positions_.end()) return std::nullopt;
  return found->second;
}

void VectorTable::place(Entry& entry, std::span<const double> values) {
  if (values.size() == entry.length && entry.length > 0) {
    std::copy(values.begin(), values.end(), values_.begin() + entry.offset);
  } else {
    unused_values_ += entry.length;
    entry.offset = values_.size();
    entry.length = values.size();
    values_.insert(values_.end(), values.begin(), values.end());
  }
  entry.norm = euclidean_norm(values);
  entry.exact.reset();
}

void VectorTable::set(std::string_view id, std::span<const double> values) {
  std::optional<std::size_t> position = find(id);
  if (!position) {
    position = entries_.size();
    entries_.push_back(Entry{std::string(id)});
    positions_.emplace(std::string(id), *position);
  }
  place(entries_[*position], values);
  if (unused_values_ > values_.size() / 2) compact();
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

bool VectorTable::erase(std::string_view id) {
  std::optional<std::size_t> position = find(id);
  if (!position) return false;
  unused_values_ += entries_[*position].length;
  positions_.erase(positions_.find(id));
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*position));
  for (std::size_t i = *position; i < entries_.size(); ++i) positions_[entries_[i].id] = i;
  if (unused_values_ > values_.size() / 2) compact();
  return true;
}

void VectorTable::compact() {
  std::vector<double> packed;
  packed.reserve(values_.size() - unused_values_);
  for (Entry& entry : entries_) {
    std::size_t offset = packed.size();
    packed.insert(packed.end(), values_.begin() + entry.offset,
                  values_.begin() + entry.offset + entry.length);
    entry.offset = offset;
  }
  values_ = std::move(packed);
  unused_values_ = 0;
}

common::Json VectorTable::list(std::size_t i) const {
  if (entries_[i].exact) return *entries_[i].exact;
  common::Json list = common::Json::array();
  for (double value : vector(i)) list.push_back(value);
  return list;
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

void append_number(std::string& out, double value) {
  if (std::isfinite(value)) {
    out += common::float_repr(value);
  } else {
    out += common::dumps(common::Json(value));
  }
}

}  // namespace

std::string VectorTable::dump() const {
  std::string out = "{";
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (i > 0) out += ", ";
    out += common::dumps(common::Json(entries_[i].id));
    out += ": ";
    if (entries_[i].exact) {
      out += common::dumps(*entries_[i].exact);
      continue;
    }
    out += '[';
    std::span<const double> values = vector(i);
    for (std::size_t j = 0; j < values.size(); ++j) {
      if (j > 0) out += ", ";
      append_number(out, values[j]);
    }
    out += ']';
  }
  out += '}';
  return out;
}

std::optional<VectorFileCache::FileKey> VectorFileCache::stat_file(
    const std::filesystem::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw common::IoError(std::string("cannot stat vector file (") + std::strerror(errno) + ")",
                          path);
  }
  return FileKey{
      static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
      static_cast<std::uint64_t>(info.st_size),
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

std::shared_ptr<const VectorTable> VectorFileCache::parse(const std::filesystem::path& path) const {
  common::Json value = common::load_file(path);
  if (value.is_null() && null_is_empty_) return std::make_shared<const VectorTable>();
  return std::make_shared<const VectorTable>(VectorTable::from_json(value));
}

std::shared_ptr<const VectorTable> VectorFileCache::load(const std::filesystem::path& path) {
  std::optional<FileKey> key = stat_file(path);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!key) {
    cached_.erase(path.string());
    return nullptr;
  }
  auto found = cached_.find(path.string());
  if (found != cached_.end() && found->second.key == *key) return found->second.table;
  std::shared_ptr<const VectorTable> table = parse(path);
  cached_[path.string()] = Cached{*key, table};
  return table;
}

std::optional<std::filesystem::path> VectorFileCache::save(
    const std::filesystem::path& path, std::shared_ptr<const VectorTable> table) {
  std::string text = table->dump();
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<std::filesystem::path> kept_aside;
  std::optional<FileKey> existing = stat_file(path);
  auto found = cached_.find(path.string());
  bool known_good = found != cached_.end() && existing && found->second.key == *existing;
  if (existing && !known_good) {
    bool readable = true;
    try {
      parse(path);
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
  common::write_file_atomic(path, text);
  std::optional<FileKey> written = stat_file(path);
  if (written) cached_[path.string()] = Cached{*written, std::move(table)};
  return kept_aside;
}

void VectorFileCache::remove(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  cached_.erase(path.string());
  std::error_code error;
  std::filesystem::remove(path, error);
  if (error) throw common::IoError("cannot remove vector file (" + error.message() + ")", path);
}

}  // namespace platform
