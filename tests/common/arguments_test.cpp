/*
 * Pins how JSON arguments are checked before use: the Python-style kind names, the refusal text
 * built from them, and the conversion to a 64-bit integer.
 */
#include "common/arguments.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/errors.h"

namespace common {
namespace {

TEST(Arguments, KindsAreNamedAsTheHostNamesThem) {
  EXPECT_EQ(kind_name(Json("x")), "str");
  EXPECT_EQ(kind_name(Json(-1)), "int");
  // Signed and unsigned numbers are stored as different JSON types, yet both must read as "int".
  EXPECT_EQ(kind_name(Json(1u)), "int");
  EXPECT_EQ(kind_name(Json(0.5)), "float");
  EXPECT_EQ(kind_name(Json(true)), "bool");
  EXPECT_EQ(kind_name(Json()), "NoneType");
  EXPECT_EQ(kind_name(Json::array()), "list");
  EXPECT_EQ(kind_name(Json::object()), "dict");
}

TEST(Arguments, RefusalNamesTheArgumentAndBothKinds) {
  try {
    require_text(Json::array(), "query");
    FAIL() << "no TypeError";
  } catch (const TypeError& error) {
    EXPECT_STREQ(error.what(), "Argument 'query' has incorrect type (expected str, got list)");
  }
  // The or_null form accepts null; another wrong kind is still refused.
  EXPECT_NO_THROW(require_text_or_null(Json(), "topic"));
  EXPECT_THROW(require_map_or_null(Json(1), "metadata"), TypeError);
}

TEST(Arguments, IntegersAreCutTowardZeroAndRangeChecked) {
  EXPECT_EQ(to_integer(Json(7), "limit"), 7);
  EXPECT_EQ(to_integer(Json(-2.9), "limit"), -2);
  // The largest signed 64-bit value passes even when stored unsigned; one more is a ValueError,
  // not a wrap to a negative number.
  EXPECT_EQ(to_integer(Json(9223372036854775807u), "limit"), INT64_MAX);
  EXPECT_THROW(to_integer(Json(9223372036854775808u), "limit"), ValueError);
  EXPECT_THROW(to_integer(Json(9.3e18), "limit"), ValueError);
  EXPECT_THROW(to_integer(Json(std::nan("")), "limit"), ValueError);
  // A wrong kind gives TypeError, a number that does not fit gives ValueError.
  EXPECT_THROW(to_integer(Json(true), "limit"), TypeError);
  EXPECT_THROW(require_not_negative(-1, "limit"), ValueError);
}

}  // namespace
}  // namespace common
