// Argument binding and kind checks of the coding API's operations.
#include <stdexcept>
#include <string>

#include "common/arguments.h"
#include "common/errors.h"
#include "common/numbers.h"
#include "vexil_coding/orlint_internal.h"

namespace vexil_coding::orlint_internal {

namespace {

using common::Json;

// Gives the type name that check_argument puts into its refusal. The switch names each Kind and
// has no default, so a compiler that warns about unhandled enumerators can point out a newly added
// kind.
std::string_view expected_name(Kind kind) {
  switch (kind) {
    case Kind::kText:
      return "str";
    case Kind::kTextOrNull:
      return "str or None";
    case Kind::kInteger:
      return "int";
    case Kind::kNumber:
      return "float";
    case Kind::kList:
      return "list";
    case Kind::kListOrNull:
      return "list or None";
    case Kind::kTruth:
      break;
  }
  return "bool";
}

// Tests only the JSON type. Null passes for the two OrNull kinds and for kTruth, and is refused
// for the rest. A JSON boolean is not a number here, so true does not pass as kNumber.
bool accepts(Kind kind, const Json& value) {
  switch (kind) {
    case Kind::kText:
      return value.is_string();
    case Kind::kTextOrNull:
      return value.is_string() || value.is_null();
    case Kind::kInteger:
    case Kind::kNumber:
      return value.is_number();
    case Kind::kList:
      return value.is_array();
    case Kind::kListOrNull:
      return value.is_array() || value.is_null();
    case Kind::kTruth:
      // A truth parameter takes any value, because Arguments::truth later reads it through
      // common::truthy.
      break;
  }
  return true;
}

}  // namespace

void check_argument(const Json& value, std::string_view name, Kind kind) {
  // Called only for its exceptions here, the converted value being dropped. An integer also has a
  // range to keep, which the type test in accepts cannot judge.
  if (kind == Kind::kInteger) {
    common::to_integer(value, name);
  } else if (!accepts(kind, value)) {
    common::refuse(name, expected_name(kind), value);
  }
}

Arguments bind_arguments(const Operation& operation, const Json& positional, const Json& keywords) {
  const std::string& op = operation.name;
  if (!positional.is_array()) {
    throw common::TypeError(op + "() takes its positional arguments as a list, not " +
                            std::string(common::kind_name(positional)));
  }
  if (!keywords.is_object()) {
    throw common::TypeError(op + "() takes its arguments by name as a map, not " +
                            std::string(common::kind_name(keywords)));
  }
  const auto& parameters = operation.parameters;
  // From here on each positional index is also a valid parameter index, which the lookups below
  // rely on.
  if (positional.size() > parameters.size()) {
    throw common::TypeError(op + "() takes at most " + std::to_string(parameters.size()) +
                            " positional arguments but " + std::to_string(positional.size()) +
                            " were given");
  }
  for (const auto& [key, value] : keywords.items()) {
    // The search yields the parameter's position, not just whether it exists, because the clash
    // test below needs it.
    std::size_t index = 0;
    while (index < parameters.size() && parameters[index].name != key) ++index;
    if (index == parameters.size()) {
      throw common::TypeError(op + "() got an unexpected keyword argument '" + key + "'");
    }
    // The first positional.size() parameters are already taken. With three parameters and two
    // positional values, a keyword for index 1 clashes, while one for index 2 is accepted.
    if (index < positional.size()) {
      throw common::TypeError(op + "() got multiple values for argument '" + key + "'");
    }
  }
  Json values = Json::object();
  for (std::size_t index = 0; index < parameters.size(); ++index) {
    const Parameter& parameter = parameters[index];
    // Points into positional or keywords without copying; both outlive the loop.
    const Json* given = nullptr;
    if (index < positional.size()) {
      given = &positional[index];
    } else if (auto found = keywords.find(parameter.name); found != keywords.end()) {
      given = &*found;
    }
    // A null that was passed counts as given: it is checked against the kind and does not fall
    // back to the default.
    if (given != nullptr) {
      check_argument(*given, parameter.name, parameter.kind);
      // Integers are stored converted, so 2.9 is kept as 2 and Arguments::integer reads a plain
      // 64-bit value.
      values[parameter.name] = parameter.kind == Kind::kInteger
                                   ? Json(common::to_integer(*given, parameter.name))
                                   : *given;
    } else if (parameter.default_value) {
      // Defaults skip check_argument, so a row must declare one that fits its kind, such as null
      // for kListOrNull.
      values[parameter.name] = *parameter.default_value;
    } else {
      throw common::TypeError(op + "() missing required argument: '" + parameter.name + "'");
    }
  }
  return Arguments(std::move(values));
}

// The reference points into values_ and lives only as long as this object. An unknown name means
// that a runner and its row disagree, hence a logic_error and not a TypeError.
const Json& Arguments::json(std::string_view name) const {
  auto found = values_.find(name);
  if (found == values_.end()) {
    throw std::logic_error("no parameter '" + std::string(name) + "' was declared");
  }
  return *found;
}

const std::string& Arguments::text(std::string_view name) const {
  return json(name).get_ref<const std::string&>();
}

// Null becomes nullopt, while an empty string stays a present value.
std::optional<std::string> Arguments::optional_text(std::string_view name) const {
  const Json& value = json(name);
  if (value.is_null()) return std::nullopt;
  return value.get<std::string>();
}

std::int64_t Arguments::integer(std::string_view name) const {
  return json(name).get<std::int64_t>();
}

double Arguments::number(std::string_view name) const { return json(name).get<double>(); }

bool Arguments::truth(std::string_view name) const { return common::truthy(json(name)); }

void OperationTable::add(Operation operation) {
  // Checked before the append, so a refused row leaves the table as it was.
  if (find(operation.name) != nullptr) {
    throw std::logic_error("operation '" + operation.name + "' is in the table twice");
  }
  operations_.push_back(std::move(operation));
}

// The pointer refers to an element of the vector. A later add may reallocate and leave it
// dangling, so hold it only once the table is complete.
const Operation* OperationTable::find(std::string_view name) const {
  for (const Operation& operation : operations_) {
    if (operation.name == name) return &operation;
  }
  return nullptr;
}

std::vector<std::string> OperationTable::names() const {
  std::vector<std::string> names;
  for (const Operation& operation : operations_) names.push_back(operation.name);
  return names;
}

}  // namespace vexil_coding::orlint_internal
