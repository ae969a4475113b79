// The records the object store keeps, and the rule that names them.
//
// Three kinds are stored: a blob (one memory's text and attributes), a tree (an
// ordered list of references to blobs) and a commit (a tree with message, author,
// agent, parents, time and counts). Each stored record is identified by the SHA-256,
// in lower-case hexadecimal, of the canonical text of its map form:
//
//   json.dumps(map_form, sort_keys=True) of Python, on one line, keys sorted at every
//   level, separators ", " and ": ", every non-ASCII character as "\uXXXX" (astral
//   characters as surrogate pairs), floats in shortest round-trip form ("1.0",
//   "1e-05"), NaN and the infinities bare. The empty tree is the 31 bytes
//   {"entries": [], "type": "tree"}.
//
// Identities are stored (object file names, tree entries, parents, references), so
// this text must not change by a byte.
//
// Fields hold common::Json values. A record made by the caller holds the documented
// kinds (texts, a float importance, lists of texts, maps); a record read back from a
// stored map keeps every value exactly as stored, also one of an unexpected kind (a
// number as content, null anywhere), and writes it back unchanged, so the identity of
// a re-stored record never drifts. Code that needs a field as a typed value reads it
// through text_field() or number_field(), which throw common::TypeError instead of
// guessing.
#ifndef VEXIL_VEXIL_DRAVEL_OBJECTS_H_
#define VEXIL_VEXIL_DRAVEL_OBJECTS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace vexil {

// The kind of a stored object, as the map form carries it under "type".
enum class ObjectType { BLOB, TREE, COMMIT };

// "blob", "tree" or "commit".
std::string_view object_type_value(ObjectType type);

// The canonical text of a map form (see above). ASCII only.
std::string canonical_json(const common::Json& map_form);

// The identity of a map form: SHA-256 of its canonical text, 64 lower-case hex digits.
std::string object_identity(const common::Json& map_form);

// The text a field holds; common::TypeError naming `field` when it holds another kind.
const std::string& text_field(const common::Json& value, std::string_view field);
// The number a field holds (integer or float); common::TypeError naming `field` otherwise.
double number_field(const common::Json& value, std::string_view field);

// One memory's content. Fields are set by name, e.g.
//   MemoryBlob{.content = "text", .memory_type = "semantic", .importance = 0.8}
// `content` is required: a blob made without it holds null content.
struct MemoryBlob {
  common::Json content;
  common::Json memory_type = "episodic";
  common::Json importance = 0.5;
  common::Json tags = common::Json::array();
  common::Json keywords = common::Json::array();
  common::Json persons = common::Json::array();
  common::Json metadata = common::Json::object();
  // The local time at which the record is made, as datetime.isoformat() writes it.
  common::Json created_at = common::now_iso();

  // Keys "type" ("blob"), "content", "memory_type", "importance", "tags", "keywords",
  // "persons", "metadata", "created_at".
  common::Json to_dict() const;
  // Reads the keys above except "type"; an absent key takes the field's default (the
  // time of the read for "created_at"), a present one its stored value, null included.
  // common::ValueError when `data` is not a map; common::KeyError without "content".
  static MemoryBlob from_dict(const common::Json& data);
  // Computed from the current fields on every call.
  std::string sha() const;
};

// A tree's reference to one blob. It has no identity of its own. The DAG fills it as
// mode = the blob's memory type, sha = the blob's identity, path = memory type + "/" +
// the first 12 digits of the identity, name = the first 30 characters of the content
// with line feeds as blanks.
struct TreeEntry {
  common::Json mode;
  common::Json sha;
  common::Json path;
  common::Json name;

  // Keys "mode", "sha", "path", "name"; there is no "type".
  common::Json to_dict() const;
};

// A snapshot of an agent's memories. The order of entries is kept and counts for the
// identity; entries are never merged, replaced or removed.
struct CognitiveTree {
  std::vector<TreeEntry> entries;

  // Keys "type" ("tree"), "entries" (each entry's map form, in order).
  common::Json to_dict() const;
  // Reads "entries" (absent: none). Each element must be a map of exactly "mode",
  // "sha", "path" and "name": common::ValueError, naming the key, for a missing or an
  // extra one, and for a value of "entries" or an element that is not a list or map.
  // common::ValueError when `data` is not a map.
  static CognitiveTree from_dict(const common::Json& data);
  std::string sha() const;

  // Appends, even when an equal entry is present.
  void add_entry(TreeEntry entry);
  // The first entry whose path is exactly `path`, or nothing.
  std::optional<TreeEntry> get_entry(std::string_view path) const;
};

// A commit of a tree on an agent's line. `tree_sha`, `message`, `author` and
// `agent_id` are required.
struct MemoryCommit {
  common::Json tree_sha;
  common::Json message;
  common::Json author;
  common::Json agent_id;
  common::Json parents = common::Json::array();
  common::Json timestamp = common::now_iso();
  // Counts; the DAG writes "added" and "total".
  common::Json stats = common::Json::object();

  // Keys "type" ("commit"), "tree" (tree_sha), "parents", "author", "agent_id",
  // "message", "timestamp", "stats".
  common::Json to_dict() const;
  // "tree" and "message" are required (common::KeyError); "author" and "agent_id"
  // default to "system", "timestamp" to the time of the read. Other keys as for blobs.
  static MemoryCommit from_dict(const common::Json& data);
  std::string sha() const;
};

}  // namespace vexil

#endif  // VEXIL_VEXIL_DRAVEL_OBJECTS_H_
