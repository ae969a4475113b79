/*
 * Turns text into vectors of a fixed length and compares vectors by cosine, all within the
 * process. embed() looks in a cache keyed by the text's hash and otherwise calls compute(), which
 * cuts the text into tokens, splits these into identifier parts, and adds each part and its
 * trigrams to hashed positions with a sign. The sum is scaled to length 1. The cache and its
 * insertion order share one mutex and must change together.
 */
#include "platform/embedding.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "common/errors.h"
#include "common/hash.h"
#include "common/text.h"

namespace platform {

double dot_product(std::span<const double> a, std::span<const double> b) {
  // Elements past the shorter vector are ignored, as if it were padded with zeros.
  std::size_t n = std::min(a.size(), b.size());
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

double euclidean_norm(std::span<const double> v) { return std::sqrt(dot_product(v, v)); }

// The positions come out ascending, which sparse_dot_product() relies on.
std::vector<std::size_t> nonzero_positions(std::span<const double> v) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != 0.0) positions.push_back(i);
  }
  return positions;
}

// Gives dot_product(a, b) while reading only the nonzero elements of `a`. `a_nonzero` must be
// ascending and lie within `a`: the loop stops at the first position past the end of `b`, so for
// positions 1, 4, 9 and a `b` of 6 elements it uses 1 and 4.
double sparse_dot_product(std::span<const double> a, std::span<const std::size_t> a_nonzero,
                          std::span<const double> b) {
  double sum = 0.0;
  for (std::size_t i : a_nonzero) {
    if (i >= b.size()) break;
    sum += a[i] * b[i];
  }
  return sum;
}

double cosine_from_parts(double dot, double norm_a, double norm_b) {
  // A zero vector has no direction; returning 0 avoids dividing by zero.
  if (norm_a == 0.0 || norm_b == 0.0) return 0.0;
  return dot / (norm_a * norm_b);
}

double EmbeddingClient::cosine_similarity(std::span<const double> a,
                                          std::span<const double> b) const {
  // dot_product() would quietly cut the longer vector, so unequal lengths must be caught here.
  if (a.size() != b.size()) {
    throw common::ValueError("cannot compare vectors of lengths " + std::to_string(a.size()) +
                             " and " + std::to_string(b.size()));
  }
  return cosine_from_parts(dot_product(a, b), euclidean_norm(a), euclidean_norm(b));
}

Vector create_vector(const common::Json& list) {
  if (!list.is_array()) {
    throw common::TypeError(std::string("a vector must be a list of numbers, not ") +
                            list.type_name());
  }
  Vector vector;
  vector.reserve(list.size());
  for (const common::Json& element : list) {
    if (!element.is_number()) {
      throw common::TypeError(std::string("a vector element must be a number, not ") +
                              element.type_name());
    }
    vector.push_back(element.get<double>());
  }
  return vector;
}

namespace {

// Features are hashed with FNV-1a and a final avalanche step, both fixed here, so the
// vectors never depend on the standard library's hash or the machine.
std::uint64_t feature_hash(char kind, std::string_view feature) {
  std::uint64_t h = 14695981039346656037ULL;
  auto mix_byte = [&h](unsigned char byte) {
    h ^= byte;
    h *= 1099511628211ULL;
  };
  // The kind goes in first, so the same text hashes differently as a token ('t') and as a trigram
  // ('g').
  mix_byte(static_cast<unsigned char>(kind));
  for (char c : feature) mix_byte(static_cast<unsigned char>(c));
  // Spreads every input bit over the whole value, since add_feature() takes the position from the
  // remainder and the sign from the top bit.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

constexpr double kTokenWeight = 1.0;
constexpr double kTrigramWeight = 0.5;

bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes of non-ASCII characters count as word characters: most of them are letters,
// and splitting inside a multi-byte character would make no sense.
bool is_word_byte(char c) {
  unsigned char byte = static_cast<unsigned char>(c);
  return byte >= 0x80 || is_ascii_lower(c) || is_ascii_upper(c) || is_ascii_digit(c) || c == '_';
}

// "parseHTTPRequest_v2" -> "parse", "http", "request", "v2".
std::vector<std::string> identifier_parts(std::string_view token) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  auto flush = [&](std::size_t end) {
    if (end > start) parts.push_back(common::lower(token.substr(start, end - start)));
    start = end;
  };
  for (std::size_t i = 0; i < token.size(); ++i) {
    char c = token[i];
    if (c == '_') {
      flush(i);
      // Steps over the underscore itself; in "a__b" the second one then finds an empty part, which
      // flush drops.
      start = i + 1;
      continue;
    }
    // A part never breaks before its own first character. This also keeps i - 1 below in range, as
    // i is 0 only where start is 0.
    if (i == start || !is_ascii_upper(c)) continue;
    char previous = token[i - 1];
    bool next_is_lower = i + 1 < token.size() && is_ascii_lower(token[i + 1]);
    // Breaks where a capital follows a lower-case letter or digit, and before the last capital of
    // a run when a lower-case letter comes next. In "parseHTTPRequest" that is before "H" (after
    // "e") and before "R" (after "P", with "e" next), but not inside "HTTP".
    if (is_ascii_lower(previous) || is_ascii_digit(previous) ||
        (is_ascii_upper(previous) && next_is_lower)) {
      flush(i);
    }
  }
  flush(token.size());
  return parts;
}

void add_feature(Vector& vector, char kind, std::string_view feature, double weight) {
  std::uint64_t h = feature_hash(kind, feature);
  // The vector must not be empty; the RemoteEmbeddingClient constructor ensures that by refusing a
  // dimension below 1.
  std::size_t index = static_cast<std::size_t>(h % vector.size());
  // With signs taken from the hash, features that share a position can cancel out instead of
  // always adding up.
  vector[index] += (h >> 63) ? -weight : weight;
}

// The "#" at both ends marks where a part starts and stops, and gives even a single letter one
// trigram: "ab" yields "#ab" and "ab#", "x" yields "#x#".
void add_trigrams(Vector& vector, const std::string& part) {
  if (common::is_ascii(part)) {
    std::string padded = "#" + part + "#";
    for (std::size_t i = 0; i + 3 <= padded.size(); ++i) {
      add_feature(vector, 'g', std::string_view(padded).substr(i, 3), kTrigramWeight);
    }
    return;
  }
  // Works on code points, so no trigram cuts a multi-byte character. The branch above may use
  // bytes because in ASCII the two are the same.
  std::u32string points = U"#" + common::to_code_points(part) + U"#";
  for (std::size_t i = 0; i + 3 <= points.size(); ++i) {
    add_feature(vector, 'g', common::from_code_points(points.substr(i, 3)), kTrigramWeight);
  }
}

}  // namespace

RemoteEmbeddingClient::RemoteEmbeddingClient(std::filesystem::path cache_path, int dimension,
                                             std::size_t cache_capacity)
    : cache_path_(std::move(cache_path)), dimension_(dimension), cache_capacity_(cache_capacity) {
  if (dimension_ <= 0) throw common::ValueError("embedding dimension must be positive");
}

Vector RemoteEmbeddingClient::compute(std::string_view text) const {
  Vector vector(static_cast<std::size_t>(dimension_), 0.0);
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_word_byte(text[i])) {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < text.size() && is_word_byte(text[i])) ++i;
    std::string_view token = text.substr(start, i - start);
    std::vector<std::string> parts = identifier_parts(token);
    if (parts.empty()) continue;  // underscores only
    std::string whole = common::lower(token);
    // A token with a single part would otherwise count twice. "fooBar" adds "foobar", "foo" and
    // "bar"; "foo" adds just "foo".
    if (parts.size() > 1) add_feature(vector, 't', whole, kTokenWeight);
    for (const std::string& part : parts) {
      add_feature(vector, 't', part, kTokenWeight);
      add_trigrams(vector, part);
    }
  }
  double norm = euclidean_norm(vector);
  // Text without words leaves all zeros, which must not be divided by a norm of 0;
  // cosine_similarity() then gives 0 for it.
  if (norm > 0.0) {
    for (double& component : vector) component /= norm;
  }
  return vector;
}

Vector RemoteEmbeddingClient::embed(std::string_view text) {
  std::string key = common::sha256_hex(text);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = cache_.find(key);
    if (found != cache_.end()) return found->second;
  }
  // Computed without the lock, so other threads are not held up. Two threads may both compute the
  // same text; the results are equal.
  Vector vector = compute(text);
  std::lock_guard<std::mutex> lock(mutex_);
  // emplace fails if another thread stored the key meanwhile, which keeps each key in
  // insertion_order_ once. It copies `key`, so the move below comes after it. A capacity of 0
  // turns caching off.
  if (cache_capacity_ > 0 && cache_.emplace(key, vector).second) {
    insertion_order_.push_back(std::move(key));
    // The oldest entry goes first, and a hit does not renew it: with room for 2, embedding A, B,
    // A, C drops A. The erase needs the front key, so the pop comes last.
    if (insertion_order_.size() > cache_capacity_) {
      cache_.erase(insertion_order_.front());
      insertion_order_.pop_front();
    }
  }
  return vector;
}

std::vector<Vector> RemoteEmbeddingClient::embed_batch(const std::vector<std::string>& texts) {
  std::vector<Vector> vectors;
  vectors.reserve(texts.size());
  // Each text goes through the cache, so a repeat within the batch can be answered from it.
  for (const std::string& text : texts) vectors.push_back(embed(text));
  return vectors;
}

std::size_t RemoteEmbeddingClient::cache_size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cache_.size();
}

// Each call makes a new client with an empty cache of its own; callers share cached vectors only
// by sharing the pointer.
std::shared_ptr<EmbeddingClient> get_embedding_client(const std::filesystem::path& cache_path) {
  return std::make_shared<RemoteEmbeddingClient>(cache_path);
}

}  // namespace platform
