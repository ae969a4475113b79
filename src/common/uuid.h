// Random identifiers.
#ifndef VEXIL_COMMON_UUID_H_
#define VEXIL_COMMON_UUID_H_

#include <string>

namespace common {

// str(uuid.uuid4()): a version-4 UUID from the operating system's CSPRNG, as
// 36 characters "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx" in lower case.
std::string uuid4();

}  // namespace common

#endif  // VEXIL_COMMON_UUID_H_
