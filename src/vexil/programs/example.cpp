// Vexil Local - Example Usage
//
// This script demonstrates the core features of the local AI context storage system.
// It walks the memory half through the memory facade, against "./.vexil_example" and
// the agent "demo-agent": a session, memories, keyword search, the remembering
// heuristics, the folder view, statistics, version control, vector search and a
// context answer, a summary, an export to "./.vexil_example/export.json", and the end
// of the session. Everything stays on disk, so a second run sees the first run's data.
//
// No step catches anything: a failed call, a missing key or a value of another kind
// ends the run with the error on standard error and exit code 1.
#include <iostream>
#include <string>

#include "common/files.h"
#include "common/json.h"
#include "common/numbers.h"
#include "common/text.h"
#include "vexil/api.h"
#include "vexil/programs/program_support.h"

namespace {

using common::Json;
using program_support::field;
using program_support::field_or;
using program_support::first;
using program_support::list;
using program_support::text;

// A relative path, so the data lands under the directory the program is started from. The closing
// message prints its absolute form for that reason.
constexpr const char* kDataDir = "./.vexil_example";
constexpr const char* kAgent = "demo-agent";
constexpr const char* kExportFile = "./.vexil_example/export.json";
// The parentheses matter: they ask for sixty copies of '='. With braces, std::string would take 60
// and '=' as a list of two characters.
const std::string kRule(60, '=');

// Accepts a value of whatever kind and does not check it, so it suits output where a number, a
// text or a list may come back. Where the kind matters, the code calls text, number or list
// instead, which throw.
std::string show(const Json& value) { return common::display_text(value); }

void heading(std::string_view title) { std::cout << "\n" << title << "\n"; }

// The text a vector-search hit shows: its restatement when present and not empty, else
// its content, else nothing.
std::string hit_text(const Json& hit) {
  // Null as the fallback puts an absent key and a stored null on the same path. field_or returns a
  // copy, and the string that text refers to lives in that copy, so it has to be returned by
  // value.
  Json restatement = field_or(hit, "lossless_restatement", nullptr);
  if (!restatement.is_null() && common::truthy(restatement)) {
    return text(restatement, "lossless_restatement");
  }
  return text(field_or(hit, "content", ""), "content");
}

// The score a vector-search hit shows: `score_key` when present and not zero, else
// "score", else 0.
double hit_score(const Json& hit, std::string_view score_key) {
  // With score_key "hybrid_score", a hit holding 0.82 there shows 0.820. A hit holding 0 or no
  // such key shows its "score", and one with neither shows 0.000. A score that is present, not
  // zero and not a number throws.
  Json score = field_or(hit, score_key, nullptr);
  if (!score.is_null() && common::truthy(score)) {
    return program_support::number(score, score_key);
  }
  return program_support::number(field_or(hit, "score", 0), "score");
}

// Prints one reply of a vector search: the total, the kind of search, then at most three hits. The
// total comes from "count", so it can be larger than the number of lines below it.
void show_vector_hits(const Json& reply, std::string_view score_key) {
  // "count" has to be there, while a reply without "search_type" is shown as "fallback".
  std::cout << "       Found: " << show(field(reply, "count"))
            << " results (type: " << show(field_or(reply, "search_type", "fallback")) << ")\n";
  // field and list both pass references through, so this names the array inside reply and copies
  // nothing. It is valid for as long as reply is.
  const Json& results = list(field(reply, "results"), "results");
  for (std::size_t i = 0; i < results.size() && i < 3; ++i) {
    const Json& hit = results[i];
    std::string score = common::format_fixed(hit_score(hit, score_key), 3);
    std::cout << "         - [" << score << "] " << first(hit_text(hit), 50) << "...\n";
  }
}

// Builds one entry in the shape add_memory is given here. The arguments are taken by value and
// moved in, so a caller's temporaries are not copied again.
Json memory(std::string restatement, Json keywords, Json persons, std::string topic) {
  Json entry = Json::object();
  entry["lossless_restatement"] = std::move(restatement);
  entry["keywords"] = std::move(keywords);
  // Null stands for "no persons": the key is then left out of the entry instead of being stored as
  // null.
  if (!persons.is_null()) entry["persons"] = std::move(persons);
  entry["topic"] = std::move(topic);
  return entry;
}

// Runs the numbered steps in order on one LocalAPI. The order matters: the searches, listings,
// statistics and export read what the earlier steps stored, and the session opened in step 1 is
// ended in step 11. Any exception leaves through main, so the later steps do not run.
void main_walk_through() {
  std::cout << kRule << "\nVexil Local - Example Usage\n" << kRule << "\n";
  vexil::LocalAPI api(kDataDir);
  const std::string agent = kAgent;

  heading("1. Starting session...");
  Json session = api.session_start(agent);
  std::cout << "   Session started: " << first(text(field(session, "session_id"), "session_id"), 8)
            << "...\n";

  heading("2. Adding memories...");
  Json memories = Json::array();
  memories.push_back(memory("The user's name is Elvanor",
                            Json::array({"name", "Elvanor", "identity"}), Json::array({"Elvanor"}),
                            "personal"));
  memories.push_back(memory("Elvanor prefers Python over JavaScript for backend development",
                            Json::array({"Python", "JavaScript", "backend", "preference"}), nullptr,
                            "preferences"));
  memories.push_back(memory("Elvanor is building an AI context storage system called vexil",
                            Json::array({"project", "vexil", "AI", "context", "storage"}), nullptr,
                            "work"));
  Json added = api.add_memory(agent, memories);
  std::cout << "   Added " << show(field(added, "count")) << " memories\n";
  Json short_ids = Json::array();
  // The second argument of text is just the name used in its error message; every id here is
  // reported as "entry_ids" if it is not a text.
  for (const Json& id : list(field(added, "entry_ids"), "entry_ids")) {
    short_ids.push_back(first(text(id, "entry_ids"), 8));
  }
  std::cout << "   Entry IDs: " << common::repr_text(short_ids) << "\n";

  heading("3. Searching memories...");
  Json found = api.search_memory(agent, "Python");
  std::cout << "   Found " << show(field(found, "count")) << " results for 'Python':\n";
  const Json& results = list(field(found, "results"), "results");
  for (std::size_t i = 0; i < results.size() && i < 3; ++i) {
    const Json& hit = results[i];
    // Unlike hit_text, this asks for the restatement with field, so a hit without that key ends
    // the run. A key that is present but empty falls back to "content", which must then exist.
    const char* shown_key = "lossless_restatement";
    if (!common::truthy(field(hit, shown_key))) shown_key = "content";
    double score = program_support::number(field(hit, "score"), "score");
    std::cout << "      - " << first(text(field(hit, shown_key), shown_key), 60)
              << "... (score: " << common::format_fixed(score, 2) << ")\n";
  }

  heading("4. Testing auto-remember...");
  // The quoted part is cut at 30 characters and the dots are added whatever the length. "My
  // birthday is March 15th" has 25 and appears whole before the dots; the third message is cut
  // after "about th".
  for (const char* message : {"My birthday is March 15th", "I love coffee in the morning",
                              "Just a random comment about the weather"}) {
    Json remembered = api.auto_remember(agent, message);
    std::cout << "   '" << first(message, 30) << "...' -> "
              << show(field(remembered, "extracted_facts")) << " facts extracted\n";
  }

  heading("5. Browsing virtual file system...");
  // Returns the names of the nodes directly listed for a path; "" is used for the root. The reply
  // is kept in a named variable because the loop runs over a reference into it, and a temporary
  // would be gone before the first pass.
  auto node_names = [&](std::string_view path) {
    const Json listing = api.list_dir(agent, path);
    Json names = Json::array();
    for (const Json& node : list(field(listing, "nodes"), "nodes")) {
      names.push_back(field(node, "name"));
    }
    return names;
  };
  std::cout << "   Root folders: " << common::repr_text(node_names("")) << "\n";
  std::cout << "   Context types: " << common::repr_text(node_names("context")) << "\n";
  std::cout << "   Semantic memories: " << node_names("context/semantic").size() << " files\n";

  heading("6. Getting agent statistics...");
  Json stats = api.get_agent_stats(agent);
  // A reference into stats, which must stay alive until the lines below are printed.
  const Json& counts = field(stats, "memories");
  std::cout << "   Total memories: " << show(field(counts, "total")) << "\n"
            << "   - Episodic: " << show(field(counts, "episodic")) << "\n"
            << "   - Semantic: " << show(field(counts, "semantic")) << "\n"
            << "   - Procedural: " << show(field(counts, "procedural")) << "\n"
            << "   Documents: " << show(field(stats, "documents")) << "\n"
            << "   Checkpoints: " << show(field(stats, "checkpoints")) << "\n";

  heading("7. Testing version control...");
  // An empty string from commit prints no line and does not end the run; the same test guards the
  // second commit.
  std::string commit = api.commit(agent, "Initial memory load");
  if (!commit.empty()) std::cout << "   Committed: " << first(commit, 8) << "\n";
  // add_memory is handed a list even for a single entry. Storing this memory between the two
  // commits gives the second one something new to record.
  Json colour = Json::array();
  colour.push_back(memory("User's favorite color is blue",
                          Json::array({"favorite", "color", "blue"}), nullptr, "preferences"));
  api.add_memory(agent, colour);
  commit = api.commit(agent, "Added favorite color");
  if (!commit.empty()) std::cout << "   Second commit: " << first(commit, 8) << "\n";
  // Kept in a variable because it is used twice: list checks that it is an array before the loop
  // walks it.
  const Json history = api.history(agent, 5);
  std::cout << "   History (" << list(history, "history").size() << " commits):\n";
  for (const Json& entry : history) {
    std::cout << "      - " << first(text(field(entry, "sha"), "sha"), 8) << ": "
              << show(field(entry, "message")) << "\n";
  }

  heading("8. Testing Vector Search...");
  // Comes before the four searches and answers of step 8 and after this run's last direct
  // add_memory call.
  api.enable_vectors(true);

  heading("   8a. Hybrid Search (semantic + keyword):");
  Json hybrid = api.hybrid_search(agent, "user preferences programming");
  std::cout << "       Query: 'user preferences programming'\n";
  // The key must match the one the search writes into its hits: LocalSilvane::hybrid_search stores
  // "hybrid_score", semantic_search stores "semantic_score". With another key, hit_score would
  // fall back to "score".
  show_vector_hits(hybrid, "hybrid_score");

  heading("   8b. Semantic Search (vector similarity):");
  Json semantic = api.semantic_search(agent, "what does the user enjoy");
  std::cout << "       Query: 'what does the user enjoy'\n";
  show_vector_hits(semantic, "semantic_score");

  heading("   8c. Vector Storage Stats:");
  Json vectors = api.get_vector_stats(agent);
  // These keys are optional: a reply without them shows 0 or N/A instead of ending the run.
  std::cout << "       Vectors stored: " << show(field_or(vectors, "vector_count", 0)) << "\n"
            << "       Dimension: " << show(field_or(vectors, "dimension", "N/A")) << "\n"
            << "       Cache size: " << show(field_or(vectors, "cache_size", 0)) << "\n";

  heading("   8d. Context-Aware Answer:");
  Json answer = api.get_context_answer(agent, "What does user loves to have in morning?");
  std::cout << "       Query: 'What does user loves to have in morning?'\n"
            << "       Sources found: " << show(field(answer, "source_count")) << "\n";
  // Each source shown must hold a text under "content"; there is no fallback to another key as
  // there is in hit_text.
  const Json& sources = list(field(answer, "sources"), "sources");
  for (std::size_t i = 0; i < sources.size() && i < 3; ++i) {
    std::cout << "         - " << first(text(field(sources[i], "content"), "content"), 50)
              << "...\n";
  }

  heading("9. Getting memory summary...");
  Json summary = api.memory_summary(agent);
  std::cout << "   Topics: " << show(field(summary, "topics")) << "\n"
            << "   Total memories: " << show(field(summary, "total_memories")) << "\n";

  heading("10. Exporting memories...");
  // A reply without "memories" counts as zero exported. The array that field_or returns is a
  // temporary, so its size is read within the same statement.
  Json exported = api.export_memories(agent);
  std::cout << "   Exported "
            << list(field_or(exported, "memories", Json::array()), "memories").size()
            << " memories\n"
            << "   Export version: " << show(field_or(exported, "version", "unknown")) << "\n";
  // The path is the same on each run, so the file ends up holding the latest export.
  common::write_file_atomic(kExportFile, common::dumps_indented(exported));
  std::cout << "   Saved to: " << kExportFile << "\n";

  heading("11. Ending session...");
  Json key_points = Json::array(
      {"User's name is Elvanor", "Prefers Python for backend", "Building vexil project"});
  Json ended = api.session_end(agent, "Demo session showing all Vexil features", key_points);
  std::cout << "   Session ended, checkpoint created: " << show(field(ended, "checkpoint_created"))
            << "\n";

  std::cout << "\n"
            << kRule << "\nDemo Complete!\n"
            << kRule << "\n"
            << "\nData stored in: " << common::abspath(kDataDir) << "\n"
            << "\nYou can now:\n"
            << "  - Browse the JSON files to see stored data\n"
            << "  - Explore .vexil/ for version control objects\n"
            << "  - Run this script again to see persistence\n";
}

}  // namespace

int main() {
  try {
    main_walk_through();
    // Flushed inside the try block, before success is returned. On the failing path report_failure
    // does its own flush, so the output printed so far comes ahead of the error.
    std::cout.flush();
    return 0;
  } catch (const std::exception& error) {
    return program_support::report_failure("example", error);
  }
}
