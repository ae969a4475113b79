// The vector and search self-check: builds a memory store with vectors on over
// "./.vexil_test_data", stores five sample memories for "test-vector-agent", runs four
// keyword searches and four hybrid searches, prints the vector statistics, and asks
// whether to delete the data directory ("Clean up test data? (y/n): ", answered on
// standard input; only "y" deletes it).
//
// Exit code: 0 when every check ran without an error; 1 when a check failed (its
// error is printed and the run goes on to the question), when no answer can be read
// (end of input), or when the clean-up fails.
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/numbers.h"
#include "common/text.h"
#include "vexil/programs/program_support.h"
#include "vexil/vexil.h"

namespace {

using common::Json;
using program_support::field_or;
using program_support::first;

constexpr const char* kDataDir = "./.vexil_test_data";
constexpr const char* kAgent = "test-vector-agent";
const std::string kRule(60, '=');

struct SampleMemory {
  const char* content;
  const char* lossless_restatement;
  std::vector<std::string> keywords;
  const char* topic;
};

const std::vector<SampleMemory>& memories_to_add() {
  static const std::vector<SampleMemory> memories = {
      {"User's name is Alice",
       "The user introduced themselves as Alice",
       {"name", "Alice", "introduction"},
       "personal information"},
      {"User likes Python programming",
       "Alice expressed that she enjoys programming in Python",
       {"Python", "programming", "preferences"},
       "technical preferences"},
      {"User's favorite color is blue",
       "Alice mentioned that her favorite color is blue",
       {"color", "blue", "favorite", "preferences"},
       "personal preferences"},
      {"User works at TechCorp",
       "Alice works as a software engineer at TechCorp company",
       {"work", "TechCorp", "software engineer", "job"},
       "employment"},
      {"User prefers dark mode",
       "Alice prefers using dark mode theme in applications",
       {"dark mode", "theme", "preferences", "UI"},
       "UI preferences"},
  };
  return memories;
}

// Set when a check reports an error of its own; main() then ends with exit code 1.
bool check_failed = false;

void banner(std::string_view title) {
  std::cout << "\n" << kRule << "\n" << title << "\n" << kRule << "\n";
}

std::string score_text(const Json& hit, std::string_view key) {
  return common::format_fixed(program_support::number(field_or(hit, key, 0), key), 3);
}

// The first 50 characters of the hit's restatement ("" without one), then "...".
std::string hit_text(const Json& hit) {
  return first(program_support::text(field_or(hit, "lossless_restatement", ""),
                                     "lossless_restatement"),
               50) +
         "...";
}

void print_query(std::string_view query) { std::cout << "\n  Query: '" << query << "'\n"; }

std::unique_ptr<vexil::LocalKessim> test_kessim_with_vectors() {
  banner("Test 1: Memory Store with Vector Search");
  auto store = std::make_unique<vexil::LocalKessim>(kDataDir, true);
  std::cout << "✓ Memory store created\n"
            << "  Root path: " << store->root_path().string() << "\n"
            << "  Vectors enabled: " << (store->enable_vectors() ? "True" : "False") << "\n";
  std::cout << "\n  Adding " << memories_to_add().size() << " test memories...\n";
  for (const SampleMemory& memory : memories_to_add()) {
    vexil::MemoryOptions options;
    options.lossless_restatement = memory.lossless_restatement;
    options.keywords = memory.keywords;
    options.topic = memory.topic;
    std::string id = store->add_memory(kAgent, memory.content, options);
    std::cout << "  ✓ Added: " << first(id, 8) << "... - " << memory.topic << "\n";
  }
  return store;
}

void test_keyword_search(vexil::LocalKessim& store) {
  banner("Test 2: Keyword Search");
  for (const char* query : {"Python programming", "What is Alice's favorite color?",
                            "dark mode preferences", "Where does Alice work?"}) {
    print_query(query);
    const Json hits = store.search_memory(kAgent, query, 3);
    if (hits.empty()) std::cout << "    No results found\n";
    int position = 0;
    for (const Json& hit : hits) {
      std::cout << "    " << ++position << ". [" << score_text(hit, "score") << "] "
                << hit_text(hit) << "\n";
    }
  }
}

void test_hybrid_search(vexil::LocalKessim& store) {
  banner("Test 3: Hybrid Search (Semantic + Keyword)");
  for (const char* query :
       {"user's programming language preference", "personal details about the user",
        "what theme does the user like", "employment information"}) {
    print_query(query);
    try {
      const Json hits = store.hybrid_search_memory(kAgent, query, 3);
      if (hits.empty()) std::cout << "    No results found\n";
      int position = 0;
      for (const Json& hit : hits) {
        ++position;
        const double hybrid =
            program_support::number(field_or(hit, "hybrid_score", 0), "hybrid_score");
        if (hybrid != 0) {
          std::cout << "    " << position << ". [H:" << score_text(hit, "hybrid_score")
                    << " S:" << score_text(hit, "semantic_score")
                    << " K:" << score_text(hit, "keyword_score") << "] " << hit_text(hit) << "\n";
        } else {
          std::cout << "    " << position << ". [score:" << score_text(hit, "score") << "] "
                    << hit_text(hit) << " (keyword fallback)\n";
        }
      }
    } catch (const std::exception& error) {
      check_failed = true;
      std::cout << "    Error: " << error.what() << "\n"
                << "    (Hybrid search may require numpy and a working embedding API)\n";
    }
  }
}

void test_vector_stats(vexil::LocalKessim& store) {
  banner("Test 4: Vector Statistics");
  try {
    std::cout << "  Vector stats: " << common::repr_text(store.get_vector_stats(kAgent)) << "\n";
  } catch (const std::exception& error) {
    check_failed = true;
    std::cout << "  Error getting stats: " << error.what() << "\n";
  }
}

void cleanup_test_data() {
  if (!std::filesystem::exists(kDataDir)) return;
  std::filesystem::remove_all(kDataDir);
  std::cout << "\n✓ Test data cleaned up\n";
}

// The question at the end; false when no answer could be read.
bool ask_about_cleanup() {
  std::cout << "\n[Note: Test data is in .vexil_test_data/]\n"
            << "Clean up test data? (y/n): " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  if (common::lower(common::strip(answer)) == "y") cleanup_test_data();
  return true;
}

}  // namespace

int main() {
  try {
    banner("  Vexil Local - Vector Storage Engine Tests");
    // Which check was running, for the report of a failure.
    const char* check = "test_kessim_with_vectors";
    try {
      std::unique_ptr<vexil::LocalKessim> store = test_kessim_with_vectors();
      check = "test_keyword_search";
      test_keyword_search(*store);
      check = "test_hybrid_search";
      test_hybrid_search(*store);
      check = "test_vector_stats";
      test_vector_stats(*store);
      banner("  All tests completed!");
    } catch (const std::exception& error) {
      check_failed = true;
      std::cout << "\n✗ Test failed with error: " << error.what() << "\n";
      std::cout.flush();
      std::cerr << "fennick: " << program_support::error_kind(error) << " in " << check << ": "
                << error.what() << std::endl;
    }
    if (!ask_about_cleanup()) {
      std::cout.flush();
      std::cerr << "\nfennick: no answer: end of input" << std::endl;
      return 1;
    }
    std::cout.flush();
    return check_failed ? 1 : 0;
  } catch (const std::exception& error) {
    return program_support::report_failure("fennick", error);
  }
}
