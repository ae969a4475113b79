// The console programs, each run as its own process in a temporary working directory:
// exit codes, golden output (ids and the working directory masked) and the data the
// programs leave behind. The golden files under fixtures/programs are a program's
// output in an empty directory, masked as masked() does; the scores in them come from
// the memory store, the retriever and the embedding client, so a change to those
// shows here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/json.h"
#include "common/regex.h"
#include "common/text.h"
#include "support/test_support.h"

namespace {

using common::Json;
using ::testing::HasSubstr;
using ::testing::Not;

struct Outcome {
  // Stays -1 unless the shell ended by a normal exit, so no check against 0 or 1 can pass by
  // accident.
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Makes one shell word of any text. Nothing is special between single quotes but the quote itself,
// so each one closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  return "'" + common::replace_all(text, "'", "'\\''") + "'";
}

// Runs `program` in `dir` with `input` on standard input and `environment` ("NAME=value"
// pieces) added to its environment.
Outcome run(const char* program, const test_support::TempDir& dir, const std::string& input = "",
            const std::string& environment = "") {
  // Input always comes from a file, so a program that reads past it meets end of input instead of
  // waiting at a terminal. The three stdio files lie in the working directory beside the program's
  // own data, and a second run in the same directory overwrites them.
  common::write_file_atomic(dir / "stdin.txt", input);
  // `environment` goes in unquoted, because the shell must see NAME=value in front of the command
  // to treat it as an assignment for that command alone. Values therefore have to arrive already
  // quoted, as install_catalogue() does it. The redirections name files relative to `dir`, which
  // works because the cd comes first; if the cd fails, the program isn't started.
  const std::string command = "cd " + quoted(dir.path().string()) + " && " + environment + " " +
                              quoted(program) + " <stdin.txt >stdout.txt 2>stderr.txt";
  const int status = std::system(command.c_str());
  Outcome result;
  // std::system() gives a wait status, not an exit code, so the code has to be taken out with the
  // macros: exit code 1 is usually the status 256.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = common::read_file(dir / "stdout.txt");
  result.err = common::read_file(dir / "stderr.txt");
  return result;
}

// The output with the working directory shown as "<dir>" and every 8-digit hex id
// (the shown part of a UUID or commit id) as "<id>".
std::string masked(const std::string& out, const test_support::TempDir& dir) {
  // The word boundaries leave longer runs of hex digits alone, but a hyphen is a boundary too, so
  // the first group of a full UUID is masked. A decimal number of exactly eight digits would also
  // turn into "<id>".
  static const common::Regex id(R"(\b[0-9a-f]{8}\b)");
  // Paths are replaced before ids. A directory name that holds an 8-digit hex part would otherwise
  // be altered first and no longer match the path searched for.
  std::string shown = common::replace_all(out, dir.path().string(), "<dir>");
  // The programs see their working directory with symbolic links resolved.
  shown = common::replace_all(shown, std::filesystem::canonical(dir.path()).string(), "<dir>");
  return id.sub("<id>", shown);
}

std::vector<std::string> lines(const std::string& out) { return common::splitlines(out); }

// ---- example ----

TEST(ExampleProgramTest, WalksThroughTheMemoryHalf) {
  test_support::TempDir dir;
  Outcome first = run(EXAMPLE_PROGRAM, dir);
  // A failed run ends the test here with the program's error output, before a long and useless
  // comparison with the golden file.
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(masked(first.out, dir), test_support::read_fixture("programs/example.txt"));

  // The export file holds the whole export map in the stores' file form.
  const std::string exported = common::read_file(dir / ".vexil_example/export.json");
  const Json document = common::loads(exported);
  // Parsing the file and dumping it again must give the same bytes, which pins the indentation,
  // the key order and the number format without a second golden file.
  EXPECT_EQ(exported, common::dumps_indented(document));
  EXPECT_EQ(document["version"], "1.0.0");
  EXPECT_EQ(document["agent_id"], "demo-agent");
  EXPECT_EQ(document["memories"].size(), 6u);
}

TEST(ExampleProgramTest, SecondRunSeesTheFirstRunsData) {
  test_support::TempDir dir;
  ASSERT_EQ(run(EXAMPLE_PROGRAM, dir).exit_code, 0);
  Outcome second = run(EXAMPLE_PROGRAM, dir);
  ASSERT_EQ(second.exit_code, 0) << second.err;
  // The counts carry on from the first run. Its 6 exported memories and 5 new ones make the 11 of
  // the total line, and one more is added before the export of 12. Contains() compares whole
  // lines, so a total of 110 would not pass for 11, but the order of the lines is not checked.
  const std::vector<std::string> shown = lines(second.out);
  for (const char* line : {"   Total memories: 11", "   Checkpoints: 1",
                           "   History (4 commits):", "   Exported 12 memories",
                           "   Session ended, checkpoint created: True"}) {
    EXPECT_THAT(shown, ::testing::Contains(line));
  }
  EXPECT_EQ(common::loads(common::read_file(dir / ".vexil_example/export.json"))["memories"].size(),
            12u);
}

TEST(ExampleProgramTest, StopsAtAStoreFailure) {
  test_support::TempDir dir;
  // A regular file stands where the program needs its data directory, so the store can't create
  // anything below it.
  common::write_file_atomic(dir / ".vexil_example", "not a directory");
  Outcome failed = run(EXAMPLE_PROGRAM, dir);
  EXPECT_EQ(failed.exit_code, 1);
  // The exact comparison shows that the heading is printed before the store is first touched and
  // that nothing follows the failure on standard output; the error goes to standard error alone.
  EXPECT_EQ(lines(failed.out),
            (std::vector<std::string>{std::string(60, '='), "Vexil Local - Example Usage",
                                      std::string(60, '=')}));
  EXPECT_THAT(failed.err, HasSubstr("example: common::IoError: "));
}

// ---- fennick ----

TEST(FennickProgramTest, ChecksVectorStorageAndSearchAndKeepsTheDataOnNo) {
  test_support::TempDir dir;
  Outcome checked = run(FENNICK_PROGRAM, dir, "n\n");
  ASSERT_EQ(checked.exit_code, 0) << checked.err;
  EXPECT_EQ(masked(checked.out, dir), test_support::read_fixture("programs/fennick.txt"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / ".vexil_test_data/agents/test-vector-agent"));

  // A second run reopens the data: the samples are added again and found twice.
  Outcome again = run(FENNICK_PROGRAM, dir, "\n");
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_THAT(masked(again.out, dir),
              HasSubstr("  Query: 'Python programming'\n"
                        "    1. [5.963] Alice expressed that she enjoys programming in Pyt...\n"
                        "    2. [5.963] Alice expressed that she enjoys programming in Pyt...\n"));
  EXPECT_THAT(again.out, HasSubstr("'vector_count': 10"));
}

TEST(FennickProgramTest, OnlyYDeletesTheData) {
  struct Case {
    const char* answer;
    bool deleted;
  };
  // Case and surrounding blanks don't matter, and a last line without a newline is still an
  // answer. Only the single letter counts, though: "yes" keeps the data.
  for (const Case& c :
       {Case{"  Y \n", true}, Case{"y", true}, Case{"yes\n", false}, Case{"n\n", false}}) {
    test_support::TempDir dir;
    Outcome checked = run(FENNICK_PROGRAM, dir, c.answer);
    EXPECT_EQ(checked.exit_code, 0) << c.answer;
    EXPECT_EQ(std::filesystem::exists(dir / ".vexil_test_data"), !c.deleted) << c.answer;
    // Redirected input is not echoed, so the newline after the question is printed by the program
    // itself. It comes with the clean-up message; when the data is kept, the output stops right
    // behind the question.
    const std::string cleaned = "(y/n): \n✓ Test data cleaned up\n";
    if (c.deleted) {
      EXPECT_TRUE(checked.out.ends_with(cleaned)) << c.answer;
    } else {
      EXPECT_TRUE(checked.out.ends_with("(y/n): ")) << c.answer;
    }
  }
}

// No input at all is an error with exit code 1, while the empty line in the test above is an
// ordinary no with exit code 0. The question has already been printed by then, and the data must
// survive.
TEST(FennickProgramTest, EndOfInputAtTheQuestionFailsAndKeepsTheData) {
  test_support::TempDir dir;
  Outcome checked = run(FENNICK_PROGRAM, dir, "");
  EXPECT_EQ(checked.exit_code, 1);
  EXPECT_TRUE(checked.out.ends_with("Clean up test data? (y/n): "));
  EXPECT_THAT(checked.err, HasSubstr("end of input"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / ".vexil_test_data"));
}

TEST(FennickProgramTest, AFailedCheckStillAsksAndEndsWithAnError) {
  test_support::TempDir dir;
  common::create_directories(dir / ".vexil_test_data");
  // The text is cut off after the brace, so the JSON parser rejects it and the first check fails
  // before it has done any work.
  common::write_file_atomic(dir / ".vexil_test_data/config.json", "{damaged");
  Outcome checked = run(FENNICK_PROGRAM, dir, "y\n");
  EXPECT_EQ(checked.exit_code, 1);
  EXPECT_THAT(checked.out, HasSubstr("Test 1: Memory Store with Vector Search\n" +
                                     std::string(60, '=') + "\n\n✗ Test failed with error: "));
  // The checks stop at the first failure, yet the clean-up question is still asked and obeyed.
  // Deleting the data doesn't hide the failure: the exit code remains 1, and standard error names
  // both the error type and the check.
  EXPECT_THAT(checked.out, Not(HasSubstr("Test 2")));
  EXPECT_TRUE(checked.out.ends_with(
      "\n[Note: Test data is in .vexil_test_data/]\nClean up test data? (y/n): \n"
      "✓ Test data cleaned up\n"));
  EXPECT_THAT(checked.err, HasSubstr("fennick: common::JsonError in test_kessim_with_vectors: "));
  EXPECT_FALSE(std::filesystem::exists(dir / ".vexil_test_data"));
}

// ---- jorrel ----

TEST(JorrelProgramTest, SearchesAFreshStoreAndRemovesIt) {
  test_support::TempDir dir;
  // Data left from an earlier run is removed first: the searches see only this run's.
  common::create_directories(dir / ".vexil_search_test/agents/test");
  common::write_file_atomic(dir / ".vexil_search_test/agents/test/memories.json",
                            "[{\"id\": \"old\", \"lossless_restatement\": \"coffee coffee\"}]");
  Outcome searched = run(JORREL_PROGRAM, dir);
  ASSERT_EQ(searched.exit_code, 0) << searched.err;
  // The output is compared without masked(), so this program must print nothing that changes from
  // run to run, such as ids or paths.
  EXPECT_EQ(searched.out, test_support::read_fixture("programs/jorrel.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir / ".vexil_search_test"));
}

// ---- wimble and ulvane ----

// Writes a catalogue of the protocol package and returns the environment that installs
// it for a program.
std::string install_catalogue(const test_support::TempDir& dir, const Json& catalogue) {
  // The catalogue maps dotted module names to entries: "package" marks a package, "attributes"
  // lists the names it offers, and "fails" with "message" makes loading it fail. The file lies in
  // `dir`, which must outlive the run.
  common::write_file_atomic(dir / "catalogue.json", common::dumps(catalogue));
  return "VEXIL_PROTOCOL_CATALOGUE=" + quoted((dir / "catalogue.json").string());
}

const Json kPackage = {{"package", true}};

TEST(WimbleProgramTest, ListsTheModulesAndTheirMessageNames) {
  test_support::TempDir dir;
  Outcome listed = run(WIMBLE_PROGRAM, dir);
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(listed.out, test_support::read_fixture("programs/wimble.txt"));
}

TEST(WimbleProgramTest, ReportsEachModuleThatFailsAndGoesOn) {
  test_support::TempDir dir;
  const std::string environment = install_catalogue(
      dir, {{"mcp", kPackage},
            {"mcp.types", {{"attributes", {"UserMessage", "message", "MESSAGE", "Messages"}}}},
            {"mcp.a", {{"attributes", {"UserMessage"}}}},
            {"mcp.b", {{"fails", "load"}, {"message", "b is missing a dependency"}}},
            {"mcp.c", {{"fails", "error"}, {"message", "c raised"}}},
            {"mcp.d", {{"package", true}, {"fails", "load"}, {"message", "d is broken"}}},
            {"mcp.d.inner", Json::object()},
            {"mcp.e", Json::object()}});
  Outcome listed = run(WIMBLE_PROGRAM, dir, "", environment);
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(lines(listed.out), (std::vector<std::string>{
                                   "mcp.a",
                                   "  Found UserMessage in mcp.a",
                                   "mcp.b",
                                   "  Error importing mcp.b: b is missing a dependency",
                                   "mcp.c",
                                   "  Error importing mcp.c: c raised",
                                   "mcp.d",
                                   "  Error importing mcp.d: d is broken",
                                   "mcp.e",
                                   "mcp.types",
                                   "  Found Messages in mcp.types",
                                   "  Found UserMessage in mcp.types",
                               }));
}

TEST(WimbleProgramTest, FailsWhenThePackageOrItsWalkFails) {
  struct Case {
    const char* what;
    Json catalogue;
    std::vector<std::string> printed;
    const char* error;
  };
  // In the first case nothing is printed although mcp.a exists, so mcp.types is needed before the
  // listing starts. In the second, a package fails with "error" and is reported, but the walk into
  // it then ends the program. The test above shows the milder outcomes: a "load" failure only
  // skips the package, and an "error" in a plain module is reported and passed.
  const std::vector<Case> cases = {
      {"no mcp.types", {{"mcp", kPackage}, {"mcp.a", Json::object()}}, {}, "No module named"},
      {"a subpackage that raises",
       {{"mcp", kPackage},
        {"mcp.types", Json::object()},
        {"mcp.s", {{"package", true}, {"fails", "error"}, {"message", "s raised"}}},
        {"mcp.s.t", Json::object()}},
       {"mcp.s", "  Error importing mcp.s: s raised"},
       "s raised"},
  };
  for (const Case& c : cases) {
    test_support::TempDir dir;
    Outcome listed = run(WIMBLE_PROGRAM, dir, "", install_catalogue(dir, c.catalogue));
    EXPECT_EQ(listed.exit_code, 1) << c.what;
    EXPECT_EQ(lines(listed.out), c.printed) << c.what;
    EXPECT_THAT(listed.err, HasSubstr(c.error)) << c.what;
  }
}

TEST(UlvaneProgramTest, ReportsTheFirstNameThatCannotBeLoaded) {
  struct Case {
    const char* what;
    Json catalogue;  // null: the standard package
    std::string printed;
  };
  const Json fastmcp = {{"attributes", {"FastMCP", "Context"}}};
  // With only mcp present, the message names mcp.server, the first missing part of the dotted
  // path, and not mcp.server.fastmcp. Each failure listed here is an expected answer, so the
  // program still exits with 0.
  const std::vector<Case> cases = {
      {"the standard package", nullptr, "Imports successful\n"},
      {"both modules missing",
       {{"mcp", kPackage}},
       "Import failed: No module named 'mcp.server'\n"},
      // mcp.types would raise if it were tried after the missing Context.
      {"Context missing",
       {{"mcp", kPackage},
        {"mcp.server", kPackage},
        {"mcp.server.fastmcp", {{"package", true}, {"attributes", {"FastMCP"}}}},
        {"mcp.types", {{"fails", "error"}, {"message", "not reached"}}}},
       "Import failed: cannot import name 'Context' from 'mcp.server.fastmcp'\n"},
      {"a module that fails to load",
       {{"mcp", kPackage},
        {"mcp.server", kPackage},
        {"mcp.server.fastmcp", fastmcp},
        {"mcp.types", {{"fails", "load"}, {"message", "types is broken"}}}},
       "Import failed: types is broken\n"},
  };
  for (const Case& c : cases) {
    test_support::TempDir dir;
    const std::string environment =
        c.catalogue.is_null() ? "" : install_catalogue(dir, c.catalogue);
    Outcome checked = run(ULVANE_PROGRAM, dir, "", environment);
    EXPECT_EQ(checked.exit_code, 0) << c.what << checked.err;
    EXPECT_EQ(checked.out, c.printed) << c.what;
  }
}

// A module that fails with "error" raises something other than an import failure. The program
// doesn't turn that into an "Import failed" line: standard output stays empty and the exit code is
// 1, whereas "load" failures above end with 0.
TEST(UlvaneProgramTest, OtherErrorsAreNotCaught) {
  test_support::TempDir dir;
  const std::string environment = install_catalogue(
      dir, {{"mcp", kPackage},
            {"mcp.server", {{"package", true}, {"fails", "error"}, {"message", "server raised"}}}});
  Outcome checked = run(ULVANE_PROGRAM, dir, "", environment);
  EXPECT_EQ(checked.exit_code, 1);
  EXPECT_EQ(checked.out, "");
  EXPECT_THAT(checked.err, HasSubstr("server raised"));
}

}  // namespace
