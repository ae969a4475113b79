// The packed postings of one segment's terms.
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "vexil_coding/lumbrake_internal.h"

namespace vexil_coding::lumbrake_internal {

// Keeps a segment's terms in an open-addressing hash table whose slots hold term numbers plus one,
// with the term texts packed end to end. Postings are first filed in arrival order, then grouped
// by term in one array, where lookups find them as a span. The calls must come in that order:
// every add(), then finish(), then find().
std::string_view TermPostings::term(std::uint32_t t) const {
  return std::string_view(texts_).substr(starts_[t], starts_[t + 1] - starts_[t]);
}

// Probes onward from the hash's low bits, wrapping at the end: with 64 slots, hash 130 starts at
// slot 2. Needs a nonempty table with a free slot, or the search for an absent term would not end.
std::size_t TermPostings::slot_of(std::string_view term_text, std::size_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
    const std::uint32_t held = slots_[s];
    if (held == 0) return s;
    if (hashes_[held - 1] == hash && term(held - 1) == term_text) return s;
  }
}

// Terms are distinct, so the kept hashes are enough to place them again.
void TermPostings::grow() {
  std::vector<std::uint32_t> slots(slots_.empty() ? 64 : slots_.size() * 2, 0);
  const std::size_t mask = slots.size() - 1;
  for (std::size_t t = 0; t < hashes_.size(); ++t) {
    std::size_t s = hashes_[t] & mask;
    while (slots[s] != 0) s = (s + 1) & mask;
    slots[s] = static_cast<std::uint32_t>(t + 1);
  }
  slots_ = std::move(slots);
}

void TermPostings::add(std::string_view term_text, std::uint32_t chunk, std::uint8_t flags) {
  // At most half the slots are taken, so that probes stay short.
  if (2 * (hashes_.size() + 1) > slots_.size()) grow();
  if (starts_.empty()) starts_.push_back(0);
  const std::size_t hash = std::hash<std::string_view>{}(term_text);
  // Looked up after any growth, which moves the slots.
  const std::size_t s = slot_of(term_text, hash);
  if (slots_[s] != 0) {
    const std::uint32_t t = slots_[s] - 1;
    // Chunks arrive in increasing order, so only the term's last posting can be for this chunk.
    Posting& last = filed_[last_[t]].second;
    if (last.chunk == chunk) {
      last.flags |= flags;
      return;
    }
    last_[t] = filed_.size();
    filed_.emplace_back(t, Posting{chunk, flags});
    return;
  }
  const auto t = static_cast<std::uint32_t>(hashes_.size());
  slots_[s] = t + 1;
  hashes_.push_back(hash);
  texts_.append(term_text);
  starts_.push_back(texts_.size());
  last_.push_back(filed_.size());
  filed_.emplace_back(t, Posting{chunk, flags});
}

// A stable counting sort by term. Postings filed for terms 0, 1, 0 give offsets 0, 2, 3 and land
// at places 0, 2, 1, so each term's postings stay in chunk order.
void TermPostings::finish() {
  offsets_.assign(hashes_.size() + 1, 0);
  for (const auto& [t, posting] : filed_) ++offsets_[t + 1];
  for (std::size_t t = 0; t < hashes_.size(); ++t) offsets_[t + 1] += offsets_[t];
  postings_.resize(filed_.size());
  std::vector<std::size_t> next(offsets_.begin(), offsets_.end() - 1);
  for (const auto& [t, posting] : filed_) postings_[next[t]++] = posting;
  filed_ = {};
  last_ = {};
}

std::span<const Posting> TermPostings::find(std::string_view term_text) const {
  // Without slots the mask would be meaningless.
  if (slots_.empty()) return {};
  const std::uint32_t held = slots_[slot_of(term_text, std::hash<std::string_view>{}(term_text))];
  if (held == 0) return {};
  const std::uint32_t t = held - 1;
  return std::span<const Posting>(postings_).subspan(offsets_[t], offsets_[t + 1] - offsets_[t]);
}

}  // namespace vexil_coding::lumbrake_internal
