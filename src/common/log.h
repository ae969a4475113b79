// Diagnostics on standard error. Nothing in the libraries ever writes to stdout.
//
// Logger: a named logger at error and warning level, writing each record as its bare
// message on its own line, as Python's logging does with no handler configured.
// print_stderr: one line, for the modules that print their messages directly.
// Both go through one sink, so a LogCapture sees everything.
#ifndef VEXIL_COMMON_LOG_H_
#define VEXIL_COMMON_LOG_H_

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace common {

class Logger {
 public:
  // The process-wide logger of that name (logging.getLogger(name)).
  static Logger& get(std::string_view name);

  void error(std::string_view message) const;
  void warning(std::string_view message) const;
  const std::string& name() const { return name_; }

  explicit Logger(std::string name) : name_(std::move(name)) {}

 private:
  std::string name_;
};

// print(message, file=sys.stderr)
void print_stderr(std::string_view message);

// While a LogCapture lives, diagnostics from every thread are collected here instead
// of printed (tests). Captures nest: the innermost live one collects. Thread-safe.
class LogCapture {
 public:
  struct Record {
    std::string logger;  // "" for print_stderr
    std::string level;   // "ERROR", "WARNING" or "" for print_stderr
    std::string message;
  };

  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Record> records() const;
  // The messages alone, in order.
  std::vector<std::string> messages() const;

 private:
  friend class LogSink;

  mutable std::mutex mutex_;
  std::vector<Record> records_;
  LogCapture* previous_;
};

}  // namespace common

#endif  // VEXIL_COMMON_LOG_H_
