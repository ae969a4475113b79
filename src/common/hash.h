// Digests.
#ifndef VEXIL_COMMON_HASH_H_
#define VEXIL_COMMON_HASH_H_

#include <string>
#include <string_view>

namespace common {

// hashlib.sha256(data).hexdigest(): 64 lower-case hexadecimal characters.
std::string sha256_hex(std::string_view data);

}  // namespace common

#endif  // VEXIL_COMMON_HASH_H_
