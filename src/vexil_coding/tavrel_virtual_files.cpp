// File contexts written and removed by id, for the coding folder view.
#include <cstdint>

#include "common/clock.h"
#include "common/files.h"
#include "common/hash.h"
#include "common/text.h"
#include "platform/coding_models.h"
#include "vexil_coding/tavrel.h"
#include "vexil_coding/tavrel_internal.h"

namespace vexil_coding {

using common::Json;
using namespace tavrel_internal;

// Adds or replaces one file context in an agent's list, and removes contexts by id. Storing builds
// the whole record first, then under the agent's write lock reads the list, looks for an entry
// with the same path key, and overwrites it or appends. Deleting holds the same lock while it
// collects matching positions and path keys. Both end a change with one commit that also carries
// what release_paths returns for the touched paths, so list and symbols change together.
Json CodingContextStore::store_file_context(std::string_view agent_id, std::string_view file_path,
                                            std::string_view content, std::string_view language,
                                            std::string_view session_id, const Json &keywords,
                                            std::string_view content_summary) {
  require_agent_id(agent_id);
  require_list(keywords, "keywords");
  const std::string path_key = source_path_key(file_path);
  const std::string now = common::now_iso();

  Json context = Json::object();
  context["file_path"] = path_key;
  context["file_name"] = std::string(common::base_name(file_path));
  context["content"] = content;
  context["language"] = language;
  context["agent_id"] = agent_id;
  context["session_id"] = session_id;
  context["keywords"] = keywords;
  context["content_summary"] = content_summary;
  context["line_count"] = common::splitlines(content).size();
  context["size_bytes"] = content.size();
  // Counts code points where size_bytes counts bytes: an "é" in UTF-8 adds two there and one here.
  // The cast drops the fraction.
  context["token_estimate"] = static_cast<std::int64_t>(
      static_cast<double>(common::code_point_length(content)) * platform::TOKENS_PER_CHAR_RATIO);
  context["content_hash"] = common::sha256_hex(content);
  context["last_accessed_at"] = now;
  context["file_modified_at"] = now;
  context["chunks"] = Json::array();

  // Held from the read to the commit, so the position found below still fits the list that is
  // written.
  WriteLock lock(*this, agent_id, true);
  AgentFile file = read_agent_file(agent_id, kFileContexts);
  const Json &contexts = file.snapshot->value();
  std::optional<std::size_t> replaced;
  for (std::size_t i = 0; i < contexts.size(); ++i) {
    if (record_path_key(contexts[i]) == path_key) {
      replaced = i;
      // The first entry with this path key is the one replaced; a later duplicate would stay.
      break;
    }
  }
  // A replaced context keeps its identity, so paths listed before stay valid.
  if (replaced && get_or(contexts[*replaced], "id", nullptr).is_string()) {
    context["id"] = get_or(contexts[*replaced], "id", nullptr);
    context["created_at"] = get_or(contexts[*replaced], "created_at", now);
  } else {
    // Also reached when the matching entry has no string id. It then gets a new id and creation
    // time but is still overwritten in place.
    context["id"] = ids_.record_id();
    context["created_at"] = now;
  }
  // Starts again at 1 on a replacement too; only id and created_at carry over.
  context["access_count"] = 1;
  Json result = Json::object();
  // Copied out before the record is moved into the list below.
  result["context_id"] = context["id"];
  result["file_path"] = path_key;
  if (replaced) {
    edit(file).item(*replaced) = std::move(context);
  } else {
    edit(file).push_back(std::move(context));
  }
  // The stored text has no skeleton, so whatever symbols the path had are gone.
  commit_agent_file(file, agent_id, release_paths(agent_id, {path_key}));
  return result;
}

Json CodingContextStore::delete_context(std::string_view agent_id, std::string_view context_id) {
  WriteLock lock(*this, agent_id, true);
  AgentFile file = read_agent_file(agent_id, kFileContexts);
  const Json &contexts = file.snapshot->value();
  std::vector<std::size_t> removed;
  std::vector<std::string> removed_keys;
  for (std::size_t i = 0; i < contexts.size(); ++i) {
    const Json id = get_or(contexts[i], "id", nullptr);
    if (id.is_string() && id.get_ref<const std::string &>() == context_id) {
      removed.push_back(i);
      // The keys must be taken before the erase, while the positions still point at these entries.
      removed_keys.push_back(record_path_key(contexts[i]));
    }
  }
  // With no match nothing is committed, and the answer is a deleted_count of 0.
  if (!removed.empty()) {
    erase_positions(edit(file), removed);
    commit_agent_file(file, agent_id, release_paths(agent_id, removed_keys));
  }
  Json result = Json::object();
  result["deleted_count"] = removed_keys.size();
  return result;
}

}  // namespace vexil_coding
