/*
 * Compresses and expands whole zlib streams held in memory, turning zlib's error codes into
 * ZlibError. Compression is one call into a buffer of worst-case size; expansion runs inflate over
 * a fixed buffer, checks the size limit before each append, and accepts the result only if the
 * stream ended exactly where the input does.
 */
#include "common/zlib.h"

#include <zlib.h>

#include <climits>

#include "common/errors.h"

namespace common {
namespace {

[[noreturn]] void fail(const char* what, int code, const z_stream* stream) {
  std::string message = std::string(what) + " (zlib error " + std::to_string(code);
  // Both can be null: zlib_compress() has no stream to pass, and zlib does not set a message for
  // every error.
  if (stream != nullptr && stream->msg != nullptr) message += std::string(": ") + stream->msg;
  throw ZlibError(message + ")");
}

// zlib counts in uInt; inputs beyond that would be silently truncated.
void check_input_size(std::size_t size) {
  if (size > UINT_MAX) throw ZlibError("zlib input too large: " + std::to_string(size) + " bytes");
}

}  // namespace

std::string zlib_compress(std::string_view data) {
  check_input_size(data.size());
  // `length` goes in as the room available, compressBound's worst case, and comes back as the
  // bytes written, to which `out` is then cut.
  uLongf length = compressBound(static_cast<uLong>(data.size()));
  std::string out(length, '\0');
  // compress2 sets up deflate exactly as Python's zlib.compress does (window 15,
  // memory level 8, default strategy), so the bytes are the same.
  int code = compress2(reinterpret_cast<Bytef*>(out.data()), &length,
                       reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                       Z_DEFAULT_COMPRESSION);
  if (code != Z_OK) fail("zlib compression failed", code, nullptr);
  out.resize(length);
  return out;
}

std::string zlib_decompress(std::string_view data, std::size_t max_size) {
  check_input_size(data.size());
  z_stream stream{};
  int code = inflateInit(&stream);
  if (code != Z_OK) fail("zlib decompression could not start", code, &stream);
  // Frees inflate's state on every way out from here, the throws included.
  struct Guard {
    z_stream* s;
    ~Guard() { inflateEnd(s); }
  } guard{&stream};

  // zlib declares next_in without const here; inflate only reads from it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buffer[64 * 1024];
  do {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    code = inflate(&stream, Z_NO_FLUSH);
    if (code == Z_NEED_DICT || code == Z_DATA_ERROR || code == Z_MEM_ERROR ||
        code == Z_STREAM_ERROR) {
      fail("damaged zlib stream", code, &stream);
    }
    std::size_t produced = sizeof buffer - stream.avail_out;
    // Tested before the append, so `out` never passes the limit: with max_size 100 and 90 bytes
    // held, 10 more are accepted and 11 throw.
    if (out.size() + produced > max_size) {
      throw ZlibError("zlib stream expands beyond " + std::to_string(max_size) + " bytes");
    }
    out.append(buffer, produced);
    // Z_BUF_ERROR with input left means no progress is possible: a truncated stream.
    if (code == Z_BUF_ERROR && stream.avail_out != 0) break;
  } while (code != Z_STREAM_END);

  // Reached without the end marker through the break above, as for empty input.
  if (code != Z_STREAM_END) throw ZlibError("incomplete or truncated zlib stream");
  // inflate stops at the end of the stream and leaves what follows it uncounted in avail_in.
  if (stream.avail_in != 0) {
    throw ZlibError("trailing data after the zlib stream (" + std::to_string(stream.avail_in) +
                    " bytes)");
  }
  return out;
}

}  // namespace common
