#include "common/word_index.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

#include "common/errors.h"

namespace common {
namespace {

bool is_word_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x80 || byte == '_' || (byte >= '0' && byte <= '9') ||
         (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
}

// Calls visit(word) for each word of `text`, in order.
template <typename Visit>
void for_each_word(std::string_view text, Visit visit) {
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && !is_word_byte(text[at])) ++at;
    const std::size_t start = at;
    while (at < text.size() && is_word_byte(text[at])) ++at;
    if (at > start) visit(text.substr(start, at - start));
  }
}

}  // namespace

bool WordIndex::can_look_up(std::string_view term) {
  return !term.empty() && std::all_of(term.begin(), term.end(), is_word_byte);
}

WordIndex::WordIndex(const std::vector<std::string_view>& texts) : text_count_(texts.size()) {
  constexpr std::uint32_t kNoText = std::numeric_limits<std::uint32_t>::max();
  if (texts.size() >= kNoText) {
    throw ValueError("too many texts for a word index");
  }
  // Each (word, text) pair once, in text order, so that each word's texts come out
  // ascending; gathered flat and laid out by word after.
  std::unordered_map<std::string_view, std::uint32_t> ids;
  std::vector<std::string_view> words;     // by id
  std::vector<std::uint32_t> last_holder;  // by id
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  for (std::size_t text = 0; text < texts.size(); ++text) {
    const auto number = static_cast<std::uint32_t>(text);
    for_each_word(texts[text], [&](std::string_view word) {
      const auto [id, added] = ids.try_emplace(word, static_cast<std::uint32_t>(words.size()));
      if (added) {
        words.push_back(word);
        last_holder.push_back(kNoText);
      }
      if (last_holder[id->second] == number) return;
      last_holder[id->second] = number;
      pairs.emplace_back(id->second, number);
    });
  }
  holder_starts_.assign(words.size() + 1, 0);
  for (std::string_view word : words) words_.push_back(word);
  for (const auto& [id, text] : pairs) ++holder_starts_[id + 1];
  for (std::size_t id = 0; id < words.size(); ++id) holder_starts_[id + 1] += holder_starts_[id];
  holders_.resize(pairs.size());
  std::vector<std::size_t> next(holder_starts_.begin(), holder_starts_.end() - 1);
  for (const auto& [id, text] : pairs) holders_[next[id]++] = text;
}

std::vector<std::size_t> WordIndex::texts_holding(std::string_view term) const {
  if (!can_look_up(term)) {
    throw ValueError("a word index looks up only terms of word bytes, not \"" + std::string(term) +
                     "\"");
  }
  std::vector<bool> held(text_count_, false);
  for (std::size_t word : words_.holding(term)) {
    for (std::size_t i = holder_starts_[word]; i < holder_starts_[word + 1]; ++i) {
      held[holders_[i]] = true;
    }
  }
  std::vector<std::size_t> texts;
  for (std::size_t text = 0; text < text_count_; ++text) {
    if (held[text]) texts.push_back(text);
  }
  return texts;
}

std::size_t WordIndex::byte_cost() const {
  return sizeof(*this) + words_.byte_size() + sizeof(std::size_t) * holder_starts_.capacity() +
         sizeof(std::uint32_t) * holders_.capacity();
}

}  // namespace common
