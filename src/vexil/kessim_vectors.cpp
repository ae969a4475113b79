// The store's vector store and retriever, obtained on first use, and the searches and
// upkeep that go through them.
#include <exception>
#include <string>

#include "common/errors.h"
#include "common/log.h"
#include "vexil/kessim.h"
#include "vexil/kessim_internal.h"
#include "vexil/silvane.h"
#include "vexil/varrick.h"

namespace vexil {

using common::Json;

// Both components are linked in. What makes one unavailable is a failure to obtain its
// shared instance: without a vector store the store runs without vectors for good;
// without a retriever hybrid search falls back to the keyword search, and the next use
// tries again.
std::shared_ptr<LocalSilvane> LocalKessim::silvane() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!silvane_ && enable_vectors_) {
    try {
      std::shared_ptr<LocalSilvane> shared = get_silvane(root_path_.string());
      // The shared store was made for the first root that asked for it; a store over
      // another root keeps its vectors under its own root, never in the first one's.
      silvane_ = shared->root_path().lexically_normal() == root_path_.lexically_normal()
                     ? std::move(shared)
                     : std::make_shared<LocalSilvane>(root_path_.string());
      common::print_stderr("[Kessim] Vector store initialized (singleton)");
    } catch (const std::exception& error) {
      common::print_stderr(std::string("[Kessim] Vector store not available: ") + error.what());
      enable_vectors_ = false;
    }
  }
  return silvane_;
}

std::shared_ptr<Varrick> LocalKessim::varrick() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!varrick_ && enable_vectors_) {
    RetrievalConfig config;
    config.semantic_weight = 0.6;
    config.keyword_weight = 0.4;
    config.enable_reflection = false;
    // Without this store's vector store the retriever would fall back on a default
    // store rooted in the working directory; there is then no retriever instead.
    std::shared_ptr<LocalSilvane> store = silvane();
    if (!store) return nullptr;
    try {
      // The shared retriever searches the shared vector store: a store with a vector
      // store of its own gets a retriever of its own.
      std::shared_ptr<Varrick> shared =
          get_silvane(root_path_.string()) == store ? get_retriever(store, config) : nullptr;
      varrick_ = shared && shared->silvane() == store ? std::move(shared)
                                                      : std::make_shared<Varrick>(store, config);
      common::print_stderr("[Kessim] Hybrid retriever initialized (singleton)");
    } catch (const std::exception& error) {
      common::print_stderr(std::string("[Kessim] Hybrid retriever not available: ") + error.what());
    }
  }
  return varrick_;
}

void LocalKessim::embed_memory(std::string_view agent_id, const std::string& memory_id,
                               const std::string& text) {
  try {
    silvane()->add_vector(agent_id, memory_id, text);
  } catch (const std::exception& error) {
    common::print_stderr("[Kessim] Failed to generate vector for " + memory_id + ": " +
                         error.what());
  }
}

namespace {

Json checked_hits(Json hits) {
  if (!hits.is_array()) throw common::TypeError("search result is not a list");
  return hits;
}

}  // namespace

Json LocalKessim::hybrid_search_memory(std::string_view agent_id, std::string_view query,
                                       std::int64_t top_k,
                                       std::optional<std::string_view> memory_type,
                                       double semantic_weight, double keyword_weight) {
  SearchSource answered_by;
  return hybrid_search_memory(agent_id, query, top_k, memory_type, semantic_weight, keyword_weight,
                              answered_by);
}

Json LocalKessim::hybrid_search_memory(std::string_view agent_id, std::string_view query,
                                       std::int64_t top_k,
                                       std::optional<std::string_view> memory_type,
                                       double /*semantic_weight*/, double /*keyword_weight*/,
                                       SearchSource& answered_by) {
  answered_by = SearchSource::kVectors;
  const auto cached = records(agent_id, "memories");
  const std::shared_ptr<const Json> memories = memories_of_type(cached, memory_type);
  if (memories->empty()) return Json::array();
  if (enable_vectors_) {
    if (std::shared_ptr<Varrick> retriever = varrick()) {
      try {
        // The terms kept with the cached file are those of the whole list.
        const std::shared_ptr<const MemoryListTerms> terms =
            memories.get() == &cached->list.value() ? cached->vector_search_terms() : nullptr;
        return checked_hits(
            retriever->retrieve(agent_id, query, *memories, top_k, std::nullopt, terms.get()));
      } catch (const std::exception& error) {
        common::print_stderr(
            std::string("[Kessim] Hybrid search failed, falling back to keyword: ") + error.what());
      }
    }
  }
  answered_by = SearchSource::kKeyword;
  return search_memory(agent_id, query, top_k, memory_type);
}

Json LocalKessim::semantic_search_memory(std::string_view agent_id, std::string_view query,
                                         std::int64_t top_k,
                                         std::optional<std::string_view> memory_type) {
  SearchSource answered_by;
  return semantic_search_memory(agent_id, query, top_k, memory_type, answered_by);
}

Json LocalKessim::semantic_search_memory(std::string_view agent_id, std::string_view query,
                                         std::int64_t top_k,
                                         std::optional<std::string_view> memory_type,
                                         SearchSource& answered_by) {
  answered_by = SearchSource::kKeyword;
  std::shared_ptr<LocalSilvane> store = enable_vectors_ ? silvane() : nullptr;
  if (!store) {
    common::print_stderr("[Kessim] Vectors not enabled, using keyword search");
    return search_memory(agent_id, query, top_k, memory_type);
  }
  answered_by = SearchSource::kVectors;
  const std::shared_ptr<const Json> memories =
      memories_of_type(records(agent_id, "memories"), memory_type);
  if (memories->empty()) return Json::array();
  try {
    return checked_hits(store->semantic_search(agent_id, query, *memories, top_k));
  } catch (const std::exception& error) {
    common::print_stderr(std::string("[Kessim] Semantic search failed: ") + error.what());
  }
  answered_by = SearchSource::kKeyword;
  return search_memory(agent_id, query, top_k, memory_type);
}

std::int64_t LocalKessim::ensure_memory_vectors(std::string_view agent_id) {
  std::shared_ptr<LocalSilvane> store = enable_vectors_ ? silvane() : nullptr;
  if (!store) return 0;
  return store->add_vectors_batch(agent_id,
                                  *memories_of_type(records(agent_id, "memories"), std::nullopt));
}

Json LocalKessim::get_vector_stats(std::string_view agent_id) {
  std::shared_ptr<LocalSilvane> store = enable_vectors_ ? silvane() : nullptr;
  if (!store) return {{"error", "Vectors not enabled"}};
  return store->get_stats(agent_id);
}

}  // namespace vexil
