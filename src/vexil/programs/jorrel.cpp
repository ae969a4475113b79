// Test the improved search functionality.
//
// The search smoke program: seeds a fresh memory facade in "./.vexil_search_test"
// (removed first when left over from an earlier run) with four memories for the agent
// "test", runs five keyword searches, prints each search's hits, and removes the
// directory again. A failure ends the run with the error on standard error and exit
// code 1, leaving the directory for the next run to remove.
#include <filesystem>
#include <iostream>
#include <string>

#include "common/errors.h"
#include "common/json.h"
#include "common/text.h"
#include "vexil/api.h"
#include "vexil/programs/program_support.h"

namespace {

using common::Json;
using program_support::field;

constexpr const char* kDataDir = "./.vexil_search_test";
constexpr const char* kAgent = "test";
const std::string kRule(60, '=');

Json memory(const char* restatement, Json keywords, const char* topic) {
  Json entry = Json::object();
  entry["lossless_restatement"] = restatement;
  entry["keywords"] = std::move(keywords);
  entry["topic"] = topic;
  return Json::array({std::move(entry)});
}

struct Search {
  const char* label;
  const char* query;
};

void run() {
  if (std::filesystem::exists(kDataDir)) std::filesystem::remove_all(kDataDir);
  vexil::LocalAPI api(kDataDir);

  std::cout << "Adding test memories...\n";
  api.add_memory(
      kAgent, memory("I love coffee in the morning",
                     Json::array({"coffee", "morning", "preference", "beverage"}), "preferences"));
  api.add_memory(kAgent, memory("Elvanor is building an AI context storage system called vexil",
                                Json::array({"project", "vexil", "AI", "storage"}), "work"));
  api.add_memory(kAgent, memory("User prefers Python over JavaScript for backend development",
                                Json::array({"Python", "JavaScript", "programming", "backend"}),
                                "preferences"));
  api.add_memory(kAgent, memory("The user's favorite color is blue",
                                Json::array({"color", "blue", "favorite"}), "preferences"));

  std::cout << kRule << "\nSearch Tests\n" << kRule << "\n";
  const Search searches[] = {
      {"1. Query: 'What does user love to have in morning?'",
       "What does user love to have in morning?"},
      {"2. Query: 'coffee morning'", "coffee morning"},
      {"3. Query: 'What is the user building?'", "building project vexil"},
      {"4. Query: 'Python programming'", "Python programming"},
      {"5. Query: 'favorite color'", "favorite color"},
  };
  for (const Search& search : searches) {
    std::cout << "\n" << search.label << "\n";
    const Json reply = api.search_memory(kAgent, search.query);
    std::cout << "   Results: " << common::display_text(field(reply, "count")) << "\n";
    for (const Json& hit : program_support::list(field(reply, "results"), "results")) {
      const std::string& text =
          program_support::text(field(hit, "lossless_restatement"), "lossless_restatement");
      program_support::number(field(hit, "score"), "score");
      std::cout << "   - " << program_support::first(text, 50)
                << "... (score: " << common::display_text(field(hit, "score")) << ")\n";
    }
  }

  std::cout << "\n" << kRule << "\nSearch tests complete!\n";
  // The facade made the directory; its absence here means something else removed it.
  if (std::filesystem::remove_all(kDataDir) == 0) {
    throw common::IoError("No such file or directory", kDataDir);
  }
}

}  // namespace

int main() {
  try {
    run();
    std::cout.flush();
    return 0;
  } catch (const std::exception& error) {
    return program_support::report_failure("jorrel", error);
  }
}
