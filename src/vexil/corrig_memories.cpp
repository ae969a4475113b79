// The context manager's memory operations: storing, searching, context answers,
// paging and summaries.
#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "common/arguments.h"
#include "common/text.h"
#include "vexil/corrig.h"

namespace vexil {

using common::Json;

namespace {

constexpr std::int64_t kContextHits = 10;
constexpr std::int64_t kSummarised = 100;
constexpr std::size_t kItemsPerTopic = 3;
constexpr long kPreviewLength = 100;

// A value read as text for display and filters: texts as they are, null as "",
// anything else in its Python text form.
std::string as_text(const Json* value) {
  if (value == nullptr || value->is_null()) return "";
  if (value->is_string()) return value->get<std::string>();
  return common::display_text(*value);
}

const Json* member(const Json& record, const char* key) {
  auto found = record.find(key);
  return found == record.end() ? nullptr : &*found;
}

// The restatement when it is present and not empty, else the content ("" when missing).
std::string memory_text(const Json& record) {
  std::string restatement = as_text(member(record, "lossless_restatement"));
  return restatement.empty() ? as_text(member(record, "content")) : restatement;
}

// The value of `key` in a memory input, or `fallback` when the key is missing.
Json input_value(const Json& input, const char* key, Json fallback) {
  auto found = input.find(key);
  return found == input.end() ? std::move(fallback) : *found;
}

bool contains_ignoring_case(std::string_view text, std::string_view part) {
  return common::contains(common::lower(text), common::lower(part));
}

}  // namespace

Json Corrig::add_memory(std::string_view agent_id, const Json& memories) {
  common::require_list(memories, "memories");
  Json ids = Json::array();
  for (std::size_t i = 0; i < memories.size(); ++i) {
    const Json& input = memories[i];
    common::require_map(input, "memories[" + std::to_string(i) + "]");
    const Json restatement = input_value(input, "lossless_restatement", "");
    const Json memory_type = input_value(input, "memory_type", "semantic");
    MemoryOptions options;
    options.keywords = input_value(input, "keywords", Json::array());
    options.persons = input_value(input, "persons", Json::array());
    options.entities = input_value(input, "entities", Json::array());
    const Json topic = input_value(input, "topic", "");
    const Json importance = input_value(input, "importance", 0.5);
    options.metadata = input_value(input, "metadata", Json::object());

    // The store's parameter names: the restatement is checked as the memory's content.
    common::require_text(restatement, "content");
    common::require_text(memory_type, "memory_type");
    common::require_list_or_null(options.keywords, "keywords");
    common::require_list_or_null(options.persons, "persons");
    common::require_list_or_null(options.entities, "entities");
    common::require_text_or_null(topic, "topic");
    if (!importance.is_number()) common::refuse("importance", "float", importance);
    common::require_map_or_null(options.metadata, "metadata");

    const std::string& text = restatement.get_ref<const std::string&>();
    options.memory_type = memory_type.get<std::string>();
    options.lossless_restatement = text;
    if (topic.is_string()) options.topic = topic.get<std::string>();
    options.importance = importance.get<double>();
    ids.push_back(store_.add_memory(agent_id, text, options));
  }
  const std::size_t count = ids.size();
  Json reply = Json::object();
  reply["status"] = "OK";
  reply["entry_ids"] = std::move(ids);
  reply["count"] = count;
  return reply;
}

Json Corrig::search_memory(std::string_view agent_id, std::string_view query, std::int64_t top_k,
                           bool /*enable_reflection*/) {
  common::require_not_negative(top_k, "top_k");
  Json results = store_.search_memory(agent_id, query, top_k);
  note_query(agent_id, query);
  const std::size_t count = results.size();
  Json reply = Json::object();
  reply["status"] = "OK";
  reply["results"] = std::move(results);
  reply["count"] = count;
  reply["query"] = query;
  return reply;
}

Json Corrig::get_context_answer(std::string_view agent_id, std::string_view question) {
  const Json hits = store_.search_memory(agent_id, question, kContextHits);
  Json context = Json::array();
  Json sources = Json::array();
  for (const Json& hit : hits) {
    std::string text = memory_text(hit);
    if (!text.empty()) context.push_back(std::move(text));
    const Json* id = member(hit, "id");
    Json source = Json::object();
    source["id"] = id == nullptr ? Json() : *id;
    source["content"] = common::slice(as_text(member(hit, "content")), 0, kPreviewLength);
    sources.push_back(std::move(source));
  }
  Json reply = Json::object();
  reply["status"] = "OK";
  reply["context"] = std::move(context);
  reply["sources"] = std::move(sources);
  reply["source_count"] = hits.size();
  return reply;
}

Json Corrig::list_memories(std::string_view agent_id, std::int64_t limit, std::int64_t offset,
                           std::optional<std::string_view> filter_topic,
                           std::optional<std::string_view> filter_person) {
  common::require_not_negative(limit, "limit");
  common::require_not_negative(offset, "offset");
  // All of the agent's memories, so that paging and "total" reach the oldest one.
  Json memories =
      store_.list_memories(agent_id, std::nullopt, std::numeric_limits<std::int64_t>::max(), 0);
  std::vector<Json*> kept;
  for (Json& memory : memories) {
    if (filter_topic && !filter_topic->empty() &&
        !contains_ignoring_case(as_text(member(memory, "topic")), *filter_topic)) {
      continue;
    }
    if (filter_person && !filter_person->empty()) {
      const Json* persons = member(memory, "persons");
      const std::string rendered = persons == nullptr ? "[]" : common::display_text(*persons);
      if (!contains_ignoring_case(rendered, *filter_person)) continue;
    }
    kept.push_back(&memory);
  }
  Json page = Json::array();
  const auto total = static_cast<std::int64_t>(kept.size());
  for (std::int64_t i = offset; i < total && i - offset < limit; ++i) {
    page.push_back(std::move(*kept[static_cast<std::size_t>(i)]));
  }
  Json reply = Json::object();
  reply["status"] = "OK";
  reply["memories"] = std::move(page);
  reply["total"] = total;
  reply["offset"] = offset;
  reply["limit"] = limit;
  return reply;
}

Json Corrig::memory_summary(std::string_view agent_id, std::optional<std::string_view> focus_topic,
                            std::string_view summary_length) {
  const Json memories = store_.list_memories(agent_id, std::nullopt, kSummarised, 0);
  struct TopicGroup {
    Json topic;
    std::vector<std::string> texts;
  };
  std::vector<TopicGroup> groups;
  std::size_t kept = 0;
  for (const Json& memory : memories) {
    if (focus_topic && !focus_topic->empty() &&
        !contains_ignoring_case(common::display_text(memory), *focus_topic)) {
      continue;
    }
    ++kept;
    const Json* topic = member(memory, "topic");
    const Json key = topic == nullptr ? Json("general") : *topic;
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const TopicGroup& g) { return g.topic == key; });
    if (group == groups.end()) group = groups.insert(groups.end(), TopicGroup{key, {}});
    group->texts.push_back(memory_text(memory));
  }

  const bool with_items = summary_length == "medium" || summary_length == "detailed";
  std::vector<std::string> lines;
  Json topics = Json::array();
  for (const TopicGroup& group : groups) {
    lines.push_back("**" + common::display_text(group.topic) +
                    "**: " + std::to_string(group.texts.size()) + " memories");
    if (with_items) {
      for (std::size_t i = 0; i < group.texts.size() && i < kItemsPerTopic; ++i) {
        lines.push_back("  - " + common::slice(group.texts[i], 0, kPreviewLength) + "...");
      }
    }
    topics.push_back(group.topic);
  }
  Json reply = Json::object();
  reply["status"] = "OK";
  reply["summary"] = common::join(lines, "\n");
  reply["topics"] = std::move(topics);
  reply["total_memories"] = kept;
  return reply;
}

}  // namespace vexil
