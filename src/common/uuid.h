// Random identifiers.
#ifndef VEXIL_COMMON_UUID_H_
#define VEXIL_COMMON_UUID_H_

#include <cstdint>
#include <optional>
#include <string>

namespace common {

// str(uuid.uuid4()): a version-4 UUID from the operating system's CSPRNG, as
// 36 characters "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx" in lower case. Counted while a
// SequentialUuids lives.
std::string uuid4();

// Makes uuid4() count for the lifetime of the object (tests that compare stored bytes):
// the n-th call from its start returns "<n as 8 hex digits>-0000-4000-8000-<n as 12 hex
// digits>", n from 1 (the leading digits alone tell ids apart too). Calls from any thread share the
// one count. A nested object takes over and restores the outer count when it goes; they must end in
// the reverse order of their start.
class SequentialUuids {
 public:
  SequentialUuids();
  ~SequentialUuids();
  SequentialUuids(const SequentialUuids&) = delete;
  SequentialUuids& operator=(const SequentialUuids&) = delete;

 private:
  std::optional<std::uint64_t> previous_;
};

}  // namespace common

#endif  // VEXIL_COMMON_UUID_H_
