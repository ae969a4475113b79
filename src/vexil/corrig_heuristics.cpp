// The context manager's remembering heuristics: fixed phrase lists over lower-cased
// message text, matched as plain substrings (no word boundaries, ASCII apostrophes).
#include <algorithm>
#include <string>
#include <vector>

#include "common/text.h"
#include "vexil/corrig.h"

namespace vexil {

using common::Json;

namespace {

using Phrases = std::vector<std::string_view>;

bool any_phrase(std::string_view lowered, const Phrases& phrases) {
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](std::string_view phrase) { return common::contains(lowered, phrase); });
}

struct FactRule {
  Phrases phrases;
  std::string_view topic;
  Phrases keywords;
  std::string_view memory_type;
};

// The trailing blanks of "i'm " and "i am " are part of the phrases.
const FactRule kFactRules[] = {
    {{"my name is", "i'm ", "i am "}, "personal", {"name", "identity"}, "semantic"},
    {{"i prefer", "i like", "i love", "i hate", "i don't like"},
     "preferences",
     {"preference", "like"},
     "semantic"},
    {{"working on", "my project", "building", "developing"},
     "work",
     {"project", "work", "development"},
     "semantic"},
    {{"birthday", "deadline", "meeting", "appointment"},
     "dates",
     {"date", "event", "schedule"},
     "episodic"},
};
const FactRule kConversationFact = {{}, "conversation", {}, "episodic"};
constexpr std::size_t kConversationMinLength = 51;

struct Recommendation {
  Phrases phrases;
  std::string_view type;
  std::string_view reason;
};

const Recommendation kRecommendations[] = {
    {{"my name", "i am", "i'm"}, "personal_info", "Contains identity information"},
    {{"prefer", "like", "love", "hate", "favorite"},
     "preference",
     "Contains preference information"},
    {{"remember", "don't forget", "important"},
     "explicit_memory",
     "User explicitly asked to remember"},
    {{"work", "project", "building", "developing"},
     "work_context",
     "Contains work/project information"},
};

struct Reminder {
  Phrases phrases;
  std::string_view text;
};

const Reminder kReminders[] = {
    {{"what", "do you know", "remember", "tell me"},
     "Check memory before answering - user might be asking about stored info"},
    {{"actually", "no,", "wrong", "correct"},
     "User might be correcting previous information - update memory if needed"},
};

constexpr std::int64_t kRelatedHits = 3;

Json fact(std::string_view message, const FactRule& rule) {
  Json keywords = Json::array();
  for (std::string_view keyword : rule.keywords) keywords.push_back(keyword);
  Json result = Json::object();
  result["lossless_restatement"] = message;
  result["topic"] = rule.topic;
  result["keywords"] = std::move(keywords);
  result["memory_type"] = rule.memory_type;
  return result;
}

}  // namespace

Json Corrig::auto_remember(std::string_view agent_id, std::string_view user_message) {
  const std::string lowered = common::lower(user_message);
  Json facts = Json::array();
  for (const FactRule& rule : kFactRules) {
    if (any_phrase(lowered, rule.phrases)) facts.push_back(fact(user_message, rule));
  }
  if (facts.empty() && common::code_point_length(user_message) >= kConversationMinLength) {
    facts.push_back(fact(user_message, kConversationFact));
  }
  const bool stored = !facts.empty();
  if (stored) add_memory(agent_id, facts);

  Json reply = Json::object();
  reply["status"] = "OK";
  reply["extracted_facts"] = facts.size();
  reply["facts"] = std::move(facts);
  reply["stored"] = stored;
  return reply;
}

Json Corrig::should_remember(std::string_view message) {
  const std::string lowered = common::lower(message);
  Json recommendations = Json::array();
  for (const Recommendation& group : kRecommendations) {
    if (!any_phrase(lowered, group.phrases)) continue;
    Json recommendation = Json::object();
    recommendation["type"] = group.type;
    recommendation["reason"] = group.reason;
    recommendations.push_back(std::move(recommendation));
  }
  // Summed in floating point as written: three groups give 0.9999999999999999.
  const double confidence = std::min(static_cast<double>(recommendations.size()) * 0.3 + 0.1, 1.0);
  Json reply = Json::object();
  reply["should_remember"] = !recommendations.empty();
  reply["recommendations"] = std::move(recommendations);
  reply["confidence"] = confidence;
  return reply;
}

Json Corrig::pre_response_check(std::string_view user_message,
                                std::string_view /*intended_response_topic*/) {
  const std::string lowered = common::lower(user_message);
  Json reminders = Json::array();
  for (const Reminder& group : kReminders) {
    if (any_phrase(lowered, group.phrases)) reminders.push_back(group.text);
  }
  Json reply = Json::object();
  reply["status"] = "OK";
  reply["reminders"] = std::move(reminders);
  reply["check_memory"] = true;
  reply["user_message_length"] = common::code_point_length(user_message);
  return reply;
}

Json Corrig::am_i_missing_something(std::string_view about_to_say,
                                    std::optional<std::string_view> agent_id) {
  Json warnings = Json::array();
  if (about_to_say.find('?') != std::string_view::npos) {
    warnings.push_back("You're about to ask a question - did you check memory first?");
  }
  if (agent_id && !agent_id->empty()) {
    const Json hits = store_.search_memory(*agent_id, about_to_say, kRelatedHits);
    if (!hits.empty()) {
      warnings.push_back("Found " + std::to_string(hits.size()) +
                         " potentially relevant memories - consider referencing them");
    }
  }
  Json reply = Json::object();
  reply["status"] = "OK";
  const bool has_issues = !warnings.empty();
  reply["warnings"] = std::move(warnings);
  reply["has_issues"] = has_issues;
  return reply;
}

}  // namespace vexil
