// Helpers shared by the console programs (example, fennick, jorrel, wimble, ulvane):
// reading the keys of a reply so that a missing key or a value of the wrong kind ends
// the run with a typed error, and reporting the error that ends a run.
#ifndef VEXIL_VEXIL_PROGRAMS_PROGRAM_SUPPORT_H_
#define VEXIL_VEXIL_PROGRAMS_PROGRAM_SUPPORT_H_

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

#include "common/errors.h"
#include "common/json.h"
#include "common/text.h"

namespace program_support {

// map[key]; common::TypeError when `map` is not a map, common::KeyError when the key is
// absent.
inline const common::Json& field(const common::Json& map, std::string_view key) {
  if (!map.is_object()) {
    throw common::TypeError("expected a map holding '" + std::string(key) + "', got " +
                            map.type_name());
  }
  auto found = map.find(key);
  if (found == map.end()) throw common::KeyError("'" + std::string(key) + "'");
  return *found;
}

// map.get(key, fallback)
inline common::Json field_or(const common::Json& map, std::string_view key,
                             const common::Json& fallback) {
  if (!map.is_object()) {
    throw common::TypeError("expected a map holding '" + std::string(key) + "', got " +
                            map.type_name());
  }
  auto found = map.find(key);
  return found == map.end() ? fallback : *found;
}

inline const std::string& text(const common::Json& value, std::string_view what) {
  if (!value.is_string()) {
    throw common::TypeError("'" + std::string(what) + "' must be a text, got " + value.type_name());
  }
  return value.get_ref<const std::string&>();
}

inline double number(const common::Json& value, std::string_view what) {
  if (!value.is_number()) {
    throw common::TypeError("'" + std::string(what) + "' must be a number, got " +
                            value.type_name());
  }
  return value.get<double>();
}

inline const common::Json& list(const common::Json& value, std::string_view what) {
  if (!value.is_array()) {
    throw common::TypeError("'" + std::string(what) + "' must be a list, got " + value.type_name());
  }
  return value;
}

// The first `n` code points of the text (all of it when shorter).
inline std::string first(std::string_view text, long n) { return common::slice(text, 0, n); }

// The error's type, as the compiler names it ("common::KeyError").
inline std::string error_kind(const std::exception& error) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? name.get() : typeid(error).name();
}

// Writes "<program>: <kind>: <message>" to standard error, after what standard output
// holds so far, and returns the exit code of a failed run.
inline int report_failure(std::string_view program, const std::exception& error) {
  std::cout.flush();
  std::cerr << program << ": " << error_kind(error) << ": " << error.what() << std::endl;
  return 1;
}

}  // namespace program_support

#endif  // VEXIL_VEXIL_PROGRAMS_PROGRAM_SUPPORT_H_
