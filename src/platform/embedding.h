// The embedding component: turns texts into vectors for the coding and memory vector
// stores, and compares vectors.
//
// The default client, RemoteEmbeddingClient, needs no model and no network: it embeds
// a text by signed feature hashing into kDefaultDimension components and L2-normalises
// the result. Its features are the text's words, the sub-tokens of identifiers
// (camelCase, PascalCase and snake_case split, lower-cased) and the character trigrams
// of those tokens, so texts that share identifiers and words score high. The same text
// gives bit-identical vectors on every run and machine.
//
// Clients are shared between stores and threads: every operation is thread-safe.
#ifndef VEXIL_PLATFORM_EMBEDDING_H_
#define VEXIL_PLATFORM_EMBEDDING_H_

#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"

namespace platform {

// A vector as the stores hold and compare it.
using Vector = std::vector<double>;

// The interface the stores call. A client reports a failure by throwing; an empty
// vector means "no vector" to every caller.
class EmbeddingClient {
 public:
  virtual ~EmbeddingClient() = default;

  // The vector of one text.
  virtual Vector embed(std::string_view text) = 0;

  // Item i is the vector of texts[i].
  virtual std::vector<Vector> embed_batch(const std::vector<std::string>& texts) = 0;

  // The length of the vectors this client makes.
  virtual int dimension() const = 0;

  // The number of texts whose vectors the client holds in memory.
  virtual std::size_t cache_size() const = 0;

  // Cosine of the angle between two vectors of equal length; 0.0 when either is a zero
  // vector. Throws ValueError when the lengths differ: vectors from different clients
  // are not comparable.
  double cosine_similarity(std::span<const double> a, std::span<const double> b) const;
};

// sum(a[i] * b[i]) over the positions both vectors have (the shorter length), added
// left to right.
double dot_product(std::span<const double> a, std::span<const double> b);

// sqrt(dot_product(v, v)).
double euclidean_norm(std::span<const double> v);

// The positions of the components of v that are not zero, for taking its dot product
// with many vectors (embeddings of short texts have few).
std::vector<std::size_t> nonzero_positions(std::span<const double> v);

// dot_product(a, b) summed over `a_nonzero` = nonzero_positions(a) alone, in the same
// order, so bit-identical to it when every component of b is finite: a zero product
// leaves the sum as it was, but 0 times infinity or NaN would not be zero.
double sparse_dot_product(std::span<const double> a, std::span<const std::size_t> a_nonzero,
                          std::span<const double> b);

// The cosine from its parts: dot / (norm_a * norm_b), or 0.0 when either norm is 0.
// cosine_similarity(a, b) is cosine_from_parts(dot_product(a, b), euclidean_norm(a),
// euclidean_norm(b)), so a caller that keeps norms gets bit-identical scores.
double cosine_from_parts(double dot, double norm_a, double norm_b);

// A stored JSON list of numbers as a Vector. Throws TypeError when the value is not a
// list or an element is not a number (booleans are not numbers).
Vector create_vector(const common::Json& list);

inline constexpr int kDefaultDimension = 384;

// The default client: deterministic feature hashing, with a bounded in-memory cache
// keyed by the SHA-256 of the text. Nothing is written to disk: the vectors are cheap
// to recompute, so `cache_path` is only remembered.
class RemoteEmbeddingClient : public EmbeddingClient {
 public:
  explicit RemoteEmbeddingClient(std::filesystem::path cache_path,
                                 int dimension = kDefaultDimension,
                                 std::size_t cache_capacity = 10000);

  Vector embed(std::string_view text) override;
  std::vector<Vector> embed_batch(const std::vector<std::string>& texts) override;
  int dimension() const override { return dimension_; }
  std::size_t cache_size() const override;

  const std::filesystem::path& cache_path() const { return cache_path_; }

 private:
  Vector compute(std::string_view text) const;

  std::filesystem::path cache_path_;
  int dimension_;
  std::size_t cache_capacity_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Vector> cache_;  // SHA-256 hex of the text -> vector
  std::deque<std::string> insertion_order_;        // oldest first, for eviction
};

// The client every store uses unless it is handed one.
std::shared_ptr<EmbeddingClient> get_embedding_client(const std::filesystem::path& cache_path);

}  // namespace platform

#endif  // VEXIL_PLATFORM_EMBEDDING_H_
