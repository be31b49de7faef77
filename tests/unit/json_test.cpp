/*
 * Pins the exact text that the JSON writers produce and the texts that parse_json accepts or
 * refuses. Writer tests build a Json value and compare whole strings, so spacing, member order and
 * escapes all count. Parser tests cover the reason carried by JsonParseError and the nesting
 * limit, and some feed parsed values back through to_json_line.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(JsonLine, SeparatorsOrderAndEscapes) {
  Json value = Json::object();
  value["z"] = 1;
  value["a"] = Json::array({true, nullptr, "x"});
  value["caf\xC3\xA9"] = "\xF0\x9F\x98\x80 \"q\" \\ \n\t\x01";
  value["nested"] = Json::object();
  EXPECT_EQ(to_json_line(value),
            "{\"z\": 1, \"a\": [true, null, \"x\"], \"caf\\u00e9\": "
            "\"\\ud83d\\ude00 \\\"q\\\" \\\\ \\n\\t\\u0001\", \"nested\": {}}");
}

TEST(JsonLine, InvalidUtf8BytesStayVisible) {
  EXPECT_EQ(to_json_line(Json(std::string("a\xFF"
                                          "b"))),
            "\"a\\udcffb\"");
}

TEST(JsonFloat, ShortestRoundTripWithDecimalPoint) {
  // The rows straddle both switches to exponent form: 1e15 is still written out but 1e16 is not,
  // and 0.0001 is but 0.00001 is not.
  const std::vector<std::pair<double, std::string>> cases = {
      {612.0, "612.0"},
      {595.276, "595.276"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {0.0, "0.0"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {123456.789, "123456.789"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(format_double(value), text);
    // Exact equality is intended, since the short text must read back as the same double.
    EXPECT_EQ(std::stod(text), value);
  }
}

TEST(JsonIndented, ManifestLayout) {
  Json value = Json::object();
  value["profile"] = "rapidocr-english";
  value["empty"] = Json::array();
  value["none"] = Json::object();
  value["assets"] = Json::array({Json::object({{"name", "detector"}, {"sha256", nullptr}}), 2.0});
  EXPECT_EQ(to_json_indented(value, "\n"),
            "{\n"
            "  \"profile\": \"rapidocr-english\",\n"
            "  \"empty\": [],\n"
            "  \"none\": {},\n"
            "  \"assets\": [\n"
            "    {\n"
            "      \"name\": \"detector\",\n"
            "      \"sha256\": null\n"
            "    },\n"
            "    2.0\n"
            "  ]\n"
            "}");
  EXPECT_EQ(to_json_indented(Json::array({1}), "\r\n"), "[\r\n  1\r\n]");
}

TEST(JsonParse, AcceptsOneValueAndDescribesFaults) {
  EXPECT_EQ(parse_json("  [\"a\"] \r\n"), Json::array({"a"}));
  // A number beyond a double's range is a fault of the text like any other.
  for (const char* bad : {"", "not json", "[] []", "[1,", "{\"a\" 1}", "[1e400]", "-1e999"}) {
    try {
      parse_json(bad);
      ADD_FAILURE() << "accepted " << bad;
    } catch (const JsonParseError& error) {
      const std::string reason = error.what();
      EXPECT_FALSE(reason.empty());
      // The JSON library's own message prefix must not reach callers.
      EXPECT_EQ(reason.find("[json.exception"), std::string::npos) << reason;
    }
  }
}

TEST(JsonParse, KeepsMemberOrder) {
  EXPECT_EQ(to_json_line(parse_json("{\"b\": 1, \"a\": 2.9, \"c\": \"7\"}")),
            "{\"b\": 1, \"a\": 2.9, \"c\": \"7\"}");
}

TEST(JsonParse, RefusesWhatIsNotExactlyOneValue) {
  using namespace std::string_literals;
  const std::string deep = std::string(40000, '[') + std::string(40000, ']');
  // The s suffix keeps the bytes after \0; as a plain literal the text would end there and be
  // valid JSON.
  const std::string texts[] = {
      "[1e400]",
      "[\"info\", 1e999]",
      "[-1e400]",
      "[\"info\"]\0[\"merge\"]"s,
      "{\"a\": 1}\0"s,
      "\xEF\xBB\xBF[\"info\"]",
      "\xEF\xBB\xBF{}",
      deep,
      std::string(MAX_JSON_DEPTH + 1, '{'),
  };
  for (const std::string& text : texts) {
    EXPECT_THROW(parse_json(text), JsonParseError) << text.substr(0, 40);
  }
}

TEST(JsonParse, ReasonsNameTheFault) {
  // Returns a marker when parsing succeeds, so a wrongly accepted text fails the comparison.
  const auto reason = [](std::string_view text) {
    try {
      parse_json(text);
    } catch (const JsonParseError& error) {
      return std::string(error.what());
    }
    return std::string("(parsed)");
  };
  EXPECT_EQ(reason("[1e400]"), "number overflow parsing '1e400'");
  // The explicit length carries the view past the NUL. Bytes are counted from 1, so index 2 is
  // reported as byte 3.
  EXPECT_EQ(reason(std::string_view("[]\0[]", 5)), "syntax error: NUL byte in JSON text at byte 3");
  EXPECT_EQ(reason("\xEF\xBB\xBF[]"), "syntax error: byte-order mark before the JSON value");
  EXPECT_EQ(reason(std::string(1500, '[')),
            "JSON value nested deeper than 1000 levels at byte 1001");
}

TEST(JsonParse, NestingUpToTheLimitAndBracketsInStrings) {
  const std::size_t depth = MAX_JSON_DEPTH;
  Json value = parse_json(std::string(depth, '[') + std::string(depth, ']'));
  std::size_t levels = 1;
  // Follows first elements down to the innermost, empty array; [[[]]] counts 3.
  for (const Json* item = &value; !item->empty(); item = &(*item)[0]) ++levels;
  EXPECT_EQ(levels, depth);
  EXPECT_EQ(to_json_line(value).size(), 2 * depth);
  // Brackets inside strings, also after an escaped quote, are text.
  const std::string text = "[\"\\\"" + std::string(5000, '[') + "\"]";
  EXPECT_EQ(parse_json(text)[0].get<std::string>(), "\"" + std::string(5000, '['));
}

}  // namespace
}  // namespace vx
