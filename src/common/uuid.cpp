/*
 * Makes identifier strings from kernel random bytes or, while `sequence` holds a value, from a
 * process-wide counter. SequentialUuids switches the counter on by saving the old value and
 * starting at 0, and its destructor puts the saved value back. One mutex guards each access to the
 * counter, and uuid4() lets go of it before it draws random bytes.
 */
#include "common/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <system_error>

namespace common {
namespace {

void fill_random(unsigned char* out, std::size_t size) {
  while (size > 0) {
    ssize_t got = getrandom(out, size, 0);
    if (got < 0) {
      // A signal interrupted the call: no failure, so ask again.
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    // getrandom may give fewer bytes than asked for; the loop fetches the rest.
    out += got;
    size -= static_cast<std::size_t>(got);
  }
}

std::mutex sequence_mutex;
std::optional<std::uint64_t> sequence;  // the last number given, while counting

}  // namespace

SequentialUuids::SequentialUuids() {
  std::lock_guard<std::mutex> lock(sequence_mutex);
  previous_ = sequence;
  sequence = 0;
}

SequentialUuids::~SequentialUuids() {
  std::lock_guard<std::mutex> lock(sequence_mutex);
  sequence = previous_;
}

std::string uuid4() {
  {
    std::lock_guard<std::mutex> lock(sequence_mutex);
    if (sequence) {
      char text[37];
      // Raised before use, so the first id after a start at 0 is numbered 1.
      const auto n = static_cast<unsigned long long>(++*sequence);
      std::snprintf(text, sizeof text, "%08llx-0000-4000-8000-%012llx", n & 0xffffffffULL, n);
      return text;
    }
  }
  unsigned char bytes[16];
  fill_random(bytes, sizeof bytes);
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant

  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0xf]);
  }
  return text;
}

}  // namespace common
