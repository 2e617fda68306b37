/*
 * Tests JsonDocument's parse status and key table. A table of inputs is parsed, each into a fresh
 * document, and each must report Ok, RepeatedKey or SyntaxError; a failed parse must leave no keys
 * and a null root. A second test checks that members of objects reached through objects are
 * indexed and can be found, that members of objects inside arrays are not, and that a new parse
 * replaces the keys.
 */
#include <gtest/gtest.h>

#include <string>

#include "OKAAPI/Private/JsonDocument.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using TALVIQ::JsonDocument;
using Status = TALVIQ::JsonDocument::Status;

// The RepeatedKey cases show the check covers every object not under an array: "b" in two sibling
// objects counts, while "b" in two array elements does not. Trailing content, a bare minus,
// overflowing exponents, a lone surrogate escape and nesting one level past kMaxDepth must all be
// syntax errors.
TEST(JsonDocumentTest, ParseStatusTable) {
  struct Case {
    std::string text;
    Status status;
  };
  const Case cases[] = {
      {R"({"a": 1, "b": {"c": [1, {"d": 2}]}})", Status::Ok},
      {R"(  [1, 2]  )", Status::Ok},
      {R"("text")", Status::Ok},
      {R"({"a": 1, "a": 1})", Status::RepeatedKey},
      {R"({"a": {"b": 1}, "c": {"b": 2}})", Status::RepeatedKey},
      {R"({"a": [{"b": 1}, {"b": 2}]})", Status::Ok},
      {R"({"a": [{"b": {"c": 1}}, {"b": {"c": 2}}]})", Status::Ok},
      {"", Status::SyntaxError},
      {"{", Status::SyntaxError},
      {R"({"a": 1} {"b": 2})", Status::SyntaxError},
      {R"({"a": -})", Status::SyntaxError},
      {R"({"a": 1e999})", Status::SyntaxError},
      {R"({"a": -1e999})", Status::SyntaxError},
      {R"({"a": "\ud800"})", Status::SyntaxError},
      {std::string(JsonDocument::kMaxDepth, '[') + std::string(JsonDocument::kMaxDepth, ']'),
       Status::Ok},
      {std::string(JsonDocument::kMaxDepth + 1, '[') +
           std::string(JsonDocument::kMaxDepth + 1, ']'),
       Status::SyntaxError},
  };
  for (const Case& c : cases) {
    // A fresh document for each case, so the empty key table and null root checked below come from
    // the failed parse alone.
    JsonDocument document;
    EXPECT_EQ(document.parse(c.text), c.status) << c.text;
    if (c.status != Status::Ok) {
      EXPECT_EQ(document.keyCount(), 0u) << c.text;
      EXPECT_TRUE(document.root().is<picojson::null>()) << c.text;
    }
  }
}

TEST(JsonDocumentTest, KeyTableHoldsMembersOfObjectsOutsideArrays) {
  JsonDocument document;
  ASSERT_EQ(document.parse(R"({"a": 1, "b": {"c": {"d": "x"}}, "e": [{"f": 2}]})"), Status::Ok);
  EXPECT_EQ(document.keyCount(), 5u);  // a, b, c, d, e
  ASSERT_NE(document.find("d"), nullptr);
  EXPECT_EQ(document.find("d")->get<std::string>(), "x");
  ASSERT_NE(document.find("c"), nullptr);
  EXPECT_TRUE(document.find("c")->is<picojson::object>());
  // "f" belongs to an object inside the array "e", so it is not indexed even though "e" itself is.
  EXPECT_EQ(document.find("f"), nullptr);

  // A new parse replaces the previous document and its keys.
  ASSERT_EQ(document.parse(R"({"z": true})"), Status::Ok);
  EXPECT_EQ(document.keyCount(), 1u);
  EXPECT_EQ(document.find("a"), nullptr);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
