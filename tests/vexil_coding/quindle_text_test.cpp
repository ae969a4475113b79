// Keyword enrichment, embedding text and question hints of the coding memory builder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/errors.h"
#include "common/json.h"
#include "vexil_coding/quindle.h"

namespace vexil_coding {
namespace {

using common::Json;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

// Taken by value because enrichment changes the map it is given, while the cases are const. The
// "keywords" list must be there even when nothing is found, as for the empty map.
std::vector<std::string> enriched_keywords(Json chunk) {
  return Quindle::_enrich_keywords(chunk)["keywords"].get<std::vector<std::string>>();
}

// Joins with single newlines and leaves none at the end, so an expected text can be written one
// line to a string.
std::string lines(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : "\n") + part;
  return text;
}

// The expected keywords are compared without regard to order, but a duplicate would still fail the
// case. Order has a test of its own.
struct KeywordCase {
  const char* label;
  Json chunk;
  std::vector<std::string> expected;
};

TEST(QuindleKeywords, EnrichesFromNameContentSummaryAndType) {
  // The name is kept as written and its pieces are lower-cased. "getUserByID" gives get, user and
  // by but nothing for "ID", and pieces of one letter are dropped, as in "a..b". A quoted table
  // gives two keywords, "orders" and "orders_table". In the route case GET adds nothing visible,
  // since "get" already came from the name. The excluded words compare by case, so "None" stays
  // where "none" goes.
  const std::vector<KeywordCase> cases = {
      {"empty map", Json::object(), {}},
      {"one-letter name", {{"name", "x"}}, {}},
      {"run of capitals", {{"name", "HTTPServer"}}, {"HTTPServer", "server"}},
      {"camel case with capitals", {{"name", "getUserByID"}}, {"getUserByID", "get", "user", "by"}},
      {"dotted method",
       {{"name", "UserService.parse_json2"}, {"type", "method"}},
       {"UserService.parse_json2", "user", "service", "parse", "json", "userservice.parse", "json2",
        "userservice", "parse_json2", "method"}},
      {"dunder", {{"name", "__init__"}}, {"__init__", "init"}},
      {"short dotted pieces", {{"name", "a..b"}}, {"a..b"}},
      {"excluded words compare by case", {{"name", "None"}, {"type", "Class"}}, {"None", "class"}},
      {"existing keywords",
       {{"keywords", {"Auth", "a", "self", "None", "none"}}},
       {"Auth", "None"}},
      {"existing keywords as a text", {{"keywords", "auth"}}, {}},
      {"existing keywords as a map", {{"keywords", {{"Auth", 1}, {"x", 2}}}}, {"Auth"}},
      {"route, table, methods, exception and calls",
       {{"name", "get_user"},
        {"type", "function"},
        {"content",
         "@app.route('/api/users/<int:user_id>', methods=['GET', 'POST'])\n"
         "def get_user(user_id):\n"
         "row = db.query('users')\n"
         "raise NotFoundError('x')"}},
       {"get_user", "get", "user", "app.route", "users", "users_table", "/api/users/<int:user_id>",
        "api", "<int:user_id>", "post", "notfounderror", "app", "route", "db", "query",
        "function"}},
      {"tables in either quote",
       {{"content", "repo.query(\"orders\")\nx .select ( 'Items' )"}},
       {"orders", "orders_table", "items", "items_table", "repo", "query"}},
      {"imports",
       {{"content", "from os.path import join\nimport json\nfrom . import models"}},
       {"path", "join", "json", "models"}},
      {"calls on self and cls",
       {{"content", "self.cache.get(key)\ncls.build()\nx.y()"}},
       {"cache", "get", "build"}},
      {"decorators",
       {{"content", "@staticmethod\n@app.route('/')"}},
       {"staticmethod", "app.route", "app", "route"}},
      {"methods in double quotes", {{"content", "methods=[\"GET\", \"POST\"]"}}, {}},
      {"summary of a chunk without one",
       {{"summary", "Code unit: UserService"}},
       {"code", "userservice"}},
      {"technical terms in any case",
       {{"summary", "uses oauth, Api keys and cors"}},
       {"oauth", "api", "cors"}},
      {"capitalised words must end in ASCII", {{"summary", "Caf\u00e9 HTTPServer"}}, {}},
  };
  for (const KeywordCase& c : cases) {
    EXPECT_THAT(enriched_keywords(c.chunk), UnorderedElementsAreArray(c.expected)) << c.label;
  }
}

TEST(QuindleKeywords, OrderIsFirstAppearanceAndOtherKeysStay) {
  Json chunk = {{"name", "UserService.parse_json2"},
                {"type", "method"},
                {"keywords", {"Zed"}},
                {"start_line", 4}};
  Json& result = Quindle::_enrich_keywords(chunk);
  // Enrichment works in place and returns the very map it was given.
  EXPECT_EQ(&result, &chunk);
  // Comparing the dumped text checks the order of keys and keywords: "keywords" keeps its place
  // before "start_line", and "Zed" stays in front. The name adds itself, then its smallest pieces.
  // Splitting at underscores follows with "userservice.parse" and "json2", then splitting at dots
  // with "userservice" and "parse_json2". The type comes last.
  EXPECT_EQ(common::dumps(chunk),
            R"({"name": "UserService.parse_json2", "type": "method", "keywords": ["Zed", )"
            R"("UserService.parse_json2", "user", "service", "parse", "json", )"
            R"("userservice.parse", "json2", "userservice", "parse_json2", "method"], )"
            R"("start_line": 4})");
}

TEST(QuindleKeywords, FieldsOfTheWrongKindFailAndLeaveTheMapAlone) {
  Json not_a_map = Json::array();
  EXPECT_THROW(Quindle::_enrich_keywords(not_a_map), common::TypeError);
  // "keywords" is stricter than the other fields: null fails there but counts as absent in
  // "summary". The last map has sound keywords and a bad summary, so a later field can still fail
  // the call.
  const std::vector<Json> bad = {
      {{"keywords", nullptr}}, {{"keywords", 3}},    {{"keywords", {"ok", 1}}},
      {{"name", 5}},           {{"content", {"x"}}}, {{"summary", true}, {"keywords", {"a1"}}},
  };
  for (Json chunk : bad) {
    // The copy proves that a failure comes before any change to the map; a half-enriched chunk
    // would differ from it.
    const Json before = chunk;
    EXPECT_THROW(Quindle::_enrich_keywords(chunk), common::TypeError) << before;
    EXPECT_EQ(chunk, before);
  }
  // Empty values of any kind count as absent.
  EXPECT_THAT(enriched_keywords({{"name", 0}, {"summary", nullptr}, {"type", false}}), IsEmpty());
}

TEST(QuindleEmbeddingText, NamesSummarisesQuotesAndListsTheChunk) {
  Json chunk = {{"name", "Cache.get"},
                {"type", "method"},
                {"summary", "Reads a cached value"},
                {"content",
                 "@app.route('/items', methods=['GET'])\n@cached(ttl=5)\ndef get(self, key):\n"
                 "    row = self.db.query('items')\n    self.db.delete('items')\n"
                 "    raise KeyError(key)"},
                {"keywords", {"get", "cache"}},
                {"start_line", 3},
                {"end_line", 8},
                {"hash_id", "not embedded"},
                {"language", "python"}};
  // Each part has its own line in a fixed order. "Cache.get" is split into a class and a method,
  // and the HTTP method keeps its quotes. The items table is used twice but named once. The hash
  // id and the language are left out, so changing them does not change the text.
  EXPECT_EQ(Quindle::_prepare_embedding_text(chunk),
            lines({"method Cache.get", "Method get of class Cache", "Reads a cached value",
                   chunk["content"].get<std::string>(),
                   "Decorators: @app.route('/items', methods=['GET']), @cached(ttl=5)",
                   "HTTP methods: 'GET'", "Database tables: items", "Exceptions: KeyError",
                   "Related questions: What does get do? | How does get work? | How does Cache "
                   "handle get? | Which functions interact with the items table? | How is the "
                   "items table used?",
                   "Keywords: get, cache", "Lines: 3-8"}));
}

TEST(QuindleEmbeddingText, SmallAndEmptyChunks) {
  // Absent parts leave no label and no blank line, so an empty map gives an empty text.
  EXPECT_EQ(Quindle::_prepare_embedding_text(Json::object()), "");
  EXPECT_EQ(Quindle::_prepare_embedding_text({{"content", "x = 1"}}), "x = 1");
  // Space around the name is trimmed. One line number is enough for the last line, and the missing
  // start reads as 0.
  EXPECT_EQ(Quindle::_prepare_embedding_text({{"name", "  load"}, {"end_line", 12}}),
            "load\nLines: 0-12");
  // The last dot separates the method from its class here, whereas the question hints take the
  // first dotted part as the owner. Without a type there are no questions about the name.
  EXPECT_EQ(Quindle::_prepare_embedding_text({{"name", "a.b.c"}}), "a.b.c\nMethod c of class a.b");
  EXPECT_THROW(Quindle::_prepare_embedding_text(Json("x")), common::TypeError);
  EXPECT_THROW(Quindle::_prepare_embedding_text({{"keywords", {"a", 2}}}), common::TypeError);
}

TEST(QuindleEmbeddingText, QuotesTheFirst600CodePointsButScansAllTheContent) {
  // Each é is two bytes in UTF-8, so 700 of them fill 1400 bytes. The cut at 600 code points keeps
  // 1200 bytes; a cut at 600 bytes would keep only 300 letters and fail.
  std::string head;
  for (int i = 0; i < 700; ++i) head += "\u00e9";
  std::string quoted;
  for (int i = 0; i < 600; ++i) quoted += "\u00e9";
  // The raise stands after the cut, so it is missing from the quoted code but still yields the
  // exception line.
  EXPECT_EQ(Quindle::_prepare_embedding_text({{"content", head + "\nraise ValueError"}}),
            quoted + "\nExceptions: ValueError");
}

// Unlike the keyword cases, the expected hints are compared in order.
struct HintCase {
  const char* label;
  Json chunk;
  std::vector<std::string> expected;
};

TEST(QuindleHints, AsksAboutTheChunkAndWhatItsCodeDoes) {
  // The class asks two questions about its name, "jwt" adds two and "cache" one, which fills the
  // limit of five. In the table case a and b give two questions each, the second delete on a adds
  // none, and neither does the select on c. Plural words such as "tokens" and "caches" do not
  // match, while "THROTTLE" does despite its capitals.
  const std::vector<HintCase> cases = {
      {"class, cut at five",
       {{"type", "class"}, {"name", "Auth"}, {"content", "check jwt\nuse cache"}},
       {"What does the Auth class do?", "How does Auth work?", "How is security implemented?",
        "What security measures are in place?", "How is caching used?"}},
      {"method of a class",
       {{"type", "method"}, {"name", "Store.save"}},
       {"What does save do?", "How does save work?", "How does Store handle save?"}},
      {"owner is the first dotted part",
       {{"type", "function"}, {"name", "A.B.run"}},
       {"What does run do?", "How does run work?", "How does A handle run?"}},
      {"tables named by data calls, once each",
       {{"content", "x.delete('a')\ny.update(\"b\")\nz.delete('a')\nq.select('c')"}},
       {"Which functions interact with the a table?", "How is the a table used?",
        "Which functions interact with the b table?", "How is the b table used?"}},
      {"a data call without a quoted table", {{"content", "db.insert(record)"}}, {}},
      {"words need their boundaries", {{"content", "tokens = hashes + caches"}}, {}},
      {"rate limiting and e-mail",
       {{"content", "THROTTLE(send_email)"}},
       {"How are API endpoints protected?", "What prevents too many requests?",
        "How are emails sent?"}},
      {"summary, lower-cased",
       {{"summary", "Reset PASSWORD, run the Migration, Refresh the Token"}},
       {"What happens when a user forgets their password?",
        "How are database schema changes managed?", "What happens when a token expires?"}},
      {"other types ask nothing about the name", {{"type", "block"}, {"name", "x"}}, {}},
  };
  for (const HintCase& c : cases) {
    EXPECT_THAT(Quindle::_generate_qa_hints(c.chunk), ElementsAreArray(c.expected)) << c.label;
  }
  // A chunk that is not a map is an error, not a chunk without hints.
  EXPECT_THROW(Quindle::_generate_qa_hints(Json(1)), common::TypeError);
}

}  // namespace
}  // namespace vexil_coding
