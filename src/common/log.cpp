#include "common/log.h"

#include <cstdio>
#include <map>
#include <memory>

namespace common {

// Every diagnostic passes through here: to the innermost live LogCapture, or to stderr.
// One lock serialises both, so lines from several threads never interleave.
class LogSink {
 public:
  static void deliver(std::string_view logger, std::string_view level, std::string_view message) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (capture_ != nullptr) {
      std::lock_guard<std::mutex> capture_lock(capture_->mutex_);
      capture_->records_.push_back({std::string(logger), std::string(level), std::string(message)});
      return;
    }
    std::string line(message);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }

  static void push(LogCapture* capture) {
    std::lock_guard<std::mutex> lock(mutex_);
    capture->previous_ = capture_;
    capture_ = capture;
  }

  static void pop(LogCapture* capture) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Captures normally end innermost first; if not, unlink this one wherever it is.
    LogCapture** link = &capture_;
    while (*link != nullptr && *link != capture) link = &(*link)->previous_;
    if (*link == capture) *link = capture->previous_;
  }

 private:
  static inline std::mutex mutex_;
  static inline LogCapture* capture_ = nullptr;
};

Logger& Logger::get(std::string_view name) {
  static std::mutex mutex;
  // Never destroyed: loggers may be used from static destructors.
  static auto* loggers = new std::map<std::string, std::unique_ptr<Logger>, std::less<>>();
  std::lock_guard<std::mutex> lock(mutex);
  auto it = loggers->find(name);
  if (it == loggers->end()) {
    it = loggers->emplace(std::string(name), std::make_unique<Logger>(std::string(name))).first;
  }
  return *it->second;
}

void Logger::error(std::string_view message) const { LogSink::deliver(name_, "ERROR", message); }

void Logger::warning(std::string_view message) const {
  LogSink::deliver(name_, "WARNING", message);
}

void print_stderr(std::string_view message) { LogSink::deliver("", "", message); }

LogCapture::LogCapture() : previous_(nullptr) { LogSink::push(this); }

LogCapture::~LogCapture() { LogSink::pop(this); }

std::vector<LogCapture::Record> LogCapture::records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

std::vector<std::string> LogCapture::messages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> messages;
  messages.reserve(records_.size());
  for (const Record& record : records_) messages.push_back(record.message);
  return messages;
}

}  // namespace common
