// Symbol references, imports and importers over a small stored project.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "common/json.h"
#include "support/test_support.h"
#include "vexil_coding/tavrel.h"
#include "vexil_coding/tavrel_test_util.h"

namespace vexil_coding {
namespace {

using common::Json;
using tavrel_test::ScopedWorkingDirectory;

// Each test starts from its own temporary directory, with the query fixture already stored for
// agent "a", so records saved or deleted in one test do not reach the next.
class TavrelQueriesTest : public ::testing::Test {
 protected:
  TavrelQueriesTest() : cwd_(dir_.path()), store_("store") {
    tavrel_test::store_query_fixture(store_, "a");
  }

  // The declaration order matters, because members are built in it: the directory must exist
  // before the working directory moves there, and store_ opens the relative path "store", so it
  // must come after cwd_. Destruction runs the other way, so the store goes first and the
  // directory last.
  test_support::TempDir dir_;
  ScopedWorkingDirectory cwd_;
  CodingContextStore store_;
};

TEST_F(TavrelQueriesTest, SymbolReferencesByNameKeywordAndIndexedContent) {
  // Read back from the third stored record, lib/other.py, so that the shortened context expected
  // below is built from the very text the store holds.
  const std::string long_content =
      store_._load_agent_data("a", "file_contexts")[2]["chunks"][0]["content"];
  // Four references come from three files because app/service.py gives two chunks. The content of
  // get_user does not mention "User", so that chunk is listed for a keyword, while UserService and
  // handle have the name in their text. The raw string needs its json delimiter, since the text
  // itself contains a parenthesis followed by a quote, which would end a plain R"( literal.
  Json expected = Json::parse(R"json({
    "symbol": "User", "total_references": 4, "files_matched": 3, "references": [
      {"file_path": "app/service.py", "chunk_name": "UserService", "chunk_type": "class",
       "start_line": 1, "end_line": 20,
       "context": "line:1 class UserService:\nline:2     def get_user_id(self):\nline:3         import cost_tools",
       "match_reason": "usage"},
      {"file_path": "app/service.py", "chunk_name": "get_user", "chunk_type": "method",
       "start_line": 5, "end_line": 9,
       "context": "  line:5 from pkg.utils import load\nline:6 from pkg.utils import dump\nline:7 import os, sys\n",
       "match_reason": "keyword"},
      {"file_path": "app/handlers.py", "chunk_name": "handle", "chunk_type": "function",
       "start_line": 1, "end_line": 4,
       "context": "line:1 def handle():\nline:2     return UserService().get_user()",
       "match_reason": "usage"},
      {"file_path": "lib/other.py", "chunk_name": "User", "chunk_type": "class",
       "start_line": 20, "end_line": 21, "context": "", "match_reason": "definition"}]})json");
  ASSERT_EQ(long_content.size(), 204u);  // 201 code points, one of them two bytes, one three
  // 204 bytes are 199 one-byte characters plus one of two bytes and one of three. Dropping the
  // last byte leaves 203 bytes, which are 200 code points, and then the dots follow. The limit
  // therefore counts code points; a cut after 200 bytes would give a shorter context.
  expected["references"][3]["context"] = long_content.substr(0, long_content.size() - 1) + "...";
  EXPECT_EQ(store_.find_symbol_references("a", "User"), expected);
}

TEST_F(TavrelQueriesTest, SymbolReferenceEdgeCases) {
  // A keyword must match whole; "cach" only widens the content search to indexed files.
  EXPECT_EQ(store_.find_symbol_references("a", "cach")["total_references"], 0);
  const Json cache = store_.find_symbol_references("a", "CACHE");
  // The reply repeats the symbol in the caller's own case.
  EXPECT_EQ(cache["symbol"], "CACHE");
  EXPECT_EQ(cache["references"][0]["match_reason"], "keyword");
  // Defaults for a chunk without "type" or "end_line".
  const Json utils = store_.find_symbol_references("a", "helpers");
  EXPECT_EQ(utils["references"][0]["chunk_type"], "unknown");
  EXPECT_EQ(utils["references"][0]["end_line"], 0);
  EXPECT_EQ(store_.find_symbol_references("a", "")["total_references"], 6);
  // An agent with nothing stored gets a reply of the usual shape with zero counts, not an error.
  EXPECT_EQ(store_.find_symbol_references("nobody", "User"),
            Json::parse(R"({"symbol": "User", "total_references": 0, "files_matched": 0,
                            "references": []})"));
}

TEST_F(TavrelQueriesTest, ImportsOfAStoredFile) {
  // The path is normalised before the lookup, so app/x/../service.py finds app/service.py. "line"
  // is the start line of the chunk, not of the import: the import marked line:3 reports 1, and the
  // one marked line:7 reports 5. pkg.utils is imported on two lines but listed once, and "import
  // os, sys" gives os alone.
  EXPECT_EQ(store_.get_file_imports("a", "app/x/../service.py"), Json::parse(R"([
      {"raw": "line:3         import cost_tools", "module": "cost_tools",
       "type": "direct_import", "line": 1},
      {"raw": "line:5 from pkg.utils import", "module": "pkg.utils", "type": "from_import",
       "line": 5},
      {"raw": "line:7 import os", "module": "os", "type": "direct_import", "line": 5}])"));
  EXPECT_EQ(store_.get_file_imports("a", "./app/handlers.py"),
            Json::parse(R"([{"raw": "line:10 import utils", "module": "utils",
                             "type": "direct_import", "line": 10}])"));
  EXPECT_EQ(store_.get_file_imports("a", "nope.py"), Json::array());

  store_._save_agent_data("a", "file_contexts", Json::parse(R"([{"file_path": "m.py", "chunks": [
      {"content": "from x import y\nimport x\nfrom . import z"}, {"content": "import x"}]}])"));
  EXPECT_EQ(store_.get_file_imports("a", "m.py"), Json::parse(R"([
      {"raw": "from x import", "module": "x", "type": "from_import", "line": 0},
      {"raw": "from . import", "module": ".", "type": "from_import", "line": 0}])"));
}

TEST_F(TavrelQueriesTest, ImportersOfAModule) {
  // app/handlers.py has only "import utils", so the last part of a dotted name is enough for a
  // match. The statement is the whole chunk text with its outer whitespace trimmed, not just the
  // matching line.
  EXPECT_EQ(store_.find_importers("a", "pkg.utils"), Json::parse(R"([
      {"file_path": "app/service.py",
       "import_statement": "line:5 from pkg.utils import load\nline:6 from pkg.utils import dump\nline:7 import os, sys",
       "line": 5},
      {"file_path": "app/handlers.py", "import_statement": "line:10 import utils\nline:11 x = 1",
       "line": 10}])"));
  // A plain substring test: "os" inside "cost_tools" counts.
  const Json os = store_.find_importers("a", "os");
  ASSERT_EQ(os.size(), 1u);
  EXPECT_EQ(os[0]["line"], 1);
  // The word does stand in a stored chunk, "def handle():", but that chunk has no import and so
  // does not count.
  EXPECT_EQ(store_.find_importers("a", "handle"), Json::array());
}

TEST_F(TavrelQueriesTest, QueriesOverLoadedContextsMatchTheStoredForms) {
  const Json contexts = store_._load_agent_data("a", "file_contexts");
  const auto records = store_._agent_records_view("a", "file_contexts");
  for (const char* path : {"app/x/../service.py", "./app/handlers.py", "lib/other.py", "nope.py"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(CodingContextStore::file_imports_in(contexts, path),
              store_.get_file_imports("a", path));
    EXPECT_EQ(store_.file_imports("a", records, path), store_.get_file_imports("a", path));
  }
  for (const char* module : {"pkg.utils", "os", "Utils", "handle", ""}) {
    SCOPED_TRACE(module);
    EXPECT_EQ(CodingContextStore::importers_in(contexts, module),
              store_.find_importers("a", module));
  }
  // Two empty replies would also compare equal, so these checks make sure that the loops above
  // compared real results.
  ASSERT_FALSE(CodingContextStore::file_imports_in(contexts, "app/service.py").empty());
  ASSERT_FALSE(CodingContextStore::importers_in(contexts, "pkg.utils").empty());

  const Json malformed = Json::parse(R"([{"file_path": "m.py", "chunks": "text"}])");
  // Chunks that are not a list raise an error here; they are not taken for a file without imports.
  EXPECT_THROW(CodingContextStore::file_imports_in(malformed, "m.py"), common::TypeError);
  EXPECT_THROW(CodingContextStore::importers_in(malformed, "x"), common::TypeError);
}

// Chunks whose words meet module names in every way: inside longer words, at word and
// text ends, across separators, in upper case and beyond ASCII, and in records of one
// path or with no import at all.
Json importer_search_contexts() {
  // a/one.py has two separate records, and e/five.py has no "chunks" key at all. The Greek names
  // are there because Unicode lower-cases Σ to ς at the end of a word and to σ elsewhere, so a
  // word lower-cased alone can differ from the same word inside its text. İ lower-cases to two
  // code points, which changes the length of the text.
  return Json::parse(R"json([
    {"file_path": "a/one.py", "chunks": [
      {"content": "Import OS\nfrom Pkg.Utils import Load", "start_line": 1},
      {"content": "import cost_tools", "start_line": 3}]},
    {"file_path": "b/two.py", "chunks": [
      {"content": "utils, but no imports here", "start_line": 1},
      {"content": "from .sibling import x  # naïve Ünïcode café İstanbul", "start_line": 2},
      {"content": "import σ.Σ", "start_line": 4}]},
    {"file_path": "c/three.py", "chunks": [
      {"content": "x = 1\nimport a-b.c_d", "start_line": 1},
      {"content": "import zzz", "start_line": 2}]},
    {"file_path": "a/one.py", "chunks": [{"content": "import zzz\nimport os", "start_line": 7}]},
    {"file_path": "d/four.py", "chunks": [{"content": "import ΑΣ.Σ", "start_line": 1}]},
    {"file_path": "g/seven.py", "chunks": [{"content": "import x.ς", "start_line": 2}]},
    {"file_path": "e/five.py"}])json");
}

TEST_F(TavrelQueriesTest, ImporterSearchGivesThePlainSearchRepliesForEveryKindOfName) {
  const Json contexts = importer_search_contexts();
  store_._save_agent_data("a", "file_contexts", contexts);
  const std::pair<const char*, std::vector<std::string>> kinds[] = {
      {"whole words", {"os", "zzz", "load", "cost_tools", "c_d"}},
      {"upper case", {"OS", "ZZZ", "Load", "PKG.UTILS"}},
      {"inside words", {"util", "tils", "cost", "tools_", "zz", "ασ"}},
      {"dotted", {"pkg.utils", "Os.Path", "sys.os", "mod.absent", ".sibling"}},
      {"beyond ASCII", {"café", "CAFÉ", "Ünïcode", "naïve", "İstanbul", "i̇stanbul"}},
      {"lower-cased by context", {"σ", "Σ", "ς", "σ.Σ", "ΑΣ.Σ", "X.Σ"}},
      {"separators, empty parts", {"a-b", "a-b.c_d", "b.c", "-", ".", "x.", ""}},
      {"across words", {"import", "import x", "x  #", "1\nimport", "e/five"}},
      {"in no import chunk", {"absent", "here"}},
  };
  for (const auto& [kind, names] : kinds) {
    for (const std::string& name : names) {
      SCOPED_TRACE(std::string(kind) + ": " + name);
      // The static search over the loaded contexts serves as the reference for the store's own
      // search, so a name passes whenever both agree, even if both find nothing.
      EXPECT_EQ(store_.find_importers("a", name), CodingContextStore::importers_in(contexts, name));
    }
  }
  // The table holds names found through the words, names found chunk by chunk, and
  // names found nowhere.
  EXPECT_EQ(store_.find_importers("a", "zzz").size(), 2u);
  // Only "import a-b.c_d" in c/three.py contains this name, which has a separator inside it.
  EXPECT_EQ(store_.find_importers("a", "a-b").size(), 1u);
  EXPECT_TRUE(store_.find_importers("a", "absent").empty());
}

TEST_F(TavrelQueriesTest, ImportQueriesSeeEachNewStateOfTheContextsFile) {
  Json contexts = importer_search_contexts();
  store_._save_agent_data("a", "file_contexts", contexts);
  // Asking before the change makes the store answer from the old state first, so an empty reply
  // wrongly kept would show up in the next query.
  ASSERT_TRUE(store_.find_importers("a", "fresh_module").empty());
  const auto before = store_._agent_records_view("a", "file_contexts");

  contexts.push_back(Json::parse(R"({"file_path": "f/six.py", "chunks": [
      {"content": "import fresh_module", "start_line": 9}]})"));
  store_._save_agent_data("a", "file_contexts", contexts);
  EXPECT_EQ(store_.find_importers("a", "fresh_module"),
            Json::parse(R"([{"file_path": "f/six.py", "import_statement": "import fresh_module",
                             "line": 9}])"));
  EXPECT_EQ(store_.get_file_imports("a", "f/six.py").size(), 1u);
  // A reading held from before the change still answers for itself.
  EXPECT_EQ(store_.file_imports("a", before, "f/six.py"), Json::array());

  // Rewritten on disk by someone else, at another size.
  contexts[0]["chunks"][0]["content"] = "import fresh_module_two";
  // This write goes round _save_agent_data, so the store can learn of it only from the file
  // itself.
  tavrel_test::write_text("store/agents/a/file_contexts.json", contexts.dump());
  // Both a/one.py and f/six.py match, because "fresh_module" is a substring of "fresh_module_two".
  EXPECT_EQ(store_.find_importers("a", "fresh_module").size(), 2u);
  EXPECT_EQ(store_.get_file_imports("a", "a/one.py")[0]["module"], "fresh_module_two");
}

TEST_F(TavrelQueriesTest, MalformedStoredChunksReachTheCaller) {
  store_._save_agent_data("a", "file_contexts",
                          Json::parse(R"([{"file_path": "m.py", "chunks": [{"name": 5}]}])"));
  // A name that is a number raises an error in the symbol search; the chunk is not skipped.
  EXPECT_THROW(store_.find_symbol_references("a", "x"), common::TypeError);
  store_._save_agent_data("a", "file_contexts",
                          Json::parse(R"([{"file_path": "m.py", "chunks": "text"}])"));
  EXPECT_THROW(store_.get_file_imports("a", "m.py"), common::TypeError);
  EXPECT_THROW(store_.find_importers("a", "x"), common::TypeError);
}

// Enough records that a change of a few is read beside the words of the others, which
// the queries keep across writes.
TEST_F(TavrelQueriesTest, ImportQueriesAfterChangesOfSomeRecordsGiveThePlainReplies) {
  // The hash_id comes from the name alone, so a chunk stored again as "f7" keeps its id and name
  // while its content changes.
  const auto chunk = [](const std::string& name, const std::string& content) {
    return Json{{"hash_id", "h_" + name}, {"name", name},    {"type", "function"},
                {"content", content},     {"start_line", 1}, {"end_line", 2}};
  };
  // The imports form a ring: module i imports shared, module i+1 and module i+7, modulo 40. Module
  // 39, for example, imports mod0 and mod6, and mod7 is imported by modules 6 and 0.
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    store_.store_file_chunks(
        "a", "m/mod" + n + ".py",
        Json::array({chunk("f" + n, "import shared\nimport mod" + std::to_string((i + 1) % 40)),
                     chunk("g" + n, "from mod" + std::to_string((i + 7) % 40) + " import x")}));
  }
  const auto expect_plain_replies = [&](const std::string& after) {
    // Loaded afresh on each call, so that the reference replies belong to the state just written.
    const Json contexts = store_._load_agent_data("a", "file_contexts");
    for (const char* name : {"shared", "mod7", "mod1", "fresh", "mod", "Shared.x", "os"}) {
      EXPECT_EQ(store_.find_importers("a", name), CodingContextStore::importers_in(contexts, name))
          << name << " after " << after;
    }
    // mod3 is later removed and new.py later added, so each is asked for both while it is stored
    // and while it is not.
    for (const char* path : {"m/mod3.py", "m/mod7.py", "m/new.py", "app/service.py"}) {
      EXPECT_EQ(store_.get_file_imports("a", path),
                CodingContextStore::file_imports_in(contexts, path))
          << path << " after " << after;
    }
  };
  // Run before any change, so that the queries already have words to keep when the first record is
  // replaced.
  expect_plain_replies("nothing");
  // The record shrinks from two chunks to one: mod7 no longer imports shared, mod8 or mod14.
  store_.store_file_chunks("a", "m/mod7.py", Json::array({chunk("f7", "import fresh")}));
  expect_plain_replies("a record replaced in place");
  // mod3 imported mod10, which the name "mod1" matches as a substring, so its removal changes that
  // reply as well as the one for shared.
  ASSERT_TRUE(store_.delete_code_mem("a", "m/mod3.py"));
  expect_plain_replies("a record removed");
  store_.store_file_chunks("a", "m/new.py",
                           Json::array({chunk("n", "import fresh\nimport mod7\nimport shared")}));
  expect_plain_replies("a record appended");
  // Called only for its side effect: counting the access rewrites the contexts file while the
  // chunks stay the same.
  store_.retrieve_file_context("a", "m/mod9.py");
  expect_plain_replies("an access counted");
  // mod7 moves from the importers of fresh to those of mod1, which leaves m/new.py as the one
  // importer of fresh.
  store_.store_file_chunks("a", "m/mod7.py", Json::array({chunk("f7", "import mod1")}));
  expect_plain_replies("the replaced record replaced again");
}

}  // namespace
}  // namespace vexil_coding
