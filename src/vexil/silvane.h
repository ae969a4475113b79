// LocalSilvane: the memory half's vector store, with semantic, keyword and hybrid
// memory search, and its process-wide shared instance.
//
// Keeps one vector per memory id, per agent, in "<root>/agents/<safe id>/vectors.json"
// (the memory store's agent directory when both share a root). The safe id keeps
// every letter, every character with a numeric value, "_" and "-", and replaces any
// other character by one "_". The file is one JSON object from memory id to list of
// numbers on one line, in the form documented in platform/vector_file.h; its members
// keep their order, new ids are appended and a replaced vector keeps its place. Every
// change rewrites it atomically; a file that cannot be read is reported, read as
// empty, and kept aside as "vectors.json.corrupt-<stamp>" before the next write.
//
// Parsed files are kept in the process-wide common::FileCache and read again when the
// file changes on disk (common/file_cache.h), so changes by other processes are seen;
// a save keeps the printed text of every entry it did not change.
// Thread- and process-safe: every load-modify-save holds the agent's file lock
// ("<root>/.locks/agents/<safe id>.lock", the memory store's own when both share a
// root; common/file_lock.h) and then this store's re-entrant lock. A lock that cannot
// be taken is reported and thrown as the failed save it guards.
//
// The searches take the caller's memory records (JSON maps) and return new hit maps:
// a copy of the record with score keys set on it (an existing key keeps its place).
// Records are never modified. Messages are single lines on standard error beginning
// "[Silvane] " (standard output is left to the host, which may speak its protocol there).
//
// A stored vector whose length differs from the client's dimension (left by another
// embedding client) can never be compared, so it counts as missing: the batch and the
// semantic search embed its memory again, replace it in place and print
// "[Silvane] Re-embedded <id>: stored vector has <n> values, client dimension <d>".
#ifndef VEXIL_VEXIL_SILVANE_H_
#define VEXIL_VEXIL_SILVANE_H_

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/file_lock.h"
#include "common/files.h"
#include "common/json.h"
#include "common/word_index.h"
#include "platform/embedding.h"
#include "platform/vector_file.h"

namespace vexil {

// What a keyword search scores of one memory, lower-cased.
struct MemoryTerms {
  std::string text;
  std::vector<std::string> keywords;
  std::string topic;
  std::vector<std::string> persons;
  double importance = 0.5;
};

// LocalSilvane::keyword_search's reading of a memory: the "lossless_restatement" unless
// it is absent, null, empty, zero or false, else the "content" ("" when absent); a
// boolean importance counts as 1 or 0. Throws common::TypeError, naming the field, for
// a record that is not a map or a field of the wrong kind.
MemoryTerms keyword_terms(const common::Json& memory);

// The terms of each record of a list of memories, read by one rule, for a caller that
// searches the same list more than once (the memory store keeps them with its cached
// memories file). A record the rule refuses keeps its error (a common::Error), thrown
// again whenever the record's terms are asked for, so a search over the terms fails
// exactly where reading the record would have failed. Beside the terms it keeps the
// records holding each distinct word of the texts (split at ASCII white space), keyword,
// topic and person, so that a KeywordQuery looks for each query word once in the
// distinct values instead of once per record.
class MemoryListTerms {
 public:
  using Rule = MemoryTerms (*)(const common::Json& memory);

  // The terms of every record of `memories` (a list).
  MemoryListTerms(const common::Json& memories, Rule rule);

  std::size_t size() const { return terms_.size(); }
  // Record i's terms, or its error thrown.
  const MemoryTerms& of(std::size_t i) const;
  // Reads one more record, appended to the list.
  void push_back(const common::Json& memory);

 private:
  friend class KeywordQuery;
  // Each distinct value with the records holding it, in increasing order.
  using RecordsByValue = std::unordered_map<std::string, std::vector<std::size_t>>;

  Rule rule_;
  std::vector<MemoryTerms> terms_;
  std::vector<std::exception_ptr> errors_;  // null for a record that was read
  // The texts' words ("" for a record with an error).
  common::WordIndex text_words_{common::WordIndex::Split::kAtWhiteSpace};
  RecordsByValue keyword_records_;
  RecordsByValue topic_records_;
  RecordsByValue person_records_;
};

// A memory's keyword score and how many of the query's words its text holds.
struct KeywordScore {
  double score = 0.0;
  std::int64_t matched = 0;
};

// The scoring rule of both keyword searches, by substring matches of the query's words:
// for each word, 0.3 + 0.05 × its length in code points when the text holds it, 0.6 when
// a keyword holds it or it holds a keyword, 0.4 when the topic holds it, 0.5 when a
// person holds it; 2.0 more when there are two words or more and the text holds them
// joined by spaces. The sum is multiplied by 0.5 + the share of the words the text
// holds (when there are words), then by 1 + importance.
class KeywordQuery {
 public:
  // `words`: the query's words as the search keeps them, lower-cased.
  explicit KeywordQuery(std::vector<std::string> words);

  const std::vector<std::string>& words() const { return words_; }

  KeywordScore score(const MemoryTerms& terms) const;

  // The scores of every record of a list, as score(list.of(i)) gives them.
  class ListScores {
   public:
    // Throws the record's error when its terms could not be read.
    KeywordScore operator[](std::size_t i) const;

   private:
    friend class KeywordQuery;
    ListScores(const KeywordQuery& query, const MemoryListTerms& list);

    const KeywordQuery& query_;
    const MemoryListTerms& list_;
    std::vector<std::uint8_t> matches_;  // record-major, Match flags of each word
    std::vector<std::uint8_t> phrase_;   // by record, when there is a phrase
  };
  // Each word is looked for once in all the list's texts, keywords, topics and persons.
  // The query and the list must outlive the scores.
  ListScores score_list(const MemoryListTerms& list) const;

 private:
  enum Match : std::uint8_t { kInText = 1, kInKeyword = 2, kInTopic = 4, kInPerson = 8 };

  KeywordScore total(bool phrase_held, const std::uint8_t* matches, double importance) const;

  std::vector<std::string> words_;
  std::vector<double> text_weights_;  // of each word
  std::string phrase_;                // "" for fewer than two words
};

class LocalSilvane {
 public:
  // Makes `root_path` absolute and creates it. Without a client, the default one for
  // "<root>/.embedding_cache" is used. Throws IoError when the root cannot be created.
  explicit LocalSilvane(std::string_view root_path = "./.vexil_data",
                        std::shared_ptr<platform::EmbeddingClient> embedding_client = nullptr,
                        bool auto_embed = true);

  const std::filesystem::path& root_path() const { return root_path_; }
  // Whether semantic_search embeds and stores memories that have no vector yet.
  bool auto_embed() const { return auto_embed_; }
  const std::shared_ptr<platform::EmbeddingClient>& embedding_client() const {
    return embedding_client_;
  }

  // "<root>/agents/<safe id>" and its "vectors.json". Touch no file.
  std::filesystem::path _get_agent_path(std::string_view agent_id) const;
  std::filesystem::path _get_vectors_path(std::string_view agent_id) const;

  // The caller's own copy of the agent's vectors; empty without a file, and empty after
  // printing "[Silvane] Failed to load vectors: <error>" when it cannot be read.
  platform::VectorTable _load_vectors(std::string_view agent_id) const;

  // Rewrites the agent's file, creating its directory. A failed write prints
  // "[Silvane] Failed to save vectors: <error>" and throws IoError; the file and the
  // cache stay as they were.
  void _save_vectors(std::string_view agent_id, const platform::VectorTable& vectors);

  // Embeds `text` and stores its vector under `entry_id`; returns the vector. Any
  // failure, a failed save included, prints "[Silvane] Failed to add vector: <error>"
  // and returns nothing.
  std::optional<platform::Vector> add_vector(std::string_view agent_id, std::string_view entry_id,
                                             std::string_view text);

  // Embeds every memory of `entries` (a list of maps) that has an "id" with no vector
  // of the client's dimension yet and a text ("lossless_restatement", else "content"), then saves
  // once and prints
  // "[Silvane] Added <n> vectors for <agent>". A failed embedding prints
  // "[Silvane] Failed to embed <id>: <error>" and is skipped.
  // Returns the number added. Throws TypeError for a non-list, IoError when the save
  // fails.
  int add_vectors_batch(std::string_view agent_id, const common::Json& entries);

  // A copy of the stored vector, or nothing.
  std::optional<platform::Vector> get_vector(std::string_view agent_id,
                                             std::string_view entry_id) const;

  // Removes the vector; false when there was none (nothing is written then). Throws
  // IoError when the save fails.
  bool delete_vector(std::string_view agent_id, std::string_view entry_id);

  // Deletes the agent's file (the directory stays) and prints
  // "[Silvane] Cleared vectors for <agent>". Throws IoError.
  void clear_vectors(std::string_view agent_id);

  // {"agent_id", "vector_count", "dimension" (the client's), "cache_size" (the
  // client's)}.
  common::Json get_stats(std::string_view agent_id) const;

  // Memories ranked by the cosine similarity of the query's embedding and their stored
  // vectors, best first, stable; each hit gains "semantic_score" (unrounded). Memories
  // without an "id" are left out; those without a vector of the client's dimension are
  // embedded and stored when auto_embed is on (the file is saved once per search, also
  // when the search then fails), else left out. Hits score at least `threshold`; at
  // most `top_k` are returned, none for a negative `top_k`. A failed query embedding
  // prints "[Silvane] Failed to embed query: <error>" and returns []. Throws TypeError
  // for a non-list `memories` or a record that is not a map, and ValueError when the
  // query's embedding is not of the client's dimension.
  common::Json semantic_search(std::string_view agent_id, std::string_view query,
                               const common::Json& memories, std::int64_t top_k = 5,
                               double threshold = 0.0);

  // Memories scored by substring matches of the query's words in their text, keywords,
  // topic and persons, weighted by word length, the share of words found and
  // "importance"; each hit gains "keyword_score" rounded to 3 places. Touches no file.
  // Throws TypeError for a record whose fields have the wrong types. `terms`, when
  // given, are MemoryListTerms(memories, keyword_terms), so that no record is read and
  // lower-cased again (ValueError when they count another number of records).
  common::Json keyword_search(std::string_view query, const common::Json& memories,
                              std::int64_t top_k = 5, const MemoryListTerms* terms = nullptr) const;

  // Both searches over up to 3 × top_k candidates each, each scaled by its best score,
  // merged by "id" and ranked by semantic_weight × semantic + keyword_weight × keyword;
  // hits gain "hybrid_score", "semantic_score" and "keyword_score", rounded to 3 places.
  // `terms` go to the keyword search.
  common::Json hybrid_search(std::string_view agent_id, std::string_view query,
                             const common::Json& memories, std::int64_t top_k = 5,
                             double semantic_weight = 0.6, double keyword_weight = 0.4,
                             double threshold = 0.0, const MemoryListTerms* terms = nullptr);

 private:
  // The cached table, or nullptr (no file, or unreadable after printing the message).
  std::shared_ptr<const platform::VectorTable> snapshot(std::string_view agent_id) const;
  // Held across each load-modify-save of the agent's vector file.
  common::StoreWriteLock<std::recursive_mutex> lock_agent_files(std::string_view agent_id);
  // The agent's table to change and save (empty, after printing the message, when it
  // cannot be read).
  std::shared_ptr<platform::VectorTable> editable(std::string_view agent_id);
  void save_table(std::string_view agent_id, std::shared_ptr<const platform::VectorTable> table);
  // Adds `added` to the agent's current table and saves it.
  void store_added(std::string_view agent_id, const platform::VectorTable& added);

  std::filesystem::path root_path_;
  common::TempDirectory temp_;
  bool auto_embed_;
  std::shared_ptr<platform::EmbeddingClient> embedding_client_;
  mutable std::recursive_mutex mutex_;
  mutable platform::VectorFileCache files_{/*null_is_empty=*/false};
};

// The process-wide store. The first call creates it on its `root_path` with the default
// client and auto_embed on; every later call returns that instance whatever root it
// names. A failed creation leaves no instance, so the next call tries again.
std::shared_ptr<LocalSilvane> get_silvane(std::string_view root_path = "./.vexil_data");

// Forgets the shared instance; holders of the old one keep using it.
void reset_silvane();

}  // namespace vexil

#endif  // VEXIL_VEXIL_SILVANE_H_
