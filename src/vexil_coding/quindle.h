// Quindle: the coding memory builder. It ingests the chunk maps of one source file for
// one agent: enriches each chunk's keywords, fills in missing hash ids, makes sure each
// chunk has a vector in the agent's Belvish (reusing a held vector, embedding the rest
// in one batch), files the chunks in the store's chunk registry and stores the file
// through CodingContextStore::store_file_chunks.
//
// Keywords (_enrich_keywords). The chunk's existing "keywords" are kept as they are and
// joined by words taken from its "name", "content", "summary" and "type":
//   name     the name itself; its camel-case parts ("[a-z]+|[A-Z][a-z]*": a run of
//            capitals falls apart into single letters, which are dropped, so
//            "getUserByID" gives "get", "user", "by"); its "_"-separated pieces; and,
//            for a dotted name, every "."-separated piece with its camel-case parts
//   content  decorators ("app.route"), table names of .query/.insert/.update/.delete/
//            .select/.from calls with a quoted word ("users" and "users_table"), route
//            paths and their segments, names in single quotes inside methods=[...],
//            the last dotted piece of imported modules, raised and caught exception
//            names, and the object (not self or cls) and method of every "a.b(" call
//   summary  capitalised words ("UserService") and the terms JWT, API, SQL, HTTP,
//            REST, OAuth, TTL, Redis and CORS in any case
//   type     the type
// Every derived word is lower-cased; the name and the existing keywords keep their
// case. The result holds no duplicates, no entry shorter than 2 code points and none
// equal to "self", "cls", "none", "true" or "false" (compared case-sensitively, so
// "None" stays). Order: first appearance, in the order above, so the stored bytes are
// the same on every run.
//
// Embedding text (_prepare_embedding_text): lines joined by "\n", each only when it
// has something to say:
//   <type> <name>                        the header (trimmed)
//   Method <right> of class <left>       for a dotted name, split at its last "."
//   <summary>
//   <the first 600 code points of the content>
//   Decorators: / HTTP methods: / Database tables: / Exceptions: <found in the content>
//   Related questions: <hint> | <hint>   at most five (_generate_qa_hints)
//   Keywords: <keyword>, <keyword>
//   Lines: <start>-<end>
// Tables and exceptions are listed once each, in order of first appearance. The text
// and its question hints are only sent to the embedding client, never stored.
//
// Errors. A chunk that is not a map, a "keywords" value that is not a list of texts (a
// map gives its keys; a text gives nothing), or a non-empty "name", "content",
// "summary", "type" or "hash_id" that is not a text is a common::TypeError, and an empty
// agent id a common::ValueError. They end process_file_chunks before anything is read
// or written: every chunk is checked first. A failure of the embedding
// batch, or of saving its vectors, is not thrown: it is logged at error level as
// "Batch embedding failed: <error>" on the logger "corvane_mcp.vexil_coding.quindle",
// and the file is stored with those chunks lacking a vector; the next ingestion of the
// same code embeds them again.
//
// Reads and writes per ingested file: at most one rewrite of the agent's "vectors.json"
// for the new vectors (none when every vector is already held or the batch fails); one
// read of "chunks.json" for the lookups when a chunk lacks a held vector; one
// read-modify-write of "chunks.json" to file the chunks (cache_chunks, which does not
// rewrite it when every id is already filed); and the store's writes of the file
// context and the symbol index. A vector reused from a registry entry that carries one
// (the system never writes "vector" there, so only files from elsewhere do) is stored
// at once, with a write of its own.
//
// Thread- and process-safety: Quindle holds no state of its own beyond its
// collaborators; the stores guard their files. An ingestion holds the agent's file lock
// (CodingContextStore::AgentLock) from its look at the held vectors until the file's
// context is stored, embedding included, so a vector it reuses cannot be deleted by
// another writer of the agent's files in between. Ingestions for different agents run
// at once; one ingestion as a whole is not atomic to readers.
#ifndef VEXIL_VEXIL_CODING_QUINDLE_H_
#define VEXIL_VEXIL_CODING_QUINDLE_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "platform/embedding.h"
#include "vexil_coding/belvish.h"
#include "vexil_coding/tavrel.h"

namespace vexil_coding {

class Quindle {
 public:
  // Works on `store` and `silvane`, which must outlive it. Without a client it uses the
  // one `silvane` owns.
  Quindle(CodingContextStore& store, Belvish& silvane,
          std::shared_ptr<platform::EmbeddingClient> embedding_client = nullptr);

  CodingContextStore& store() const { return store_; }
  Belvish& silvane() const { return silvane_; }
  const std::shared_ptr<platform::EmbeddingClient>& embedding_client() const {
    return embedding_client_;
  }

  // Ingests one file's chunk maps (`chunks`: a list of maps) for the agent and returns
  // the store's IngestResult {"file_path", "message"} unchanged. The caller's maps are
  // never changed. Each chunk is stored with its enriched "keywords", a "hash_id" (the
  // SHA-256 of its whitespace-collapsed "content" when it came without one, none when
  // it has no content either), an "embedding_id" equal to its hash id, and no
  // "vector" (an incoming one is dropped unused). Chunks are filed in the registry in
  // list order, the first map of an id winning. Two chunks with one hash id are both
  // embedded and the later vector is kept.
  common::Json process_file_chunks(std::string_view agent_id, std::string_view file_path,
                                   const common::Json& chunks, std::string_view language = "auto",
                                   std::string_view session_id = "");

  // Replaces the chunk map's "keywords" with the enriched list (see the top of this
  // file) and returns the same map. On an error the map is left as it was.
  static common::Json& _enrich_keywords(common::Json& chunk);

  // The text the chunk is embedded from; "" when the chunk has nothing to embed.
  static std::string _prepare_embedding_text(const common::Json& chunk);

  // Up to five questions a developer might ask that the chunk answers, in this order:
  // about the class, or about the function or method (and its owner, for a dotted
  // name); about each table its .query/.insert/.update/.delete calls name; about
  // security, caching, rate limiting and e-mail when its content mentions them; and
  // about password resets, migrations and token refreshes when its summary does.
  static std::vector<std::string> _generate_qa_hints(const common::Json& chunk);

 private:
  CodingContextStore& store_;
  Belvish& silvane_;
  std::shared_ptr<platform::EmbeddingClient> embedding_client_;
};

}  // namespace vexil_coding

#endif  // VEXIL_VEXIL_CODING_QUINDLE_H_
