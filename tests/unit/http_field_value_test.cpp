/*
 * Checks the lookup of a request field in a Beast container, by enum or by text in any letter
 * case. The optional result keeps an empty field apart from an absent one.
 */
#include <gtest/gtest.h>

#include <boost/beast/http/fields.hpp>

#include "http/field_value.h"

namespace {

namespace http = boost::beast::http;

TEST(HttpFieldValue, FirstOfItsNameByEnumOrByText) {
  http::fields fields;
  // insert keeps both range fields, where set would replace the first, so the lookup really has
  // two to choose from.
  fields.insert(http::field::range, "bytes=0-1");
  fields.insert(http::field::range, "bytes=5-6");
  fields.insert(http::field::origin, "");
  fields.insert("X-Real-IP", "192.0.2.7");

  EXPECT_EQ(firstFieldValue(fields, http::field::range), "bytes=0-1");
  EXPECT_EQ(firstFieldValue(fields, "RANGE"), "bytes=0-1");
  EXPECT_EQ(firstFieldValue(fields, "x-real-ip"), "192.0.2.7");
  // A field sent empty is there; a field not sent is not.
  EXPECT_EQ(firstFieldValue(fields, http::field::origin), "");
  EXPECT_EQ(firstFieldValue(fields, http::field::if_range), std::nullopt);
  EXPECT_EQ(firstFieldValue(fields, "X-Forwarded-For"), std::nullopt);
}

}  // namespace
