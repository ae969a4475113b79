// Construction of the coding API, its timing statistics and the dispatch by name.
#include "vexil_coding/orlint.h"

#include <filesystem>
#include <string>

#include "common/errors.h"
#include "common/files.h"
#include "common/numbers.h"
#include "vexil_coding/orlint_internal.h"

namespace vexil_coding {

using common::Json;
using namespace orlint_internal;

namespace {

// These four keys are the complete set: _record_perf updates entries but adds none, so an
// operation needs its entry here to be timed.
Json zeroed_tracker() {
  Json tracker = Json::object();
  for (const char* op : {"indexing", "retrieval", "search", "embedding"}) {
    tracker[op] = {{"total_ms", 0}, {"count", 0}, {"last_ms", 0}};
  }
  return tracker;
}

}  // namespace

// Members are built in the header's declaration order, not in the order of this list. builder_,
// retriever_ and thessin_ take store_ or silvane_, so those two must stay declared ahead of them.
Orlint::Orlint(std::string_view root_path)
    : store_(root_path),
      silvane_(root_path),
      builder_(store_, silvane_),
      retriever_(store_, silvane_),
      thessin_(store_),
      perf_tracker_(zeroed_tracker()) {}

void Orlint::_record_perf(std::string_view op, double elapsed_ms) {
  std::lock_guard<std::mutex> lock(perf_lock_);
  auto entry = perf_tracker_.find(op);
  if (entry == perf_tracker_.end()) return;
  (*entry)["total_ms"] = (*entry)["total_ms"].get<double>() + elapsed_ms;
  (*entry)["count"] = (*entry)["count"].get<std::int64_t>() + 1;
  (*entry)["last_ms"] = common::py_round(elapsed_ms, 1);
}

Json Orlint::_perf_tracker() const {
  std::lock_guard<std::mutex> lock(perf_lock_);
  return perf_tracker_;
}

Json Orlint::performance_profile(std::string_view /*agent_id*/) {
  // The copy is taken under the lock and read without it. It needs a name because items() only
  // refers to the object it walks.
  const Json tracker = _perf_tracker();
  Json profile = Json::object();
  for (const auto& [op, entry] : tracker.items()) {
    const std::int64_t count = entry["count"].get<std::int64_t>();
    Json average = 0;
    // Guards the division. Timings of 10.0 and 5.5 give 15.5 / 2 = 7.75, reported as 7.8.
    if (count > 0) {
      average = common::py_round(entry["total_ms"].get<double>() / static_cast<double>(count), 1);
    }
    profile[op] = {{"avg_ms", average}, {"count", count}};
  }
  return {{"status", "ok"}, {"profile", profile}};
}

Json Orlint::call(std::string_view name, const Json& arguments) {
  // Anything but a list, null included, goes on as keywords, which leaves its refusal to
  // bind_arguments.
  if (arguments.is_array()) return call(name, arguments, Json::object());
  return call(name, Json::array(), arguments);
}

Json Orlint::call(std::string_view name, const Json& positional, const Json& keywords) {
  const Operation* operation = operation_table().find(name);
  if (operation == nullptr) {
    throw common::KeyError("Unknown coding operation '" + std::string(name) + "'");
  }
  // Binding finishes before run is entered, so a binding error leaves the operation unstarted.
  return operation->run(*this, bind_arguments(*operation, positional, keywords));
}

std::vector<std::string> Orlint::operation_names() { return operation_table().names(); }

namespace orlint_internal {

Json error_map(std::string message) {
  return {{"status", "error"}, {"message", std::move(message)}};
}

// The result refers into `context` or to the static empty list, so `context` must outlive it.
const Json& chunks_of(const Json& context) {
  static const Json kNoChunks = Json::array();
  if (!context.is_object()) return kNoChunks;
  auto chunks = context.find("chunks");
  return chunks != context.end() && chunks->is_array() ? *chunks : kNoChunks;
}

// The view points into `chunk`. An empty result covers a missing id, a non-text id and an empty
// one alike.
std::string_view hash_id_of(const Json& chunk) {
  if (!chunk.is_object()) return "";
  auto hash_id = chunk.find("hash_id");
  if (hash_id == chunk.end() || !hash_id->is_string()) return "";
  return hash_id->get_ref<const std::string&>();
}

bool path_exists(std::string_view path) {
  std::error_code error;
  // The name check comes first, so a refused path never reaches the filesystem. With the
  // error_code overload, a failed lookup yields false instead of throwing.
  return common::can_name_a_file(path) &&
         std::filesystem::exists(std::filesystem::path(path), error);
}

void add_facade_operations(OperationTable& table) {
  table.add({"performance_profile",
             {required("agent_id", Kind::kText)},
             [](Orlint& api, const Arguments& args) -> Json {
               return api.performance_profile(args.text("agent_id"));
             }});
}

// Built once, on first use, and constant afterwards. The order of the add calls sets the table
// order that operation_names() reports.
const OperationTable& operation_table() {
  static const OperationTable table = [] {
    OperationTable built;
    add_facade_operations(built);
    add_indexing_operations(built);
    add_delta_operations(built);
    add_analysis_operations(built);
    add_views_operations(built);
    return built;
  }();
  return table;
}

}  // namespace orlint_internal

}  // namespace vexil_coding
