// The context manager's phrase rules: what is remembered, recommended and reminded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/clock.h"
#include "common/log.h"
#include "support/test_support.h"
#include "vexil/corrig.h"
#include "vexil/corrig_test_util.h"
#include "vexil/silvane.h"

namespace vexil {
namespace {

using common::Json;

// Checks the phrase rules with tables of messages, each paired with the reply it must give. The
// first two tests call static functions and need no store; the later ones go through the fixture's
// manager, because remembering writes memories and the self-check may search them. The reason
// texts here are compared word for word and in order, so a changed wording or a reordered rule
// shows up as a failure.
const char kIdentity[] = "Contains identity information";
const char kPreference[] = "Contains preference information";
const char kExplicit[] = "User explicitly asked to remember";
const char kWork[] = "Contains work/project information";

// The confidences fit 0.3 times the number of reasons plus 0.1, capped at 1.0. No reason gives
// 0.1, two give 0.7, and four would give 1.3 and are cut to 1.0.
TEST(ShouldRememberTest, RecommendationsAndConfidence) {
  struct Case {
    std::string message;
    std::vector<std::string> reasons;
    double confidence;
  };
  const std::vector<Case> cases = {
      {"", {}, 0.1},
      {"The sky is blue", {}, 0.1},
      {"so tired, I am", {kIdentity}, 0.4},
      {"I'M here", {kIdentity}, 0.4},
      {"I\u2019m here", {}, 0.1},                 // a typographic apostrophe is not the phrase's
      {"this looks likely", {kPreference}, 0.4},  // no word boundaries
      {"Please REMEMBER the network config", {kExplicit, kWork}, 0.7},
      {"My name is Ann, I love my project, remember it",
       {kIdentity, kPreference, kExplicit, kWork},
       1.0},
      {"My name is Ann and I love homework", {kIdentity, kPreference, kWork}, 0.9999999999999999},
  };
  for (const Case& c : cases) {
    const Json reply = Corrig::should_remember(c.message);
    std::vector<std::string> reasons;
    // Reasons are collected in reply order, so the comparison below also fixes the order of the
    // rules: identity, preference, explicit request, work.
    for (const Json& recommendation : reply["recommendations"]) {
      ASSERT_EQ(recommendation.size(), 2u);
      reasons.push_back(recommendation["reason"]);
    }
    EXPECT_EQ(reasons, c.reasons) << c.message;
    // The doubles are compared exactly, so the order of the arithmetic matters. Three reasons give
    // 0.3 * 3 = 0.8999999999999999, plus 0.1 is 0.9999999999999999, while adding 0.3 three times
    // to 0.1 would end at 1.0.
    EXPECT_EQ(reply["confidence"].get<double>(), c.confidence) << c.message;
    EXPECT_EQ(reply["should_remember"], !c.reasons.empty()) << c.message;
    // This reply carries no status field, unlike the one from pre_response_check.
    EXPECT_FALSE(reply.contains("status"));
  }
  EXPECT_EQ(Corrig::should_remember("my name")["recommendations"][0],
            Json({{"type", "personal_info"}, {"reason", kIdentity}}));
}

// "Somewhat odd" draws the question reminder without a question mark, and a bare "No" without a
// comma draws no correction. When both reminders apply, the question comes first.
TEST(PreResponseCheckTest, Reminders) {
  const std::string question =
      "Check memory before answering - user might be asking about stored info";
  const std::string correction =
      "User might be correcting previous information - update memory if needed";
  struct Case {
    std::string message;
    std::vector<std::string> reminders;
  };
  const std::vector<Case> cases = {
      {"Hello there", {}},
      {"Somewhat odd", {question}},
      {"No, that is incorrect. What now?", {question, correction}},
      {"No that is fine", {}},
  };
  for (const Case& c : cases) {
    // The second argument has no trace in the reply, which is compared whole, so an added field
    // would fail here. check_memory stays true even when there are no reminders.
    const Json reply = Corrig::pre_response_check(c.message, "ignored");
    EXPECT_EQ(reply, Json({{"status", "OK"},
                           {"reminders", c.reminders},
                           {"check_memory", true},
                           {"user_message_length", common::Json(c.message.size())}}))
        << c.message;
  }
  // The table's messages are plain ASCII, where size() equals the character count. This word has 4
  // characters but 6 bytes in UTF-8, so it tells the two apart.
  EXPECT_EQ(Corrig::pre_response_check("d\u00e9j\u00e0", "")["user_message_length"], 4)
      << "characters, not bytes";
}

class RememberTest : public CorrigFixture {};

// Each matching rule yields one fact. The catch-all topic "conversation" applies only when no rule
// matched and the message is longer than 50 characters: the 60-character meeting message gets
// "dates" alone.
TEST_F(RememberTest, AutoRememberStoresOneFactPerRule) {
  struct Case {
    std::string message;
    std::vector<std::string> topics;
  };
  // Topics come in rule order, not in message order: in the second case the name stands last in
  // the message, yet "personal" comes first.
  const std::vector<Case> cases = {
      {"I'm building a compiler", {"personal", "work"}},
      {"I don't like deadlines and my name is Bo", {"personal", "preferences", "dates"}},
      {"so tired, I am", {}},  // "i am " needs its trailing blank
      {std::string(50, 'z'), {}},
      {std::string(51, 'z'), {"conversation"}},
      {"We had a very long meeting about nothing in particular today", {"dates"}},
  };
  // All cases write for the same agent, so the expected count is a running total and a case
  // without topics must leave it unchanged.
  std::int64_t stored = 0;
  for (const Case& c : cases) {
    const Json reply = corrig.auto_remember("pat", c.message);
    std::vector<std::string> topics;
    for (const Json& fact : reply["facts"]) {
      // A fact keeps the whole message, not the part that matched, so two rules store the same
      // text twice under different topics.
      EXPECT_EQ(fact["lossless_restatement"], c.message);
      topics.push_back(fact["topic"]);
    }
    EXPECT_EQ(topics, c.topics) << c.message;
    EXPECT_EQ(reply["extracted_facts"], c.topics.size());
    EXPECT_EQ(reply["stored"], !c.topics.empty());
    stored += static_cast<std::int64_t>(c.topics.size());
    EXPECT_EQ(corrig.store().count_memories("pat"), stored) << c.message;
  }

  // A new agent keeps this check apart from the running total above. The full comparison fixes the
  // keywords that belong to each topic.
  const Json reply = corrig.auto_remember("quinn", "I'm building a compiler");
  EXPECT_EQ(reply, Json({{"status", "OK"},
                         {"extracted_facts", 2},
                         {"facts",
                          {{{"lossless_restatement", "I'm building a compiler"},
                            {"topic", "personal"},
                            {"keywords", {"name", "identity"}},
                            {"memory_type", "semantic"}},
                           {{"lossless_restatement", "I'm building a compiler"},
                            {"topic", "work"},
                            {"keywords", {"project", "work", "development"}},
                            {"memory_type", "semantic"}}}},
                         {"stored", true}}));
  // The catch-all fact differs from the rule facts in two ways: it has no keywords and is episodic
  // instead of semantic.
  const Json long_one = corrig.auto_remember("quinn", std::string(51, 'z'))["facts"][0];
  EXPECT_EQ(long_one["keywords"], Json::array());
  EXPECT_EQ(long_one["memory_type"], "episodic");
}

// The warnings come from two sources: the text itself, and a memory search that needs an agent id.
// Without an id only the first can appear.
TEST_F(RememberTest, AmIMissingSomething) {
  const std::string question_warning =
      "You're about to ask a question - did you check memory first?";
  EXPECT_EQ(corrig.am_i_missing_something("All done"),
            Json({{"status", "OK"}, {"warnings", Json::array()}, {"has_issues", false}}));
  EXPECT_EQ(corrig.am_i_missing_something("Done?", ""),
            Json({{"status", "OK"}, {"warnings", {question_warning}}, {"has_issues", true}}));
  // This must come before the add_memory call below, which creates an agent in the store.
  EXPECT_TRUE(corrig.store().list_agents().empty()) << "an empty agent id searches nothing";

  // Both texts share the word "release" with the question, hence the count of 2. The question
  // warning comes before the memory warning.
  Json inputs = Json::array();
  inputs.push_back({{"lossless_restatement", "The release train leaves Friday"}});
  inputs.push_back({{"lossless_restatement", "The release notes need review"}});
  corrig.add_memory("rita", inputs);
  EXPECT_EQ(corrig.am_i_missing_something("Is the release ready?", "rita")["warnings"],
            Json({question_warning,
                  "Found 2 potentially relevant memories - consider referencing them"}));
}

}  // namespace
}  // namespace vexil
