// Orlint: the agent-facing facade of the code-memory half, what the protocol host
// constructs and calls.
//
// High-level API for coding context storage.
// VFS Navigation Tools (for MCP):
// 1. list_directory(path) — browse indexed files
// 2. search_codebase(query) — hybrid semantic+keyword search
// 3. get_token_savings() — savings report
// CRUD Operations:
// 4. index_file(file_path) — index/create
// 5. reindex_file(file_path) — re-index/update
// 6. remove_index(file_path) — delete
// 7. list_indexed_files() — list all
//
// Ownership. One Orlint builds, on one root directory, and owns for its lifetime:
//   store()     the CodingContextStore (file contexts, chunk registry, symbol index)
//   silvane()   the Belvish chunk vector store, owner of the one embedding client
//   builder()   the Quindle memory builder, on the two stores and silvane's client
//   retriever() the Lumbrake hybrid retriever, on the two stores and silvane's client
//   thessin()   the Pellory folder view over the store (its snapshot DAG is made on
//               first use)
// Both stores take the root as given and make it absolute against the working
// directory of the moment; an agent's file contexts and its vectors share the folder
// "<root>/agents/<safe agent id>/". Several Orlints on one root share the files and
// nothing in memory.
//
// Replies. Operations that Orlint answers itself return a status map whose first key
// is "status": "ok" (or the operation's own success status) on success, and exactly
// {"status": "error", "message": <text>} for a failure it detects itself. An operation
// that hands its work to one callee returns the callee's result unchanged (no
// "status" added): the store's IngestResult {"file_path", "message"}, CodeMemPage and
// reports, a boolean, the retriever's CodeSearchResult. A host tells an expected
// failure only by "status" "error". Everything else a callee throws (common::IoError,
// common::JsonError, common::TypeError, common::ValueError, an embedding client's
// error) reaches the host unchanged. Orlint writes no diagnostic output.
//
// Arguments. The typed operations take texts and integers as C++ values; arguments
// that arrive as common::Json (chunk lists, path lists) are checked on entry. Every
// agent-facing operation is also callable by name through call(), which is how the
// protocol host drives it: call("index_file", {"agent_id": "a", "file_path": "x.py"}).
// Arguments are checked against the operation's parameters before any work is done;
// a missing required argument, an extra positional argument, an unknown keyword, a
// parameter given twice, or an argument of the wrong kind is a common::TypeError, for a
// wrong kind with the message
//   Argument '<name>' has incorrect type (expected <kind>, got <kind>)
// where kinds are named "str", "int", "float", "bool", "list", "dict" and "NoneType",
// and "<kind> or None" where null is also allowed. Kinds: a text parameter takes only
// a JSON string; an integer parameter takes an integer and truncates any other number
// toward zero (booleans are refused; a number beyond the 64-bit range is a
// common::ValueError); a number parameter takes any number; a list parameter only a
// list; null only where the default is null; a truth-value parameter takes any value
// by its truth (false, 0, "", [], {} and null are false).
//
// File paths. A path holding NUL names nothing on disk (common::can_name_a_file): every
// operation that looks at the file answers as for a missing one and never opens it;
// chunk maps given with it are stored under it as given.
//
// Timing statistics. A performance tracker with four entries, "indexing",
// "retrieval", "search" and "embedding", each {"total_ms", "count", "last_ms"}, starts
// zeroed with every Orlint and lives only in memory; it sums the timings of all agents.
// "indexing" gets one timing per ingestion that succeeds (the builder's work only),
// "search" one per search; "retrieval" and "embedding" stay at zero. Delta updates
// are not timed. Timings use common::monotonic_seconds(), in milliseconds.
//
// Concurrency. Every operation runs to completion on the caller's thread. One Orlint
// serves one caller at a time: sequences of store calls (an ingestion, a delta update)
// are not atomic. The tracker has its own lock, so a host that calls from two threads
// gets no data race there; the stores lock their own file reads and writes.
#ifndef VEXIL_VEXIL_CODING_ORLINT_H_
#define VEXIL_VEXIL_CODING_ORLINT_H_

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "vexil_coding/belvish.h"
#include "vexil_coding/lumbrake.h"
#include "vexil_coding/pellory.h"
#include "vexil_coding/quindle.h"
#include "vexil_coding/tavrel.h"

namespace vexil_coding {

class Orlint {
 public:
  // Initialize the Coding API.
  // Builds the store, the vector store, the builder, the retriever and the folder view
  // on `root_path`, in this order. The store creates the root, "agents", "index",
  // "chunks.json" and "config.json" where missing; a failure (a root that cannot be
  // created, a damaged "config.json") is thrown and what was created stays.
  explicit Orlint(std::string_view root_path = "./.vexil_coding");

  Orlint(const Orlint&) = delete;
  Orlint& operator=(const Orlint&) = delete;

  CodingContextStore& store() { return store_; }
  Belvish& silvane() { return silvane_; }
  Quindle& builder() { return builder_; }
  Lumbrake& retriever() { return retriever_; }
  Pellory& thessin() { return thessin_; }

  // ---- Timing statistics ----

  // Record a performance measurement.
  // Adds `elapsed_ms` unrounded to the entry's "total_ms", 1 to its "count", and sets
  // "last_ms" to it rounded to one place (ties to even). An unknown `op` is ignored.
  void _record_perf(std::string_view op, double elapsed_ms);

  // A copy of the tracker: {"indexing": {"total_ms", "count", "last_ms"}, "retrieval",
  // "search", "embedding"}; the values are the integer 0 until a timing is recorded.
  common::Json _perf_tracker() const;

  // Get performance timing data for key operations (session-scoped).
  // {"status": "ok", "profile": {<op>: {"avg_ms", "count"}...}} for the four entries in
  // tracker order; "avg_ms" is total_ms / count rounded to one place (a float), or the
  // integer 0 when nothing was recorded. `agent_id` is not used: every agent gets the
  // same answer.
  common::Json performance_profile(std::string_view agent_id);

  // ---- Indexing ----

  // Index a file (create Code Mem). Alias: create_mem.
  // If chunks are not provided, falls back to local AST parsing.
  // `chunks` is a list of chunk maps or null. The language is detect_language(file_path)
  // in every case. Given maps (an empty list too) go to the builder as they are.
  // Without them the file is read from disk (UTF-8 with bad bytes replaced by U+FFFD,
  // CRLF and lone CR read as LF) and chunked by Sornet::get_chunker(language), each
  // chunk's map given "summary" "Code unit: <name>". Returns the builder's IngestResult
  //   {"file_path": <path normalised>, "message": "File chunks stored. Count: <n>"}
  // or, without chunks, the error maps
  //   "File not found for auto-chunking: <path as given>"   nothing at the path
  //   "Auto-chunking failed: <error>"                       reading or chunking failed
  // Only a successful ingestion is timed. Errors of the builder and the stores are thrown.
  common::Json index_file(std::string_view agent_id, std::string_view file_path,
                          const common::Json& chunks = nullptr);

  // Re-index a file (update Code Mem). Alias: update_mem.
  // If chunks are not provided, falls back to local AST parsing.
  // Exactly as index_file: the store updates a context it already holds.
  common::Json reindex_file(std::string_view agent_id, std::string_view file_path,
                            const common::Json& chunks = nullptr);

  // Remove a file's index. Alias: delete_mem.
  // True when the agent's context of the file (matched by normalised path) was removed
  // with its symbol index entries; false, writing nothing, otherwise. Its vectors and
  // registry entries stay (invalidate_cache removes vectors too).
  bool remove_index(std::string_view agent_id, std::string_view file_path);

  // List all indexed files. Alias: list_mems.
  // The store's CodeMemPage {"total", "items": [{"file_path", "language"}...]} for the
  // contexts at positions offset .. offset + limit - 1 (Python slice rules).
  common::Json list_indexed_files(std::string_view agent_id, std::int64_t limit = 50,
                                  std::int64_t offset = 0);

  // Backward-compatible alias for index_file.
  common::Json create_mem(std::string_view agent_id, std::string_view file_path,
                          const common::Json& chunks = nullptr);
  // Backward-compatible alias for reindex_file.
  common::Json update_mem(std::string_view agent_id, std::string_view file_path,
                          const common::Json& chunks = nullptr);
  // Backward-compatible alias for remove_index.
  bool delete_mem(std::string_view agent_id, std::string_view file_path);
  // Backward-compatible alias for list_indexed_files.
  common::Json list_mems(std::string_view agent_id, std::int64_t limit = 50,
                         std::int64_t offset = 0);

  // ---- Delta update ----

  // Brings the agent's index of one changed file up to date by chunk hash. The path is
  // normalised lexically ("./src//a.py" is "src/a.py", still relative) and used for
  // every step. The file is chunked afresh (as index_file does); its chunk hash ids
  // are compared with those of the agent's stored context of the path (chunks without
  // a hash id take no part); the whole new chunk list is ingested through the builder
  // (which reuses held vectors and embeds only new code); then the vectors of the
  // removed ids are deleted, except those that another of the agent's file contexts
  // still uses; the agent's file lock is held throughout (CodingContextStore::AgentLock),
  // so that decision is made on the contexts as stored when the vectors go. Returns
  //   {"status": "delta_applied", "file_path", "chunks_added", "chunks_removed",
  //    "chunks_unchanged", "total_chunks" (every new chunk map, duplicates included)}
  // or the error maps "File not found: <normalised path>" (nothing at the path) and
  // "Chunking failed: <error>" (reading or chunking failed); nothing is written in
  // either case. An ingestion that fails is thrown and deletes no vector: the old
  // context and its vectors stay as they were. Not timed.
  common::Json delta_update(std::string_view agent_id, std::string_view file_path);

  // ---- Search and code analysis ----
  // These read the agent's stored file contexts only, never the source files, and
  // write nothing (loading an agent's contexts creates its default files). Module names
  // are base names without their extension: "src/auth.py" is "auth".

  // Searches the agent's indexed chunks through the retriever (Lumbrake::search, its
  // weight left at its default; `file_paths` a list of texts or null) and returns its
  // CodeSearchResult {"status": "search_results", "query", "filter", "results", "count"}
  // extended in place with, when `trace_calls`,
  //   "call_chain": ["<file name>:<unit name> [line <start>]",
  //                  "  → <call target> [line <line>]" for each of the unit's calls, ...]
  // and then, when `group_by` is exactly "semantic_purpose", "grouped_results": the
  // hits put in "storage_operations", "search_operations", "encoding_operations",
  // "llm_interactions" or "other" by the first purpose whose keywords ("save", "db",
  // "find", "embed", "hash", "prompt", ...) occur in the lower-cased content and
  // summary. Missing fields read as "unknown" (name), 0 (start line) and None (a call's
  // target or line). Only the retriever call is timed, under "search". A non-text
  // content or summary is a common::TypeError when grouping.
  common::Json search_codebase(std::string_view agent_id, std::string_view query,
                               std::int64_t top_k = 5, const common::Json& file_paths = nullptr,
                               bool trace_calls = false,
                               const std::optional<std::string>& group_by = std::nullopt);

  // Backward-compatible alias for search_codebase, without call chains or grouping.
  common::Json get_mem(std::string_view agent_id, std::string_view query, std::int64_t top_k = 5,
                       const common::Json& file_paths = nullptr);

  // Build import/dependency graph for a list of files.
  // Shows what these files import and what imports them.
  // Max 10 files per call.
  // {"status": "ok", "results": {<path as given>: FileDependencies...}} in request
  // order, or the error map "Too many file paths. Please limit to 10 files per call."
  // for more than ten. FileDependencies, keys in this order:
  //   "status" "ok", "file" (base name), "file_path" (normalised),
  //   "imports"      the modules of the store's get_file_imports
  //   "imported_by"  the paths of the store's find_importers(<module name>)
  //   "calls_to"     [{"target", "from", "line", "signature", "parameters_passed",
  //                   "return_used_as"}...] for every call site of the file's chunks; a
  //                  function or method without call sites gets one per match of
  //                  "self.<attr>.<method>(" in its content, at its start line
  //   "called_by"    [{"caller", "caller_file", "line"}...]: call sites in other stored
  //                  files whose target is the module name or begins with it and "."
  //   "external_packages" {<name>: {"version": "unknown", "installed": true}} from the
  //                  context's "external_imports"
  //   "unused_functions" [{"function", "line", "reason": "no_external_callers"}...]:
  //                  functions and methods that no call site of the file targets (by
  //                  name or as "self.<short name>"), no calling chunk elsewhere is
  //                  named like, and no call into the module from elsewhere names by
  //                  its short name
  //   "graph_summary" "<file> depends on <I> modules and is used by <B> modules"
  //   "transitive_imports" (only when not empty, and only for depth > 1; one level
  //                  whatever the depth) [{"via": <last part of an import>, "module"}...]
  //                  from the imports of the first stored file of that module name.
  // A file that is not indexed still gets an entry; "imported_by" and "called_by" go by
  // module name. `file_paths` must be a list of texts (common::TypeError).
  common::Json dependency_graph(std::string_view agent_id, const common::Json& file_paths,
                                std::int64_t depth = 1);

  // Check for circular dependencies in the indexed codebase.
  // Builds the module graph of the agent's stored files (module name -> the first
  // dotted part of each import, in order, repeats kept; a later file of the same module
  // name replaces an earlier one's imports) and walks it depth first, in insertion
  // order, without recursion. Each import edge back to a module on the walk's path
  // adds a cycle ["a", "b", "a"]: an edge met twice adds its cycle twice.
  //   {"has_circular_deps", "cycles_found": [[...]...], "graph_type": "DCG" | "DAG",
  //    "module_count": <modules of stored files>}
  common::Json circular_dependency_check(std::string_view agent_id);

  // Analyze code usage within a file: defined vs used functions, unused params.
  //   {"functions_defined": [{"name", "line"}...]  functions and methods, chunk order
  //    "functions_used_externally": [<short name>...]  targets of calls from other
  //        stored files into the module ("mod" or "mod.<...>"), first finding, no repeats
  //    "functions_unused": [{"name", "line"}...]  neither called from outside by short
  //        name nor inside the file (as "self.<...>" or by their name)
  //    "parameters_unused": [{"function", "param" (lower-cased), "line"}...]}
  // A parameter is unused when its name (not "self" or "cls") is not a whole word of
  // the lower-cased body: the content from the line after the start line on (nothing
  // for a one-line unit), or the whole content when it carries no line numbers. The
  // error map "File not indexed: <path as given>" when the agent holds no context of
  // the path. A function without a text name, or a parameter without one, is a
  // common::TypeError.
  common::Json usage_analysis(std::string_view agent_id, std::string_view file_path);

  // ---- Cache reports, summaries, directory listing and snapshots ----
  // (defined in orlint_views.cpp; none of them is timed)

  // Get comprehensive cache statistics with per-file freshness and recommendations.
  // Enhanced replacement for get_token_savings.
  // The store's CacheStatsReport {"overview", "freshness", "per_file",
  // "recommendations"}, unchanged.
  common::Json cache_stats(std::string_view agent_id);

  // Get the token savings report.
  // The store's TokenSavingsReport, unchanged.
  common::Json get_token_savings(std::string_view agent_id);

  // Get aggregate usage analytics: access counts, tokens, indexing stats.
  // The store's UsageReport {"sessions", "most_accessed_files", "indexing_activity",
  // "total_tokens_cached"}, unchanged.
  common::Json usage_report(std::string_view agent_id);

  // Estimate tokens for a file on disk.
  // A quarter of the entry's size in bytes, cut toward zero (the content is not read);
  // 0 when nothing is at the path or its size cannot be read.
  static std::int64_t _estimate_file_tokens(std::string_view file_path);

  // Explicitly invalidate cache entries. scope: 'file', 'stale', or 'all'.
  //   "file" (needs a non-empty `file_path`): drops the agent's context of the file and
  //     its symbol index entries: {"status": "invalidated" | "not_found", "scope",
  //     "file_path" (as given), "vectors_cleaned"}.
  //   "stale": drops every context whose file is missing or changed on disk:
  //     {"status": "invalidated", "scope", "invalidated", "files", "vectors_cleaned"}.
  //   "all": drops every context of the agent with their paths' symbol index entries,
  //     except paths that another agent of the store still holds a context for
  //     (CodingContextStore::invalidate_all), then the vectors of their chunks:
  //     {"status": "invalidated", "scope", "invalidated", "vectors_cleaned"}.
  // "vectors_cleaned" counts the chunk hash ids of the dropped contexts, repeats
  // included, not the vectors removed. "file" and "stale" keep the vectors whose hash id
  // a remaining context of the agent still uses, as stored when they are deleted: each
  // scope holds the agent's file lock throughout (CodingContextStore::AgentLock), so no
  // other writer stores a context, or keeps a vector, between the decision and the
  // deletion. Any other scope, and "file" without a
  // path, is the error map "Invalid scope '<scope>'. Use 'file', 'stale', or 'all'." and
  // touches nothing. Errors of the stores are thrown; the steps before stay done.
  common::Json invalidate_cache(std::string_view agent_id,
                                const std::optional<std::string>& file_path = std::nullopt,
                                std::string_view scope = "file");

  // Return a file's context at configurable verbosity levels.
  // brief (~50 tokens), normal (code_flow), detailed (full chunks).
  // The path is normalised lexically. A file that is not cached, or cached but changed
  // on disk, is indexed first (as index_file(agent_id, path) without chunks) when it
  // exists on disk. Then:
  //   "brief"    {"status": "ok", "verbosity", "file", "language", "summary":
  //              "<file> (<language>): <n> chunks — <count> <type>s, .... Key: <names>"}
  //              (types in order of first appearance, "block" for a chunk without one;
  //              at most 8 names of classes and functions, in chunk order)
  //   "detailed" {"status", "verbosity", "file", "language", "chunks": [{"name",
  //              "type", "content", "summary", "keywords"}...], "total_chunks"}
  //   otherwise  {"status", "verbosity": "normal", "file", "language", "code_flow",
  //              "freshness"} from the cache lookup.
  // Error maps: "Could not retrieve context: <path>" (still not cached) and
  // "Context not found in store: <path>" (the record vanished between two reads).
  // Every lookup that hits counts as an access of the stored file.
  common::Json summarize_context(std::string_view agent_id, std::string_view file_path,
                                 std::string_view verbosity = "brief");

  // List indexed files through the VFS, organized by language.
  // {"status": "ok", "path" (as given, "/" for ""), "items" (the folder view's nodes),
  //  "count"}.
  common::Json list_directory(std::string_view agent_id, std::string_view path = "");

  // Create an immutable snapshot of all cached contexts.
  // Wraps Pellory.commit_snapshot.
  // {"status": "ok", "sha", "message"}, or the error map "Snapshot failed. Is .vexil
  // initialized? (Requires vexil DAG backend)" (no contexts, or the snapshot failed).
  // When the snapshot DAG cannot be made, its error is thrown (see Pellory).
  common::Json create_snapshot(std::string_view agent_id, std::string_view message = "Snapshot");

  // Compare two snapshots and return the diff.
  // Wraps Pellory.get_diff.
  // {"status": "ok", "sha_a", "sha_b" (as given), "diff" (the DAG's CommitDiff)}. A sha
  // shorter than 64 characters that begins exactly one of the agent's snapshot shas
  // stands for it; a sha that names no commit compares as an empty snapshot. The error
  // map "Could not compare snapshots <a> vs <b>. Check SHAs or .vexil availability."
  // when the snapshot store fails; when its DAG cannot be made, the error is thrown.
  common::Json compare_snapshots(std::string_view agent_id, std::string_view sha_a,
                                 std::string_view sha_b);

  // ---- Operations by name ----

  // Runs the operation `name` with `arguments`: a map of arguments by parameter name,
  // or a list of them by position. An absent argument takes its default. Throws
  // common::KeyError for an unknown operation and common::TypeError for arguments that
  // are neither a map nor a list or that break the rules at the top of this file,
  // before anything is done. The result is the operation's reply as JSON (a boolean
  // for remove_index and delete_mem).
  common::Json call(std::string_view name, const common::Json& arguments);
  // The same with positional arguments (a list) followed by arguments by name (a map),
  // bound as the host's scripting side binds them.
  common::Json call(std::string_view name, const common::Json& positional,
                    const common::Json& keywords);

  // The names call() accepts, in table order.
  static std::vector<std::string> operation_names();

 private:
  // The shared step of index_file and reindex_file.
  common::Json _ingest_file(std::string_view agent_id, std::string_view file_path,
                            const common::Json& chunks);

  CodingContextStore store_;
  Belvish silvane_;
  Quindle builder_;
  Lumbrake retriever_;
  Pellory thessin_;
  mutable std::mutex perf_lock_;
  common::Json perf_tracker_;
};

}  // namespace vexil_coding

#endif  // VEXIL_VEXIL_CODING_ORLINT_H_
