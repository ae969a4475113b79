/*
 * Checks sha256_hex() against known digests, and uuid4() both in its random form and while a
 * SequentialUuids object makes it count.
 */
#include "common/hash.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/uuid.h"

namespace common {
namespace {

TEST(Sha256Hex, MatchesHashlib) {
  struct Case {
    // A std::string, so that the three-byte case keeps its embedded NUL.
    std::string data;
    const char* hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"h\xc3\xa9llo\n", "b95becd154aa095f76c4ca47a5aeb8350d6dfcb838404edfc9dae06628de938d"},
      {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
      {std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) EXPECT_EQ(sha256_hex(c.data), c.hex) << c.data.size() << " bytes";
}

TEST(Uuid4, IsLowerCaseVersion4WithRfcVariant) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = uuid4();
    ASSERT_EQ(id.size(), 36u) << id;
    for (int j = 0; j < 36; ++j) {
      if (j == 8 || j == 13 || j == 18 || j == 23) {
        ASSERT_EQ(id[j], '-') << id;
      } else {
        ASSERT_TRUE((id[j] >= '0' && id[j] <= '9') || (id[j] >= 'a' && id[j] <= 'f')) << id;
      }
    }
    // Character 14 opens the third group and holds the version. Character 19 opens the fourth,
    // whose top two bits are 10, leaving 8, 9, a or b.
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(SequentialUuids, CountsWhileAliveAndRestoresTheOuterCount) {
  {
    SequentialUuids outer;
    EXPECT_EQ(uuid4(), "00000001-0000-4000-8000-000000000001");
    {
      SequentialUuids inner;
      EXPECT_EQ(uuid4(), "00000001-0000-4000-8000-000000000001");
    }
    // The inner object counted from 1 on its own, and its end brings back the outer count, which
    // goes on at 2.
    EXPECT_EQ(uuid4(), "00000002-0000-4000-8000-000000000002");
  }
  // These 16 characters are the fixed middle of a counted id; a random one practically never
  // matches.
  EXPECT_NE(uuid4().substr(8, 16), "-0000-4000-8000-");
}

}  // namespace
}  // namespace common
