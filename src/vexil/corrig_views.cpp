// The context manager's memory hints, knowledge overview and pass-throughs to the
// store and the folder view.
#include <algorithm>
#include <string>
#include <utility>

#include "common/arguments.h"
#include "common/numbers.h"
#include "common/text.h"
#include "vexil/corrig.h"

namespace vexil {

using common::Json;

namespace {

constexpr std::int64_t kOverviewMemories = 50;
constexpr std::size_t kRecentContext = 5;
constexpr long kRecentContextLength = 100;

// A count of the statistics map; a missing or non-integer value counts as 0.
std::int64_t count_at(const Json& map, const char* key) {
  auto found = map.find(key);
  return found != map.end() && found->is_number_integer() ? found->get<std::int64_t>() : 0;
}

void add_once(Json& list, const Json& value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

}  // namespace

Json Corrig::get_agent_stats(std::string_view agent_id) { return store_.get_agent_stats(agent_id); }

Json Corrig::get_memory_hints(std::string_view agent_id) {
  Json stats = store_.get_agent_stats(agent_id);
  const Json no_counts = Json::object();
  const Json& memories =
      stats.contains("memories") && stats["memories"].is_object() ? stats["memories"] : no_counts;
  Json suggestions = Json::array();
  if (count_at(memories, "total") == 0) {
    suggestions.push_back("No memories stored yet - start by remembering user preferences");
  }
  if (count_at(memories, "semantic") < count_at(memories, "episodic")) {
    suggestions.push_back("Consider extracting semantic facts from episodic memories");
  }
  if (count_at(stats, "checkpoints") == 0) {
    suggestions.push_back("Create checkpoints to track conversation milestones");
  }
  Json reply = Json::object();
  reply["status"] = "OK";
  reply["suggestions"] = std::move(suggestions);
  reply["stats"] = std::move(stats);
  return reply;
}

Json Corrig::what_do_i_know(std::string_view agent_id) {
  const Json memories = store_.list_memories(agent_id, std::nullopt, kOverviewMemories, 0);
  Json persons = Json::array();
  Json topics = Json::array();
  Json recent = Json::array();
  for (const Json& memory : memories) {
    if (auto found = memory.find("persons"); found != memory.end() && found->is_array()) {
      for (const Json& person : *found) add_once(persons, person);
    }
    if (auto found = memory.find("topic"); found != memory.end() && common::truthy(*found)) {
      add_once(topics, *found);
    }
    if (recent.size() < kRecentContext) {
      // The restatement key wins when present, even when empty.
      auto text = memory.find("lossless_restatement");
      if (text == memory.end()) text = memory.find("content");
      const std::string whole =
          text == memory.end() || text->is_null() ? std::string() : common::display_text(*text);
      recent.push_back(common::slice(whole, 0, kRecentContextLength));
    }
  }
  Json reply = Json::object();
  reply["status"] = "OK";
  reply["total_memories"] = memories.size();
  reply["known_persons"] = std::move(persons);
  reply["topics"] = std::move(topics);
  reply["recent_context"] = std::move(recent);
  return reply;
}

Json Corrig::list_dir(std::string_view agent_id, std::string_view path) {
  Json nodes = fs_.list_dir(agent_id, path);
  const std::size_t count = nodes.size();
  Json reply = Json::object();
  reply["status"] = "OK";
  reply["path"] = path;
  reply["nodes"] = std::move(nodes);
  reply["count"] = count;
  return reply;
}

Json Corrig::read_file(std::string_view agent_id, std::string_view path) {
  std::optional<Json> content = fs_.read_file(agent_id, path);
  Json reply = Json::object();
  if (!content || !content->is_object() || content->empty()) {
    reply["status"] = "ERROR";
    reply["error"] = "File not found";
    return reply;
  }
  reply["status"] = "OK";
  reply["path"] = path;
  for (auto& item : content->items()) reply[item.key()] = std::move(item.value());
  return reply;
}

Json Corrig::get_folder_stats(std::string_view agent_id) { return fs_.get_stats(agent_id); }

Json Corrig::export_memories(std::string_view agent_id) { return store_.export_memories(agent_id); }

Json Corrig::import_memories(std::string_view agent_id, const Json& export_data,
                             std::string_view merge_mode) {
  common::require_map(export_data, "export_data");
  return store_.import_memories(agent_id, export_data, merge_mode);
}

}  // namespace vexil
