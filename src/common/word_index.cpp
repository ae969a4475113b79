/*
 * Splits texts into words and records, for each distinct word, the numbers of the texts holding
 * it. push_back() fills three members that share one numbering: numbers_ maps a word to its
 * number, words_ keeps it for substring search, and holders_ lists its texts, so all three must
 * grow together. texts_holding() searches words_ and merges the lists of the words it finds.
 */
#include "common/word_index.h"

#include <algorithm>
#include <limits>

#include "common/errors.h"

namespace common {

WordIndex::WordIndex(Split split, const std::vector<std::string_view>& texts) : split_(split) {
  for (std::string_view text : texts) push_back(text);
}

bool WordIndex::splits_at(char c) const {
  const auto byte = static_cast<unsigned char>(c);
  if (split_ == Split::kAtWhiteSpace) {
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' ||
           byte == '\r';
  }
  return byte < 0x80 && byte != '_' && !(byte >= '0' && byte <= '9') &&
         !(byte >= 'a' && byte <= 'z') && !(byte >= 'A' && byte <= 'Z');
}

void WordIndex::push_back(std::string_view text) {
  if (text_count_ >= std::numeric_limits<std::uint32_t>::max()) {
    throw ValueError("too many texts for a word index");
  }
  // The check above keeps this cast from losing bits: the highest number given is 2^32 - 2.
  const auto number = static_cast<std::uint32_t>(text_count_++);
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && splits_at(text[at])) ++at;
    const std::size_t start = at;
    while (at < text.size() && !splits_at(text[at])) ++at;
    // No word was left, only splitting bytes up to the end of the text.
    if (at == start) continue;
    const std::string_view word = text.substr(start, at - start);
    auto found = numbers_.find(word);
    if (found == numbers_.end()) {
      // The size of holders_ before it grows below is the index the new word's list will have.
      found = numbers_.emplace(word, static_cast<std::uint32_t>(holders_.size())).first;
      words_.push_back(word);
      holders_.emplace_back();
    }
    std::vector<std::uint32_t>& holders = holders_[found->second];
    // Text numbers only rise, so a repeat within this text can only be the last entry: "a b a" as
    // text 3 puts 3 in the list of "a" once.
    if (holders.empty() || holders.back() != number) holders.push_back(number);
  }
}

bool WordIndex::can_look_up(std::string_view term) const {
  return !term.empty() &&
         std::none_of(term.begin(), term.end(), [this](char c) { return splits_at(c); });
}

std::vector<std::size_t> WordIndex::texts_holding(std::string_view term) const {
  if (!can_look_up(term)) {
    throw ValueError("a word index looks up only terms that hold no word break, not \"" +
                     std::string(term) + "\"");
  }
  // A text can hold several matching words; the flags drop the repeats, and reading them in order
  // gives ascending numbers.
  std::vector<bool> held(text_count_, false);
  for (std::size_t word : words_.holding(term)) {
    for (std::uint32_t text : holders_[word]) held[text] = true;
  }
  std::vector<std::size_t> texts;
  for (std::size_t text = 0; text < text_count_; ++text) {
    if (held[text]) texts.push_back(text);
  }
  return texts;
}

std::size_t WordIndex::byte_cost() const {
  std::size_t cost = sizeof(*this) + words_.byte_size();
  for (const auto& [word, number] : numbers_) cost += 64 + word.capacity();
  for (const std::vector<std::uint32_t>& holders : holders_) {
    cost += sizeof(holders) + sizeof(std::uint32_t) * holders.capacity();
  }
  return cost;
}

}  // namespace common
