// The context manager's operations by name, each taking a JSON map of arguments.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/arguments.h"
#include "common/numbers.h"
#include "vexil/corrig.h"

namespace vexil {

using common::Json;

namespace {

// The arguments of one call, read by parameter name. Every read checks the kind, so a
// handler that reads all its arguments before it calls the operation refuses a wrong
// kind before anything is done.
class Arguments {
 public:
  Arguments(std::string_view operation, const Json& map) : operation_(operation), map_(map) {}

  // A required argument of any kind.
  const Json& value(const char* name) const {
    const Json* found = find(name);
    if (found == nullptr) {
      throw common::TypeError(operation_ + "() missing required argument '" + name + "'");
    }
    return *found;
  }
  // An optional argument of any kind; `fallback` when absent.
  Json value(const char* name, Json fallback) const {
    const Json* found = find(name);
    return found == nullptr ? std::move(fallback) : *found;
  }

  std::string text(const char* name) const { return checked_text(value(name), name); }
  std::string text(const char* name, std::string_view fallback) const {
    const Json* found = find(name);
    return found == nullptr ? std::string(fallback) : checked_text(*found, name);
  }
  // Absent or null: nothing.
  std::optional<std::string> optional_text(const char* name) const {
    const Json* found = find(name);
    if (found == nullptr || found->is_null()) return std::nullopt;
    return checked_text(*found, name);
  }
  std::int64_t integer(const char* name, std::int64_t fallback) const {
    const Json* found = find(name);
    return found == nullptr ? fallback : common::to_integer(*found, name);
  }
  bool boolean(const char* name, bool fallback) const {
    const Json* found = find(name);
    return found == nullptr ? fallback : common::truthy(*found);
  }

 private:
  const Json* find(const char* name) const {
    auto found = map_.find(name);
    return found == map_.end() ? nullptr : &*found;
  }
  static std::string checked_text(const Json& value, const char* name) {
    common::require_text(value, name);
    return value.get<std::string>();
  }

  std::string operation_;
  const Json& map_;
};

std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

struct Operation {
  std::string_view name;
  std::vector<std::string_view> parameters;
  Json (*run)(Corrig&, const Arguments&);
};

// In the order of the header. Each handler reads every argument into a local before
// it calls the operation.
const std::vector<Operation>& operations() {
  static const std::vector<Operation> table = {
      {"session_start",
       {"agent_id", "auto_pull_context"},
       [](Corrig& c, const Arguments& a) {
         const std::string agent_id = a.text("agent_id");
         const bool pull = a.boolean("auto_pull_context", true);
         return c.session_start(agent_id, pull);
       }},
      {"session_end",
       {"agent_id", "conversation_summary", "key_points"},
       [](Corrig& c, const Arguments& a) {
         const std::string agent_id = a.text("agent_id");
         const std::optional<std::string> summary = a.optional_text("conversation_summary");
         const Json key_points = a.value("key_points", nullptr);
         return c.session_end(agent_id, view(summary), key_points);
       }},
      {"conversation_checkpoint",
       {"agent_id", "conversation_summary", "key_points"},
       [](Corrig& c, const Arguments& a) {
         const std::string agent_id = a.text("agent_id");
         const std::string summary = a.text("conversation_summary");
         const Json key_points = a.value("key_points", nullptr);
         return c.conversation_checkpoint(agent_id, summary, key_points);
       }},
      {"add_memory",
       {"agent_id", "memories"},
       [](Corrig& c, const Arguments& a) {
         const std::string agent_id = a.text("agent_id");
         const Json& memories = a.value("memories");
         return c.add_memory(agent_id, memories);
       }},
      {"search_memory",
       {"agent_id", "query", "top_k", "enable_reflection"},
       [](Corrig& c, const Arguments& a) {
         const std::string agent_id = a.text("agent_id");
         const std::string query = a.text("query");
         const std::int64_t top_k = a.integer("top_k", 5);
         const bool reflection = a.boolean("enable_reflection", false);
         return c.search_memory(agent_id, query, top_k, reflection);
       }},
      {"get_context_answer",
       {"agent_id", "question"},
       [](Corrig& c, const Arguments& a) {
         const std::string agent_id = a.text("agent_id");
         const std::string question = a.text("question");
         return c.get_context_answer(agent_id, question);
       }},
      {"list_memories",
       {"agent_id", "limit", "offset", "filter_topic", "filter_person"},
       [](Corrig& c, const Arguments& a) {
         const std::string agent_id = a.text("agent_id");
         const std::int64_t limit = a.integer("limit", 50);
         const std::int64_t offset = a.integer("offset", 0);
         const std::optional<std::string> topic = a.optional_text("filter_topic");
         const std::optional<std::string> person = a.optional_text("filter_person");
         return c.list_memories(agent_id, limit, offset, view(topic), view(person));
       }},
      {"memory_summary",
       {"agent_id", "focus_topic", "summary_length"},
       [](Corrig& c, const Arguments& a) {
         const std::string agent_id = a.text("agent_id");
         const std::optional<std::string> focus = a.optional_text("focus_topic");
         const std::string length = a.text("summary_length", "medium");
         return c.memory_summary(agent_id, view(focus), length);
       }},
      {"auto_remember",
       {"agent_id", "user_message"},
       [](Corrig& c, const Arguments& a) {
         const std::string agent_id = a.text("agent_id");
         const std::string message = a.text("user_message");
         return c.auto_remember(agent_id, message);
       }},
      {"should_remember",
       {"message"},
       [](Corrig&, const Arguments& a) { return Corrig::should_remember(a.text("message")); }},
      {"pre_response_check",
       {"user_message", "intended_response_topic"},
       [](Corrig&, const Arguments& a) {
         const std::string message = a.text("user_message");
         const std::string topic = a.text("intended_response_topic");
         return Corrig::pre_response_check(message, topic);
       }},
      {"am_i_missing_something",
       {"about_to_say", "agent_id"},
       [](Corrig& c, const Arguments& a) {
         const std::string about_to_say = a.text("about_to_say");
         const std::optional<std::string> agent_id = a.optional_text("agent_id");
         return c.am_i_missing_something(about_to_say, view(agent_id));
       }},
      {"get_agent_stats",
       {"agent_id"},
       [](Corrig& c, const Arguments& a) { return c.get_agent_stats(a.text("agent_id")); }},
      {"get_memory_hints",
       {"agent_id"},
       [](Corrig& c, const Arguments& a) { return c.get_memory_hints(a.text("agent_id")); }},
      {"what_do_i_know",
       {"agent_id"},
       [](Corrig& c, const Arguments& a) { return c.what_do_i_know(a.text("agent_id")); }},
      {"list_dir",
       {"agent_id", "path"},
       [](Corrig& c, const Arguments& a) {
         const std::string agent_id = a.text("agent_id");
         const std::string path = a.text("path", "");
         return c.list_dir(agent_id, path);
       }},
      {"read_file",
       {"agent_id", "path"},
       [](Corrig& c, const Arguments& a) {
         const std::string agent_id = a.text("agent_id");
         const std::string path = a.text("path");
         return c.read_file(agent_id, path);
       }},
      {"get_folder_stats",
       {"agent_id"},
       [](Corrig& c, const Arguments& a) { return c.get_folder_stats(a.text("agent_id")); }},
      {"export_memories",
       {"agent_id"},
       [](Corrig& c, const Arguments& a) { return c.export_memories(a.text("agent_id")); }},
      {"import_memories",
       {"agent_id", "export_data", "merge_mode"},
       [](Corrig& c, const Arguments& a) {
         const std::string agent_id = a.text("agent_id");
         const Json& export_data = a.value("export_data");
         const std::string merge_mode = a.text("merge_mode", "append");
         return c.import_memories(agent_id, export_data, merge_mode);
       }},
  };
  return table;
}

}  // namespace

Json Corrig::call(std::string_view name, const Json& arguments) {
  const auto& table = operations();
  auto operation =
      std::find_if(table.begin(), table.end(), [&](const Operation& o) { return o.name == name; });
  if (operation == table.end()) {
    throw common::KeyError("Unknown operation: " + std::string(name));
  }
  common::require_map(arguments, "arguments");
  for (const auto& item : arguments.items()) {
    const std::vector<std::string_view>& parameters = operation->parameters;
    if (std::find(parameters.begin(), parameters.end(), item.key()) == parameters.end()) {
      throw common::TypeError(std::string(name) + "() got an unexpected keyword argument '" +
                              item.key() + "'");
    }
  }
  return operation->run(*this, Arguments(name, arguments));
}

std::vector<std::string> Corrig::operation_names() {
  std::vector<std::string> names;
  for (const Operation& operation : operations()) names.emplace_back(operation.name);
  return names;
}

}  // namespace vexil
