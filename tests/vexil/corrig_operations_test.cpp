// The context manager's operations called by name with JSON arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/clock.h"
#include "common/errors.h"
#include "common/log.h"
#include "support/test_support.h"
#include "vexil/corrig.h"
#include "vexil/corrig_test_util.h"
#include "vexil/silvane.h"

namespace vexil {
namespace {

using common::Json;

// Drives the manager through call(), which takes an operation name and a JSON object of named
// arguments. One test feeds it arguments it must refuse and checks that nothing was stored, one
// follows accepted calls through to their effects, and one runs over the list of operation names.
// The cases separate a wrong type, a value out of range and an unknown name, each of which raises
// its own error type.
class CorrigOperationsTest : public CorrigFixture {};

TEST_F(CorrigOperationsTest, RefusedArgumentsRaiseTheTypeErrorAndDoNothing) {
  struct Case {
    std::string operation;
    Json arguments;
    std::string message;
  };
  // The messages use Python's type names: null is NoneType, an object is dict, an array is list.
  // The last two cases are not about types: one passes a name the operation does not have, the
  // other leaves out a required one.
  const std::vector<Case> cases = {
      {"session_start",
       {{"agent_id", nullptr}},
       "Argument 'agent_id' has incorrect type (expected str, got NoneType)"},
      {"session_end",
       {{"agent_id", "a"}, {"key_points", "a"}},
       "Argument 'key_points' has incorrect type (expected list, got str)"},
      {"conversation_checkpoint",
       {{"agent_id", "a"}, {"conversation_summary", 1.5}},
       "Argument 'conversation_summary' has incorrect type (expected str, got float)"},
      {"add_memory",
       {{"agent_id", "a"}, {"memories", Json::object()}},
       "Argument 'memories' has incorrect type (expected list, got dict)"},
      {"search_memory",
       {{"agent_id", "a"}, {"query", "q"}, {"top_k", "5"}},
       "Argument 'top_k' has incorrect type (expected int, got str)"},
      {"list_memories",
       {{"agent_id", "a"}, {"filter_topic", true}},
       "Argument 'filter_topic' has incorrect type (expected str, got bool)"},
      {"auto_remember",
       {{"agent_id", "a"}, {"user_message", {"I'm here"}}},
       "Argument 'user_message' has incorrect type (expected str, got list)"},
      {"should_remember",
       {{"message", 3}},
       "Argument 'message' has incorrect type (expected str, got int)"},
      {"am_i_missing_something",
       {{"about_to_say", "x"}, {"agent_id", 7}},
       "Argument 'agent_id' has incorrect type (expected str, got int)"},
      {"import_memories",
       {{"agent_id", "a"}, {"export_data", Json::array()}},
       "Argument 'export_data' has incorrect type (expected dict, got list)"},
      {"read_file",
       {{"agent_id", "a"}, {"path", nullptr}},
       "Argument 'path' has incorrect type (expected str, got NoneType)"},
      {"list_dir",
       {{"agent_id", "a"}, {"path", "/"}, {"depth", 2}},
       "list_dir() got an unexpected keyword argument 'depth'"},
      {"read_file", {{"agent_id", "a"}}, "read_file() missing required argument 'path'"},
  };
  for (const Case& c : cases) {
    try {
      corrig.call(c.operation, c.arguments);
      // Reached only when the call did not throw. An exception of another type is not caught here
      // and fails the test as well.
      ADD_FAILURE() << c.operation << " accepted " << c.arguments.dump();
    } catch (const common::TypeError& error) {
      EXPECT_EQ(error.what(), c.message) << c.operation;
    }
  }
  // All the cases ran against the same manager, so one look at the end covers them all. An
  // operation that wrote before checking its arguments would leave an agent behind.
  EXPECT_TRUE(corrig.store().list_agents().empty()) << "no refused call touched the store";
  EXPECT_FALSE(corrig.session("a"));

  // The arguments must be an object, so a list is a type error even when it holds a plausible
  // value. An unknown operation name is a key error instead.
  EXPECT_THROW(corrig.call("get_agent_stats", Json::array({"a"})), common::TypeError);
  EXPECT_THROW(corrig.call("forget_everything", Json::object()), common::KeyError);
}

TEST_F(CorrigOperationsTest, ArgumentsByNameReachTheOperations) {
  // The flag accepts the number 0, whereas text arguments are strict about their type.
  const Json started = corrig.call("session_start", {{"agent_id", "a"}, {"auto_pull_context", 0}});
  EXPECT_EQ(started["context_loaded"], 0);

  Json memories = Json::array();
  for (int i = 0; i < 3; ++i) {
    // Each memory gets its own second, which makes the order definite: newest first, the list is
    // note 2, note 1, note 0.
    clock.advance(common::Duration::seconds(1));
    memories = Json::array({{{"lossless_restatement", "note " + std::to_string(i)}}});
    corrig.call("add_memory", {{"agent_id", "a"}, {"memories", memories}});
  }
  // Numbers are cut toward zero.
  const Json page =
      corrig.call("list_memories", {{"agent_id", "a"}, {"limit", 1.9}, {"offset", 2}});
  EXPECT_EQ(page["limit"], 1);
  EXPECT_EQ(page["memories"][0]["content"], "note 0");
  // Null is accepted for an optional filter and means no filter, so all three memories count. For
  // a required text such as agent_id it is refused.
  EXPECT_EQ(corrig.call("list_memories", {{"agent_id", "a"}, {"filter_person", nullptr}})["total"],
            3);
  // A negative limit has the right type but the wrong range, so it raises a value error, not a
  // type error.
  EXPECT_THROW(corrig.call("list_memories", {{"agent_id", "a"}, {"limit", -1}}),
               common::ValueError);

  // The flag accepts a string too. The query noted in the session shows that the search really
  // ran.
  corrig.call("search_memory",
              {{"agent_id", "a"}, {"query", "note"}, {"enable_reflection", "yes"}});
  EXPECT_EQ(corrig.session("a")->recent_queries, std::vector<std::string>{"note"});
  // A null summary counts as none given; the single key point is enough for a checkpoint.
  EXPECT_EQ(corrig.call("session_end", {{"agent_id", "a"},
                                        {"conversation_summary", nullptr},
                                        {"key_points", {"k"}}})["checkpoint_created"],
            true);
  EXPECT_EQ(corrig.call("should_remember", {{"message", "remember"}}),
            Corrig::should_remember("remember"));
  // Without a path the listing shows the agent's top folder. read_file has no such default and
  // refuses a call without one.
  EXPECT_EQ(corrig.call("list_dir", {{"agent_id", "a"}})["count"], 5);
}

// The names come from the manager itself, so a newly listed operation is covered at once. One that
// requires no argument would fail here, since an empty object would then be accepted.
TEST_F(CorrigOperationsTest, EveryListedOperationNeedsItsArguments) {
  for (const std::string& name : Corrig::operation_names()) {
    EXPECT_THROW(corrig.call(name, Json::object()), common::TypeError) << name;
  }
  EXPECT_TRUE(corrig.store().list_agents().empty());
}

}  // namespace
}  // namespace vexil
