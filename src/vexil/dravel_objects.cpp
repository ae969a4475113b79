/*
 * Turns blobs, trees and commits into Json map forms and back, and names each by the SHA-256 of
 * its canonical text. Every sha() goes through to_dict(), canonical_json() and the hash again, so
 * a changed field shows in the next identity. The from_dict() readers check shape only: a map, the
 * required keys, a proper entry list. Field values pass through with their stored kind, and
 * text_field() and number_field() test that kind at the point of use.
 */
#include "vexil/dravel_objects.h"

#include <array>
#include <utility>

#include "common/errors.h"
#include "common/hash.h"

namespace vexil {
namespace {

using common::Json;

// Must match the keys TreeEntry::to_dict() writes; otherwise stored trees would be refused when
// read back.
constexpr std::array<std::string_view, 4> kTreeEntryKeys = {"mode", "sha", "path", "name"};

void require_map(const Json& data) {
  if (!data.is_object()) throw common::ValueError("data must be a record map");
}

// The stored value of `key`, or `fallback` when the key is absent (a null stays null).
Json value_or(const Json& data, const char* key, Json fallback) {
  auto found = data.find(key);
  return found == data.end() ? std::move(fallback) : *found;
}

// A key that holds null counts as present. The reference points into `data` and lives no longer
// than it.
const Json& required(const Json& data, const char* key) {
  auto found = data.find(key);
  if (found == data.end()) throw common::KeyError(std::string("'") + key + "'");
  return *found;
}

// The two loops together demand exactly the four keys. An extra key is refused rather than dropped
// because to_dict() could not write it back, and the tree would then get another identity.
TreeEntry tree_entry_from_dict(const Json& element) {
  if (!element.is_object()) throw common::ValueError("tree entry must be a map");
  for (const auto& [key, value] : element.items()) {
    bool known = false;
    for (std::string_view expected : kTreeEntryKeys) known = known || key == expected;
    if (!known) throw common::ValueError("tree entry has unexpected key '" + key + "'");
  }
  for (std::string_view key : kTreeEntryKeys) {
    if (!element.contains(key)) {
      throw common::ValueError("tree entry lacks key '" + std::string(key) + "'");
    }
  }
  return TreeEntry{.mode = element["mode"],
                   .sha = element["sha"],
                   .path = element["path"],
                   .name = element["name"]};
}

}  // namespace

std::string_view object_type_value(ObjectType type) {
  switch (type) {
    case ObjectType::BLOB:
      return "blob";
    case ObjectType::TREE:
      return "tree";
    case ObjectType::COMMIT:
      return "commit";
  }
  // Reached only by a value outside the enumerators.
  return "";
}

// Sorting makes the identity independent of the order in which to_dict() lists its keys. A change
// to either option would rename stored objects.
std::string canonical_json(const Json& map_form) {
  common::DumpOptions options;
  options.sort_keys = true;
  options.ensure_ascii = true;
  return common::dumps(map_form, options);
}

std::string object_identity(const Json& map_form) {
  return common::sha256_hex(canonical_json(map_form));
}

// The result refers to the text inside `value`, so `value` must outlive it.
const std::string& text_field(const Json& value, std::string_view field) {
  if (!value.is_string()) {
    throw common::TypeError("field '" + std::string(field) + "' holds " + value.type_name() +
                            ", not a text");
  }
  return value.get_ref<const std::string&>();
}

double number_field(const Json& value, std::string_view field) {
  if (!value.is_number()) {
    throw common::TypeError("field '" + std::string(field) + "' holds " + value.type_name() +
                            ", not a number");
  }
  return value.get<double>();
}

Json MemoryBlob::to_dict() const {
  return Json{{"type", std::string(object_type_value(ObjectType::BLOB))},
              {"content", content},
              {"memory_type", memory_type},
              {"importance", importance},
              {"tags", tags},
              {"keywords", keywords},
              {"persons", persons},
              {"metadata", metadata},
              {"created_at", created_at}};
}

// `defaults` exists to take the fallbacks from the struct's own initialisers, which keeps them in
// one place. A map without "created_at" gets the current time, so its identity then depends on
// when it was read.
MemoryBlob MemoryBlob::from_dict(const Json& data) {
  require_map(data);
  MemoryBlob defaults{.content = required(data, "content")};
  return MemoryBlob{.content = defaults.content,
                    .memory_type = value_or(data, "memory_type", defaults.memory_type),
                    .importance = value_or(data, "importance", defaults.importance),
                    .tags = value_or(data, "tags", defaults.tags),
                    .keywords = value_or(data, "keywords", defaults.keywords),
                    .persons = value_or(data, "persons", defaults.persons),
                    .metadata = value_or(data, "metadata", defaults.metadata),
                    .created_at = value_or(data, "created_at", defaults.created_at)};
}

std::string MemoryBlob::sha() const { return object_identity(to_dict()); }

Json TreeEntry::to_dict() const {
  return Json{{"mode", mode}, {"sha", sha}, {"path", path}, {"name", name}};
}

Json CognitiveTree::to_dict() const {
  // Starting from an explicit array makes an empty tree print "entries" as [].
  Json list = Json::array();
  for (const TreeEntry& entry : entries) list.push_back(entry.to_dict());
  return Json{{"type", std::string(object_type_value(ObjectType::TREE))},
              {"entries", std::move(list)}};
}

CognitiveTree CognitiveTree::from_dict(const Json& data) {
  require_map(data);
  CognitiveTree tree;
  auto found = data.find("entries");
  if (found == data.end()) return tree;
  // Only an absent key means an empty tree; a stored null is refused here.
  if (!found->is_array()) throw common::ValueError("tree 'entries' must be a list");
  tree.entries.reserve(found->size());
  for (const Json& element : *found) tree.entries.push_back(tree_entry_from_dict(element));
  return tree;
}

std::string CognitiveTree::sha() const { return object_identity(to_dict()); }

void CognitiveTree::add_entry(TreeEntry entry) { entries.push_back(std::move(entry)); }

std::optional<TreeEntry> CognitiveTree::get_entry(std::string_view path) const {
  for (const TreeEntry& entry : entries) {
    // The kind test comes first because a path read from disk may be no text; such an entry is
    // skipped.
    if (entry.path.is_string() && entry.path.get_ref<const std::string&>() == path) return entry;
  }
  return std::nullopt;
}

Json MemoryCommit::to_dict() const {
  return Json{{"type", std::string(object_type_value(ObjectType::COMMIT))},
              {"tree", tree_sha},
              {"parents", parents},
              {"author", author},
              {"agent_id", agent_id},
              {"message", message},
              {"timestamp", timestamp},
              {"stats", stats}};
}

MemoryCommit MemoryCommit::from_dict(const Json& data) {
  require_map(data);
  // "tree" is looked up first, so a map lacking both keys reports 'tree'.
  const Json& tree = required(data, "tree");
  const Json& message = required(data, "message");
  MemoryCommit defaults;
  return MemoryCommit{.tree_sha = tree,
                      .message = message,
                      .author = value_or(data, "author", "system"),
                      .agent_id = value_or(data, "agent_id", "system"),
                      .parents = value_or(data, "parents", defaults.parents),
                      .timestamp = value_or(data, "timestamp", defaults.timestamp),
                      .stats = value_or(data, "stats", defaults.stats)};
}

std::string MemoryCommit::sha() const { return object_identity(to_dict()); }

}  // namespace vexil
