/*
 * Checks zlib streams through fixed bytes, round trips, damaged input and a limit on the output
 * size. The fixed streams are decoded from hex once, into constants that the tests share and copy
 * before damaging.
 */
#include "common/zlib.h"

#include <gtest/gtest.h>

#include <string>

#include "common/errors.h"

namespace common {
namespace {

// Each pair of digits becomes one byte, so "78" gives 0x78; an odd last digit is dropped.
std::string from_hex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// zlib.compress(b"hello hello hello").hex() and zlib.compress(b"").hex()
const std::string kHelloStream = from_hex("789ccb48cdc9c957c84090003a2e067d");
const std::string kEmptyStream = from_hex("789c030000000001");

TEST(Zlib, CompressesToPythonsBytes) {
  EXPECT_EQ(zlib_compress("hello hello hello"), kHelloStream);
  EXPECT_EQ(zlib_compress(""), kEmptyStream);
}

TEST(Zlib, RoundTripsBinaryAndLargeData) {
  std::string data;
  // The values run from 0 to 250 and repeat every 251 bytes. The largest product, about 2.38
  // billion, still fits 32 unsigned bits.
  for (unsigned i = 0; i < 300'000; ++i) data.push_back(static_cast<char>((i * 7919u) % 251u));
  std::string stream = zlib_compress(data);
  EXPECT_EQ(stream.substr(0, 2), "\x78\x9c");
  EXPECT_EQ(zlib_decompress(stream), data);
  EXPECT_EQ(zlib_decompress(kEmptyStream), "");
}

TEST(Zlib, RejectsDamagedStreams) {
  std::string flipped = kHelloStream;
  // Byte 5 lies past the two header bytes, in the compressed data.
  flipped[5] = static_cast<char>(flipped[5] ^ 0x55);
  std::string bad_checksum = kHelloStream;
  // The stream ends with its checksum, so here the data still decodes and only the final
  // comparison can fail.
  bad_checksum.back() = static_cast<char>(bad_checksum.back() ^ 1);
  const std::string cases[] = {
      "",
      "not zlib at all",
      kHelloStream.substr(0, kHelloStream.size() - 2),  // truncated
      kHelloStream.substr(0, 2),                        // header only
      kHelloStream + "xx",                              // trailing data
      flipped,
      bad_checksum,
  };
  for (const std::string& stream : cases) {
    EXPECT_THROW(zlib_decompress(stream), ZlibError) << stream.size() << " bytes";
  }
}

TEST(Zlib, SizeGuardStopsExpansion) {
  std::string stream = zlib_compress(std::string(100'000, 'x'));  // about 120 bytes
  // The limit is inclusive: 100,000 bytes pass at 100,000 and fail at 99,999.
  EXPECT_THROW(zlib_decompress(stream, 99'999), ZlibError);
  EXPECT_EQ(zlib_decompress(stream, 100'000).size(), 100'000u);
}

}  // namespace
}  // namespace common
