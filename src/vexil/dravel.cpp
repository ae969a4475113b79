/*
 * Turns record maps into compressed files named by the hash of their text, and keeps small
 * reference files that hold such names. Storing runs from a map through canonical_json and
 * sha256_hex to write_compressed, which lists the new path in unsynced_; reading runs back through
 * read_object, where read_typed adds a check of the record's "type". The branch, tag and agent
 * calls add a prefix and go through resolve_ref or update_ref. Both writers, update_ref and
 * set_head, must take the reference lock, then call sync_objects, then write.
 */
#include "vexil/dravel.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "common/errors.h"
#include "common/files.h"
#include "common/hash.h"
#include "common/text.h"
#include "common/zlib.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;
using common::Json;

constexpr std::string_view kInitialHead = "ref: refs/heads/main\n";
constexpr std::string_view kSymbolicPrefix = "ref: ";
constexpr std::string_view kHeadsPrefix = "refs/heads/";
constexpr std::string_view kTagsPrefix = "refs/tags/";
constexpr std::string_view kAgentsPrefix = "refs/agents/";

std::string prefixed(std::string_view prefix, std::string_view name) {
  return std::string(prefix).append(name);
}

// Looks at the directory entry itself without following a symbolic link, so a dangling link counts
// as present. A failed query reads as absent instead of throwing.
bool exists_at(const std::string& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// Follows symbolic links, unlike exists_at: a directory, a dangling link or a failed query gives
// false.
bool is_regular_file_at(const std::string& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// Stored text is decoded strictly: a byte sequence that is not UTF-8 is damage, and
// replacing it would hide that.
void require_utf8(std::string_view bytes, std::string_view what) {
  bool ascii = std::all_of(bytes.begin(), bytes.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return;
  std::string decoded = common::decode_utf8_replace(bytes);
  // Replacement alters only ill-formed sequences, so equality proves the input valid. Text that
  // properly holds U+FFFD passes too.
  if (decoded == bytes) return;
  // The four-iterator form stops at the shorter text, which matters because a replacement can
  // change the length. For the bytes 61 62 FF the two part at index 2, and that offset goes into
  // the error.
  auto mismatch = std::mismatch(bytes.begin(), bytes.end(), decoded.begin(), decoded.end());
  throw common::JsonError(std::string(what) + " is not valid UTF-8",
                          static_cast<std::size_t>(mismatch.first - bytes.begin()));
}

std::string read_text(const std::string& path, std::string_view what) {
  std::string bytes = common::read_file(path);
  require_utf8(bytes, what);
  return bytes;
}

// A failed query gives false, so store_record overwrites an existing file only when its size was
// really read as zero.
bool is_empty_file_at(const std::string& path) {
  std::error_code error;
  return fs::is_regular_file(path, error) && fs::file_size(path, error) == 0 && !error;
}

}  // namespace

// Object files written since the last reference write; they are synced together just
// before the next reference or HEAD is written.
struct Dravel::UnsyncedObjects {
  // Guards paths. Copies of a store share this struct through unsynced_, so they fill and drain
  // one list under one mutex.
  std::mutex mutex;
  std::vector<fs::path> paths;
};

void Dravel::write_compressed(const std::string& path, std::string_view canonical_text) const {
  common::create_directories(fs::path(path).parent_path());
  common::write_file_atomic(temp_, path, common::zlib_compress(canonical_text),
                            common::Durability::kDeferred);
  // Listed only after the write returned, so a write that throws leaves no path behind for
  // sync_objects to trip over. The lock covers just the list, which lets threads write objects
  // side by side.
  std::lock_guard<std::mutex> lock(unsynced_->mutex);
  unsynced_->paths.emplace_back(path);
}

void Dravel::sync_objects() const {
  // Held through the whole sync, so no path can be added between the sync and the clear and then
  // be dropped unsynced.
  std::lock_guard<std::mutex> lock(unsynced_->mutex);
  common::sync_files(unsynced_->paths);
  // Not reached when sync_files throws: the list stays whole and the next reference write tries
  // the same files again.
  unsynced_->paths.clear();
}

namespace {}  // namespace

// Upper-case digits are refused too, which gives an identity one spelling and so one file path.
bool is_well_formed_identity(std::string_view sha) {
  return sha.size() == 64 && std::all_of(sha.begin(), sha.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool is_valid_ref_path(std::string_view ref_path) {
  if (ref_path.empty() || ref_path.front() == '/') return false;
  if (ref_path.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t end = ref_path.find('/', start);
    // For the last segment end is npos, and substr clips the oversized count to the end of the
    // text. "refs/heads/" yields "refs", "heads" and an empty third segment, so a reference with
    // an empty name is refused.
    std::string_view segment = ref_path.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// Members are initialised in the order the class declares them, so root_path_ and refs_path_ must
// stay declared ahead of the paths built from them.
Dravel::Dravel(std::string_view root_path)
    : root_path_(common::abspath(root_path)),
      objects_path_(root_path_ + "/objects"),
      refs_path_(root_path_ + "/refs"),
      heads_path_(refs_path_ + "/heads"),
      tags_path_(refs_path_ + "/tags"),
      agents_path_(refs_path_ + "/agents"),
      temp_(root_path_, {"HEAD"}),
      unsynced_(std::make_shared<UnsyncedObjects>()) {
  ensure_dirs();
  std::string head = root_path_ + "/HEAD";
  // The named branch has no file yet: until refs/heads/main is written, get_head follows this text
  // to a missing file and returns nothing.
  if (!exists_at(head)) common::write_file_atomic(temp_, head, kInitialHead);
}

void Dravel::ensure_dirs() const {
  // refs_path_ needs no entry of its own, being the parent of the last three.
  for (const std::string* directory : {&objects_path_, &heads_path_, &tags_path_, &agents_path_}) {
    common::create_directories(*directory);
  }
}

// ---- Objects ----

std::string Dravel::object_path(std::string_view sha) const {
  std::string path = objects_path_;
  // The text is not checked here. The min keeps substr from throwing std::out_of_range when it is
  // shorter than two characters.
  path.append("/")
      .append(sha.substr(0, 2))
      .append("/")
      .append(sha.substr(std::min<std::size_t>(2, sha.size())));
  return path;
}

std::string Dravel::write_object(const Json& obj_data, const std::string& sha) const {
  if (!is_well_formed_identity(sha)) {
    throw common::ValueError("malformed object identity: '" + sha + "'");
  }
  // Unlike store_record, this replaces a file that is already there.
  write_compressed(object_path(sha), canonical_json(obj_data));
  return sha;
}

std::optional<Json> Dravel::read_object(std::string_view sha) const {
  if (!is_well_formed_identity(sha)) return std::nullopt;
  std::string path = object_path(sha);
  if (!exists_at(path)) return std::nullopt;
  std::string text = common::zlib_decompress(common::read_file(path));
  require_utf8(text, "object " + std::string(sha));
  Json data = common::loads(text);
  if (!data.is_object()) {
    throw common::TypeError("object " + std::string(sha) + " holds " + data.type_name() +
                            ", not a record map");
  }
  return data;
}

bool Dravel::object_exists(std::string_view sha) const {
  return is_well_formed_identity(sha) && exists_at(object_path(sha));
}

// The text is built once, then hashed and written, so the file holds exactly the bytes its
// identity was taken from.
std::string Dravel::store_record(const Json& map_form) const {
  std::string text = canonical_json(map_form);
  std::string sha = common::sha256_hex(text);
  // An empty file is what a crash can leave of an object whose sync was pending; it
  // can never be a valid object, so it is written again.
  std::string path = object_path(sha);
  if (!object_exists(sha) || is_empty_file_at(path)) write_compressed(path, text);
  return sha;
}

std::string Dravel::store_blob(const MemoryBlob& blob) const {
  return store_record(blob.to_dict());
}

std::string Dravel::store_tree(const CognitiveTree& tree) const {
  return store_record(tree.to_dict());
}

std::string Dravel::store_commit(const MemoryCommit& commit) const {
  return store_record(commit.to_dict());
}

// A record of another kind counts as absent: get_blob on a commit's identity gives nothing instead
// of an error. The string check comes before get_ref, which needs a string.
std::optional<Json> Dravel::read_typed(std::string_view sha, ObjectType type) const {
  std::optional<Json> data = read_object(sha);
  if (!data || data->empty()) return std::nullopt;
  auto found = data->find("type");
  if (found == data->end() || !found->is_string() ||
      found->get_ref<const std::string&>() != object_type_value(type)) {
    return std::nullopt;
  }
  return data;
}

std::optional<MemoryBlob> Dravel::get_blob(std::string_view sha) const {
  std::optional<Json> data = read_typed(sha, ObjectType::BLOB);
  if (!data) return std::nullopt;
  return MemoryBlob::from_dict(*data);
}

std::optional<CognitiveTree> Dravel::get_tree(std::string_view sha) const {
  std::optional<Json> data = read_typed(sha, ObjectType::TREE);
  if (!data) return std::nullopt;
  return CognitiveTree::from_dict(*data);
}

std::optional<MemoryCommit> Dravel::get_commit(std::string_view sha) const {
  std::optional<Json> data = read_typed(sha, ObjectType::COMMIT);
  if (!data) return std::nullopt;
  return MemoryCommit::from_dict(*data);
}

// ---- References ----

std::optional<std::string> Dravel::get_head() const {
  // In a new store the text strips to "ref: refs/heads/main"; the five-character prefix is cut and
  // "refs/heads/main" is resolved. Text without the prefix is returned with no check of its form.
  std::string head = common::strip(read_text(root_path_ + "/HEAD", "HEAD"));
  if (head.starts_with(kSymbolicPrefix)) return resolve_ref(head.substr(kSymbolicPrefix.size()));
  return head;
}

// The caller must keep the result in a named variable, since a discarded one would release the
// lock at once.
common::FileLock Dravel::lock_references() const {
  return common::FileLock(common::root_lock_file(root_path_),
                          {heads_path_, tags_path_, agents_path_, root_path_ + "/HEAD"});
}

void Dravel::set_head(std::string_view ref_or_sha, bool symbolic) const {
  std::string content = symbolic ? std::string(kSymbolicPrefix) : std::string();
  content.append(ref_or_sha).append("\n");
  common::FileLock lock = lock_references();
  sync_objects();
  common::write_file_atomic(temp_, root_path_ + "/HEAD", content);
}

std::optional<std::string> Dravel::resolve_ref(std::string_view ref_path) const {
  if (!is_valid_ref_path(ref_path)) return std::nullopt;
  std::string path = root_path_ + "/" + std::string(ref_path);
  // A valid path can still name a directory: once agent "team/a1" is stored, "refs/agents/team" is
  // one and gives nothing.
  if (!is_regular_file_at(path)) return std::nullopt;
  return common::strip(read_text(path, "reference " + std::string(ref_path)));
}

void Dravel::update_ref(std::string_view ref_path, std::string_view sha) const {
  if (!is_valid_ref_path(ref_path)) {
    throw common::ValueError("invalid reference path: '" + std::string(ref_path) + "'");
  }
  std::string path = root_path_ + "/" + std::string(ref_path);
  common::create_directories(fs::path(path).parent_path());
  // May already be held by this thread, as when a commit moves an agent's head; the lock being
  // re-entrant makes that work.
  common::FileLock lock = lock_references();
  // Must come before the write. If the sync throws, the reference keeps its old value.
  sync_objects();
  common::write_file_atomic(temp_, path, sha);
}

std::optional<std::string> Dravel::get_branch(std::string_view name) const {
  return resolve_ref(prefixed(kHeadsPrefix, name));
}
void Dravel::set_branch(std::string_view name, std::string_view sha) const {
  update_ref(prefixed(kHeadsPrefix, name), sha);
}
std::optional<std::string> Dravel::get_tag(std::string_view name) const {
  return resolve_ref(prefixed(kTagsPrefix, name));
}
// Uses the same replacing write as a branch, so an existing tag moves to the new sha.
void Dravel::create_tag(std::string_view name, std::string_view sha) const {
  update_ref(prefixed(kTagsPrefix, name), sha);
}
std::optional<std::string> Dravel::get_agent_head(std::string_view agent_id) const {
  return resolve_ref(prefixed(kAgentsPrefix, agent_id));
}
void Dravel::set_agent_head(std::string_view agent_id, std::string_view sha) const {
  update_ref(prefixed(kAgentsPrefix, agent_id), sha);
}

// directory and prefix must mean the same place, because names are listed from the one and read
// through the other.
Json Dravel::list_refs(const std::string& directory, std::string_view prefix) const {
  Json refs = Json::object();
  std::error_code error;
  if (!fs::is_directory(directory, error)) return refs;
  for (const std::string& name : common::list_directory(directory)) {
    if (!is_regular_file_at(directory + "/" + name)) continue;
    std::optional<std::string> content = resolve_ref(prefixed(prefix, name));
    // No lock is held, so a file can vanish after it was listed; the content is then missing and
    // the name is left out.
    if (content && !content->empty()) refs[name] = *content;
  }
  return refs;
}

Json Dravel::list_branches() const { return list_refs(heads_path_, kHeadsPrefix); }
Json Dravel::list_tags() const { return list_refs(tags_path_, kTagsPrefix); }
Json Dravel::list_agent_refs() const { return list_refs(agents_path_, kAgentsPrefix); }

}  // namespace vexil
