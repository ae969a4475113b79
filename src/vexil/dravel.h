// Dravel: the content-addressed object store, and its references.
//
// Directory layout under the root (default "./.vexil"):
//   objects/<2 hex>/<62 hex>   one object file per identity (see dravel_objects.h)
//   refs/heads/<name>          branches
//   refs/tags/<name>           tags
//   refs/agents/<agent id>     each agent's current commit
//   HEAD                       "ref: refs/heads/main\n" when first made
//   .tmp/                      temporary files of writes under way (common/files.h)
//
// Object file: one zlib stream (level 6, so it begins 78 9c) of the record's canonical
// text, UTF-8, nothing else. The identity is the SHA-256 of the decompressed bytes.
// Object files are written once and never rewritten, moved or deleted; an object whose
// file exists is not written again, whatever the file holds.
//
// Reference file: the exact text written (normally a 64-digit identity), no line feed;
// reads strip surrounding whitespace. HEAD holds "ref: <reference path>\n" (symbolic)
// or "<identity>\n" (detached). References are never checked against the objects.
//
// A reference path is valid when it is not empty, does not begin with "/", holds no
// NUL and none of its "/"-separated segments is empty, "." or "..": reading an invalid
// path gives nothing, writing one throws common::ValueError. Names with "/" live in
// nested directories (agent "team/a1" is refs/agents/team/a1) and are not listed.
//
// Durability: every object and reference file is written through
// common::write_file_atomic (temporary file in "<root>/.tmp", rename), so a crash or a
// failed write never leaves a partial file under an object's or a reference's name,
// and no temporary file ever lies among the references: every name is one. Object files are synced
// to disk in one batch just before the next reference or HEAD write of this store
// object, and each reference write is synced at once; so a reference never names an
// object that a crash could lose. Not durable: objects written after the last
// reference write may be lost, or left as empty files, by a crash; storing the same
// record again writes such an empty file anew. Nothing is collected, so objects nobody
// references stay on disk.
//
// Errors: file-system errors are common::IoError; a damaged object file gives the
// common::ZlibError of its decompression, common::JsonError when its text is not UTF-8
// or not JSON, common::TypeError when it is JSON but not a map. Such a file is left as
// it is and never repaired.
//
// Thread- and process-safety: no state besides the paths and the locked list of
// objects awaiting their sync (shared by copies of the store object), so concurrent
// calls are safe; two writers of one object write the same bytes and the last rename
// wins. Every reference and HEAD write holds the store's reference lock
// ("<root>/.locks/root.lock", common/file_lock.h; never under refs/, whose listings
// take every regular file as a reference), which a caller that reads a reference and
// then moves it (a commit) holds across the whole sequence through lock_references().
#ifndef VEXIL_VEXIL_DRAVEL_H_
#define VEXIL_VEXIL_DRAVEL_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/file_lock.h"
#include "common/files.h"
#include "common/json.h"
#include "vexil/dravel_objects.h"

namespace vexil {

// Whether `sha` is 64 characters of "0"-"9" and "a"-"f". Only such texts name objects.
bool is_well_formed_identity(std::string_view sha);

// Whether `ref_path` is a valid reference path (see above).
bool is_valid_ref_path(std::string_view ref_path);

class Dravel {
 public:
  // Opens the store at `root_path`, made absolute against the working directory now
  // and normalised lexically. Creates the directories and, when nothing is there,
  // HEAD. Building on an existing store changes nothing else. Throws common::IoError.
  explicit Dravel(std::string_view root_path = "./.vexil");

  const std::string& root_path() const { return root_path_; }
  const std::string& objects_path() const { return objects_path_; }
  const std::string& refs_path() const { return refs_path_; }
  const std::string& heads_path() const { return heads_path_; }
  const std::string& tags_path() const { return tags_path_; }
  const std::string& agents_path() const { return agents_path_; }

  // ---- Objects ----

  // objects_path + "/" + sha[0:2] + "/" + sha[2:], for a well-formed identity.
  std::string object_path(std::string_view sha) const;

  // Files `obj_data` under `sha` without checking that it is its identity or that the
  // file exists. Returns `sha`. common::ValueError for a malformed identity.
  std::string write_object(const common::Json& obj_data, const std::string& sha) const;

  // The stored map, or nothing for a malformed identity or a missing file. No identity
  // check is made on the content.
  std::optional<common::Json> read_object(std::string_view sha) const;

  // True when the identity is well-formed and anything exists at its path.
  bool object_exists(std::string_view sha) const;

  // Write-once storing: computes the identity, writes only when nothing is stored
  // under it, returns it.
  std::string store_blob(const MemoryBlob& blob) const;
  std::string store_tree(const CognitiveTree& tree) const;
  std::string store_commit(const MemoryCommit& commit) const;

  // The record stored under `sha`, or nothing when there is no object, the map is
  // empty or its "type" is not the one asked for. Errors of from_dict propagate.
  std::optional<MemoryBlob> get_blob(std::string_view sha) const;
  std::optional<CognitiveTree> get_tree(std::string_view sha) const;
  std::optional<MemoryCommit> get_commit(std::string_view sha) const;

  // ---- References ----

  // What HEAD names: the reference's content (nothing when that reference is absent)
  // or the detached identity ("" for a blank HEAD). common::IoError without HEAD.
  std::optional<std::string> get_head() const;
  // Writes "ref: " + ref_or_sha + "\n", or ref_or_sha + "\n" when not symbolic.
  void set_head(std::string_view ref_or_sha, bool symbolic = true) const;

  // The stripped content of the reference file, or nothing for an invalid path or
  // when no regular file is there.
  std::optional<std::string> resolve_ref(std::string_view ref_path) const;
  // Replaces the reference with `sha` exactly, creating directories as needed.
  // common::ValueError for an invalid path; common::IoError when a file stands where a
  // directory is needed or a directory where the file goes.
  void update_ref(std::string_view ref_path, std::string_view sha) const;

  // The reference lock, held while the result lives (re-entrant in this thread).
  // Throws common::IoError when it cannot be taken.
  common::FileLock lock_references() const;

  std::optional<std::string> get_branch(std::string_view name) const;
  void set_branch(std::string_view name, std::string_view sha) const;
  std::optional<std::string> get_tag(std::string_view name) const;
  void create_tag(std::string_view name, std::string_view sha) const;
  std::optional<std::string> get_agent_head(std::string_view agent_id) const;
  void set_agent_head(std::string_view agent_id, std::string_view sha) const;

  // Reference maps: name -> stripped content for each regular file directly in the
  // kind's directory, in the order the file system lists them; empty references and
  // nested directories are left out. An empty map when the directory is missing.
  common::Json list_branches() const;
  common::Json list_tags() const;
  common::Json list_agent_refs() const;

 private:
  void ensure_dirs() const;
  std::string store_record(const common::Json& map_form) const;
  void write_compressed(const std::string& path, std::string_view canonical_text) const;
  void sync_objects() const;
  std::optional<common::Json> read_typed(std::string_view sha, ObjectType type) const;
  common::Json list_refs(const std::string& directory, std::string_view prefix) const;

  std::string root_path_;
  std::string objects_path_;
  std::string refs_path_;
  std::string heads_path_;
  std::string tags_path_;
  std::string agents_path_;
  common::TempDirectory temp_;
  struct UnsyncedObjects;
  std::shared_ptr<UnsyncedObjects> unsynced_;
};

}  // namespace vexil

#endif  // VEXIL_VEXIL_DRAVEL_H_
