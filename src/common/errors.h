// The error types of the system. Every error the foundation or a module throws
// derives from common::Error, so a host can catch one type at its boundary.
//
// The kinds mirror what callers need to tell apart:
//   ValueError - an argument or a stored value has the right type but a bad value.
//   TypeError  - an argument or a stored value has the wrong type.
//   KeyError   - a required key or entry is absent.
//   JsonError  - text that should be JSON is not; carries the byte offset.
//   IoError    - a file-system operation failed; carries the path.
//   ZlibError  - a compressed stream is damaged or too large.
// JsonError, IoError and ZlibError are not ValueErrors: a damaged file is not a bad argument.
#ifndef VEXIL_COMMON_ERRORS_H_
#define VEXIL_COMMON_ERRORS_H_

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace common {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ValueError : public Error {
 public:
  using Error::Error;
};

class TypeError : public Error {
 public:
  using Error::Error;
};

class KeyError : public Error {
 public:
  using Error::Error;
};

class JsonError : public Error {
 public:
  JsonError(const std::string& message, std::size_t offset)
      : Error(message + " (at byte " + std::to_string(offset) + ")"), offset_(offset) {}

  // Byte offset into the parsed text at which the fault was found.
  std::size_t offset() const { return offset_; }

 private:
  std::size_t offset_;
};

class IoError : public Error {
 public:
  IoError(const std::string& message, std::filesystem::path path)
      : Error(message + ": " + path.string()), path_(std::move(path)) {}

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class ZlibError : public Error {
 public:
  using Error::Error;
};

}  // namespace common

#endif  // VEXIL_COMMON_ERRORS_H_
