/*
 * Checks how a code chunk becomes a JSON map, which optional fields its constructor takes, and the
 * name given to Python.
 */
#include "platform/coding_models.h"

#include <gtest/gtest.h>

#include "common/errors.h"
#include "common/json.h"

namespace platform {
namespace {

TEST(CodeChunkTest, MapHoldsFixedFieldsThenTheOptionalOnesGiven) {
  // external_imports is given first but must come out after signature, so the order is the chunk's
  // own, not the caller's.
  common::Json optional = {{"external_imports", {"os"}}, {"signature", "def f()"}};
  CodeChunk chunk("ab", "line:1 x", "function", "f", 1, 2, "python", 2, optional);
  EXPECT_EQ(common::dumps(chunk.to_dict()),
            R"({"hash_id": "ab", "content": "line:1 x", "type": "function", "name": "f", )"
            R"("start_line": 1, "end_line": 2, "language": "python", "token_count": 2, )"
            R"x("signature": "def f()", "external_imports": ["os"]})x");
}

TEST(CodeChunkTest, MapIsACopyTheCallerMayChange) {
  CodeChunk chunk("ab", "", "file", "a.txt", 1, 0, "text", 0);
  common::Json map = chunk.to_dict();
  map["summary"] = "Code unit: a.txt";
  EXPECT_FALSE(chunk.to_dict().contains("summary"));
  // An optional field that was not given is absent from the map, not null.
  EXPECT_FALSE(map.contains("signature"));
}

TEST(CodeChunkTest, RejectsUnknownOptionalFields) {
  EXPECT_THROW(CodeChunk("ab", "", "file", "n", 1, 0, "text", 0, {{"summary", "x"}}),
               common::TypeError);
  // An empty array names no unknown field, yet is refused because it is not a map.
  EXPECT_THROW(CodeChunk("ab", "", "file", "n", 1, 0, "text", 0, common::Json::array()),
               common::TypeError);
}

TEST(FileLanguageTest, PythonIsTheDetectedName) { EXPECT_EQ(FileLanguage::PYTHON, "python"); }

}  // namespace
}  // namespace platform
