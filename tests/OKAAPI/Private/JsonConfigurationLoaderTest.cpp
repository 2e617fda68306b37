/*
 * Tests loadJsonConfiguration, which reads a JSON file into a ParameterSet by matching registered
 * keys against object member names at any depth outside arrays. Values are converted by parameter
 * type: numbers are truncated into int32 with range checks, int lists are filled element by
 * element, and a scalar of the element kind leaves a list unchanged. Malformed text, missing
 * files, repeated names and very deep nesting are refused. After such a rejection the set keeps
 * its defaults, except that keys before a bad value in key order are already applied. readJsonText
 * drops carriage returns, line feeds and tabs everywhere.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "OKAAPI/Private/JsonConfigurationLoader.h"
#include "OKAAPI/Private/Parameter.h"
#include "support/TestPaths.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using TALVIQ::loadJsonConfiguration;
using TALVIQ::Parameter;
using TALVIQ::ParameterSet;

// One parameter of every type. Key order: Count, Flag, Grid, Name, Scale, Tags, Weights.
class SampleSet : public ParameterSet {
 public:
  // Each Parameter registers itself in the enclosing set under its key, with a default value and a
  // description.
  Parameter<bool> mFlag{*this, "Flag", false, "a flag"};
  Parameter<std::int32_t> mCount{*this, "Count", 5, "a count"};
  Parameter<double> mScale{*this, "Scale", 1.5, "a scale"};
  Parameter<std::string> mName{*this, "Name", "none", "a name"};
  Parameter<std::vector<std::int32_t>> mGrid{*this, "Grid", {1, 2}, "a grid"};
  Parameter<std::vector<double>> mWeights{*this, "Weights", {0.5}, "weights"};
  Parameter<std::vector<std::string>> mTags{*this, "Tags", {"x"}, "tags"};
};

// Compares only current values, not defaults or descriptions, so `set == SampleSet()` means no
// value was changed.
bool operator==(const SampleSet& a, const SampleSet& b) {
  return a.mFlag.value == b.mFlag.value && a.mCount.value == b.mCount.value &&
         a.mScale.value == b.mScale.value && a.mName.value == b.mName.value &&
         a.mGrid.value == b.mGrid.value && a.mWeights.value == b.mWeights.value &&
         a.mTags.value == b.mTags.value;
}

class JsonConfigurationLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { mDir = okaapi_test::MakeTempDir("json"); }
  void TearDown() override { std::filesystem::remove_all(mDir); }

  // The running counter gives each call its own file, and binary mode writes bytes such as "\r\n"
  // exactly as given.
  std::filesystem::path write(const std::string& text) {
    const std::filesystem::path path = mDir / ("config" + std::to_string(mFiles++) + ".json");
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // Loads `text` into a fresh SampleSet.
  bool load(const std::string& text, SampleSet& set) {
    return loadJsonConfiguration(set, write(text));
  }

  std::filesystem::path mDir;
  int mFiles = 0;
};

TEST_F(JsonConfigurationLoaderTest, ReadsEveryTypeFromAFlatDocument) {
  SampleSet set;
  ASSERT_TRUE(load(R"({"Flag": true, "Count": -2.9, "Scale": 0.25, "Name": "cam",
                       "Grid": [640.9, 480.2, 7], "Weights": [1, 2.5, 3], "Tags": ["a", "b"],
                       "Unregistered": 12})",
                   set));
  EXPECT_TRUE(set.mFlag.value);
  // -2.9 becomes -2: doubles are truncated toward zero.
  EXPECT_EQ(set.mCount.value, -2);
  EXPECT_EQ(set.mScale.value, 0.25);
  EXPECT_EQ(set.mName.value, "cam");
  // The int list keeps its length of two: 640.9 and 480.2 are truncated and the third value is
  // dropped. The double and string lists take the document's length instead.
  EXPECT_EQ(set.mGrid.value, (std::vector<std::int32_t>{640, 480}));
  EXPECT_EQ(set.mWeights.value, (std::vector<double>{1.0, 2.5, 3.0}));
  EXPECT_EQ(set.mTags.value, (std::vector<std::string>{"a", "b"}));
  // Loading changes only value; defaultValue stays 5.
  EXPECT_EQ(set.mCount.defaultValue, 5);
}

TEST_F(JsonConfigurationLoaderTest, FindsKeysAtAnyDepthOutsideArrays) {
  SampleSet set;
  ASSERT_TRUE(load(R"({"outer": {"inner": {"Count": 7}}, "Name": "top",
                       "list": [{"Scale": 9.0}, {"deeper": {"Flag": true}}]})",
                   set));
  EXPECT_EQ(set.mCount.value, 7);
  EXPECT_EQ(set.mName.value, "top");
  // Members of objects inside arrays are not keys, so Scale and the nested Flag both keep their
  // defaults.
  EXPECT_EQ(set.mScale.value, 1.5);  // inside an array: not a key
  EXPECT_FALSE(set.mFlag.value);
}

TEST_F(JsonConfigurationLoaderTest, RejectsRepeatedMemberNamesWithoutChangingTheSet) {
  // Any repeated member name outside arrays rejects the whole document before anything is applied,
  // whether it repeats at different depths, twice in one object, or as an unregistered name in
  // sibling objects.
  const char* documents[] = {
      R"({"Count": 1, "nested": {"Count": 2}})", R"({"Count": 1, "Count": 2})",
      R"({"a": {"x": 1}, "b": {"x": 2}, "Count": 3})",  // an unregistered name repeats
  };
  for (const char* document : documents) {
    SampleSet set;
    EXPECT_FALSE(load(document, set)) << document;
    EXPECT_TRUE(set == SampleSet()) << document;
  }
  // Names repeated only inside array elements are not keys.
  SampleSet set;
  // Each array element is its own scope, so "a" in two elements is no repeat.
  EXPECT_TRUE(load(R"({"l": [{"a": 1}, {"a": 2}], "Count": 3})", set));
  EXPECT_EQ(set.mCount.value, 3);
}

TEST_F(JsonConfigurationLoaderTest, ConvertsOrRejectsValuesByType) {
  struct Case {
    const char* document;
    bool loads;
  };
  // Booleans need true or false, and numbers must not be strings or booleans. An int must lie in
  // [-2147483648, 2147483647] after truncation, so 2147483647.9 loads while 3e9 and 1e400 fail.
  // Int lists need at least their current number of elements, all of them numbers. A scalar of the
  // list's element kind loads but is ignored, whereas another kind or null fails. An object under
  // Tags loads without changing it. An empty double list is accepted.
  const Case cases[] = {
      {R"({"Flag": 1})", false},
      {R"({"Count": true})", false},
      {R"({"Count": "3"})", false},
      {R"({"Scale": "1.0"})", false},
      {R"({"Name": 3})", false},
      {R"({"Grid": [1, "2"]})", false},
      {R"({"Grid": [1, 2, "3"]})", false},
      {R"({"Grid": [7]})", false},  // shorter than the list
      {R"({"Grid": []})", false},
      {R"({"Weights": [1, null]})", false},
      {R"({"Tags": ["a", 1]})", false},
      {R"({"Count": 3e9})", false},
      {R"({"Count": -2147483649})", false},
      {R"({"Grid": [1, 1e12]})", false},
      {R"({"Count": 1e400})", false},  // not a finite double
      {R"({"Count": 2147483647.9})", true},
      {R"({"Count": -2147483648})", true},
      {R"({"Scale": 1e308})", true},
      {R"({"Grid": 4})", true},  // a scalar of the element kind: list unchanged
      {R"({"Weights": 2.5})", true},
      {R"({"Tags": "solo"})", true},
      {R"({"Tags": {"a": 1}})", true},
      {R"({"Grid": "4"})", false},  // a scalar of another kind
      {R"({"Weights": "w"})", false},
      {R"({"Weights": null})", false},
      {R"({"Tags": 3})", false},
      {R"({"Weights": []})", true},
  };
  for (const Case& c : cases) {
    SampleSet set;
    EXPECT_EQ(load(c.document, set), c.loads) << c.document;
    // Every rejected document leaves all values at their defaults.
    if (!c.loads) {
      EXPECT_TRUE(set == SampleSet()) << c.document;
    }
  }
  SampleSet set;
  // 2147483647.9 truncates to the int32 maximum, the scalar 4 leaves Grid at {1, 2}, and []
  // empties Weights.
  ASSERT_TRUE(load(R"({"Count": 2147483647.9, "Grid": 4, "Weights": []})", set));
  EXPECT_EQ(set.mCount.value, 2147483647);
  EXPECT_EQ(set.mGrid.value, (std::vector<std::int32_t>{1, 2}));
  EXPECT_TRUE(set.mWeights.value.empty());
}

TEST_F(JsonConfigurationLoaderTest, StopsAtTheFirstBadKeyInKeyOrder) {
  SampleSet set;
  // Keys are applied in key order (Count, Flag, Grid, Name, Scale, Tags, Weights), not document
  // order: Count is set, Scale fails, and Weights is never reached. The already applied Count is
  // not rolled back.
  EXPECT_FALSE(load(R"({"Weights": [4], "Scale": "bad", "Count": 9})", set));
  EXPECT_EQ(set.mCount.value, 9);                           // before "Scale": applied
  EXPECT_EQ(set.mScale.value, 1.5);                         // the failing key keeps its value
  EXPECT_EQ(set.mWeights.value, std::vector<double>{0.5});  // after "Scale": untouched
}

TEST_F(JsonConfigurationLoaderTest, RejectsMalformedAndMissingFiles) {
  // Empty text, bare whitespace, an unclosed object, trailing text, a trailing comma, an unclosed
  // array, a bad number and a raw byte pair are all refused.
  const std::string documents[] = {"",
                                   "   ",
                                   "{",
                                   R"({"Count": 1} trailing)",
                                   R"({"Count": 1,})",
                                   "[1, 2",
                                   R"({"Count": 01x})",
                                   "\xff\xfe"};
  for (const std::string& document : documents) {
    SampleSet set;
    EXPECT_FALSE(load(document, set)) << document;
    EXPECT_TRUE(set == SampleSet()) << document;
  }
  SampleSet set;
  // A missing file, a directory and an empty path all return false.
  EXPECT_FALSE(loadJsonConfiguration(set, mDir / "missing.json"));
  EXPECT_FALSE(loadJsonConfiguration(set, mDir));
  EXPECT_FALSE(loadJsonConfiguration(set, ""));
}

TEST_F(JsonConfigurationLoaderTest, DeepNestingFailsCleanly) {
  // Each form below nests 200000 levels and must be refused by return value. That even holds for
  // balanced arrays, which are valid JSON, so the loader's nesting limit lies between the 41
  // levels that load below and 200000.
  const std::size_t depth = 200000;
  SampleSet set;
  EXPECT_FALSE(load(std::string(depth, '['), set));
  EXPECT_FALSE(load(std::string(depth, '[') + std::string(depth, ']'), set));
  std::string objects;
  for (std::size_t i = 0; i < depth; ++i) objects += "{\"a\":";
  EXPECT_FALSE(load(objects + "1" + std::string(depth, '}'), set));
  std::string mixed = "{\"a\":[";
  for (std::size_t i = 0; i < depth; ++i) mixed += "{\"b\":[";
  EXPECT_FALSE(load(mixed, set));

  // Moderate nesting still loads.
  std::string nested;
  for (int i = 0; i < 40; ++i) nested += "{\"n" + std::to_string(i) + "\":";
  // Forty wrapper objects plus the one holding Count make 41 levels, which still load.
  EXPECT_TRUE(load(nested + "{\"Count\": 11}" + std::string(40, '}'), set));
  EXPECT_EQ(set.mCount.value, 11);
}

TEST_F(JsonConfigurationLoaderTest, RootThatIsNoObjectLoadsNothing) {
  // A root that is not an object returns true but applies nothing, even when an array element
  // holds a registered key.
  for (const char* document : {"[1, 2]", "42", R"("Count")", "[{\"Count\": 4}]"}) {
    SampleSet set;
    EXPECT_TRUE(load(document, set)) << document;
    EXPECT_TRUE(set == SampleSet()) << document;
  }
}

TEST_F(JsonConfigurationLoaderTest, LineBreaksAndTabsVanishEvenInsideStrings) {
  // readJsonText removes \r, \n and \t even inside string values, so "ab\tc\nd" becomes "abcd".
  // Both an empty path and a missing file give an empty string.
  const std::filesystem::path path =
      write("{\r\n\t\"Name\": \"ab\tc\nd\",\r\n\t\"Count\": 3\r\n}\n");
  EXPECT_EQ(TALVIQ::readJsonText(path.string()), "{\"Name\": \"abcd\",\"Count\": 3}");
  SampleSet set;
  ASSERT_TRUE(loadJsonConfiguration(set, path));
  EXPECT_EQ(set.mName.value, "abcd");
  EXPECT_EQ(TALVIQ::readJsonText(""), "");
  EXPECT_EQ(TALVIQ::readJsonText((mDir / "missing.json").string()), "");
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
