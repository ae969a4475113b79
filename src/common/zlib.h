// zlib streams, as Python's zlib.compress and zlib.decompress make and read them.
#ifndef VEXIL_COMMON_ZLIB_H_
#define VEXIL_COMMON_ZLIB_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

// zlib.compress(data) at the default level: the stream begins 78 9c.
std::string zlib_compress(std::string_view data);

// zlib.decompress(data). Throws ZlibError for a damaged or truncated stream, for
// trailing garbage, and when the output would exceed max_size bytes.
inline constexpr std::size_t kMaxDecompressedSize = std::size_t{1} << 30;
std::string zlib_decompress(std::string_view data, std::size_t max_size = kMaxDecompressedSize);

}  // namespace common

#endif  // VEXIL_COMMON_ZLIB_H_
