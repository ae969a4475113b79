// A scriptable embedding client for tests: fixed vectors per text, injectable
// failures, and batch results that are too short, too long or hold vectors of the
// wrong length. Header-only, so any test program that links platform_embedding can
// use it.
#ifndef VEXIL_TESTS_SUPPORT_FAKE_EMBEDDING_CLIENT_H_
#define VEXIL_TESTS_SUPPORT_FAKE_EMBEDDING_CLIENT_H_

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/embedding.h"

namespace test_support {

class FakeEmbeddingClient : public platform::EmbeddingClient {
 public:
  // Texts without a scripted vector get `fallback` (empty: "no vector").
  explicit FakeEmbeddingClient(platform::Vector fallback = {}, int dimension = 3)
      : fallback_(std::move(fallback)), dimension_(dimension) {}

  // The vector `embed` returns for `text`; any length, the empty vector included.
  void set(const std::string& text, platform::Vector vector) {
    std::lock_guard<std::mutex> lock(mutex_);
    vectors_[text] = std::move(vector);
  }
  // `embed` throws std::runtime_error(message) for this text.
  void fail_on(const std::string& text, const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    failures_[text] = message;
  }
  // Every `embed` throws, when set.
  void fail_every_embed(std::optional<std::string> message) {
    std::lock_guard<std::mutex> lock(mutex_);
    embed_failure_ = std::move(message);
  }
  // Every `embed_batch` throws, when set.
  void fail_every_batch(std::optional<std::string> message) {
    std::lock_guard<std::mutex> lock(mutex_);
    batch_failure_ = std::move(message);
  }
  // `embed_batch` returns this many items (dropping or repeating the last) instead of
  // one per text.
  void set_batch_length(std::optional<std::size_t> length) {
    std::lock_guard<std::mutex> lock(mutex_);
    batch_length_ = length;
  }
  void set_cache_size(std::size_t size) { cache_size_ = size; }

  platform::Vector embed(std::string_view text) override {
    ++embed_calls_;
    std::lock_guard<std::mutex> lock(mutex_);
    std::string key(text);
    embedded_.push_back(key);
    if (embed_failure_) throw std::runtime_error(*embed_failure_);
    if (auto failure = failures_.find(key); failure != failures_.end()) {
      throw std::runtime_error(failure->second);
    }
    auto found = vectors_.find(key);
    return found == vectors_.end() ? fallback_ : found->second;
  }

  std::vector<platform::Vector> embed_batch(const std::vector<std::string>& texts) override {
    ++batch_calls_;
    std::optional<std::string> failure;
    std::optional<std::size_t> length;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      failure = batch_failure_;
      length = batch_length_;
    }
    if (failure) throw std::runtime_error(*failure);
    std::vector<platform::Vector> result;
    for (const std::string& text : texts) result.push_back(embed(text));
    if (length) {
      if (*length < result.size()) {
        result.resize(*length);
      } else {
        while (result.size() < *length)
          result.push_back(result.empty() ? fallback_ : result.back());
      }
    }
    return result;
  }

  int dimension() const override { return dimension_; }
  std::size_t cache_size() const override { return cache_size_; }

  int embed_calls() const { return embed_calls_; }
  int batch_calls() const { return batch_calls_; }
  // Every text `embed` was called with, in order.
  std::vector<std::string> embedded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return embedded_;
  }

 private:
  platform::Vector fallback_;
  int dimension_;
  std::atomic<std::size_t> cache_size_{0};
  std::atomic<int> embed_calls_{0};
  std::atomic<int> batch_calls_{0};
  mutable std::mutex mutex_;
  std::map<std::string, platform::Vector> vectors_;
  std::map<std::string, std::string> failures_;
  std::optional<std::string> embed_failure_;
  std::optional<std::string> batch_failure_;
  std::optional<std::size_t> batch_length_;
  std::vector<std::string> embedded_;
};

}  // namespace test_support

#endif  // VEXIL_TESTS_SUPPORT_FAKE_EMBEDDING_CLIENT_H_
