/*
 * Checks that JSON nesting is limited while parsing and can be measured on values already built.
 * Parsing accepts 128 open containers and refuses the 129th at its own position, however much text
 * follows. Other syntax errors keep their usual texts. The measuring function takes its limit as
 * an argument and answers only whether a value goes past it.
 */
#include <gtest/gtest.h>

#include "model/json_depth.h"
#include "support/test_support.h"

namespace spindrel {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Success becomes the word ok, so one table can hold accepted and refused texts.
std::string parse_error(const std::string& text) {
  auto r = parse_json_limited(text);
  return r ? std::string("ok") : r.error();
}

TEST(JsonDepth, TextsPastTheLimitGetTheReadersTextAtAnyDepth) {
  struct Case {
    std::string text;
    const char* error;
  };
  // A million levels would exhaust the stack of a parser that recursed without a limit. The column
  // shows where reading stopped: with five characters per object level, 128 levels fill 640
  // columns and the next brace is at 641. After the 28-character command prefix, which opens two
  // levels, 127 more brackets lead to column 155.
  const std::string deep = repeat("[", 1'000'000);
  const Case cases[] = {
      {repeat("[", 128) + repeat("]", 128), "ok"},
      {repeat("[", 129) + repeat("]", 129), "recursion limit exceeded at line 1 column 129"},
      {deep, "recursion limit exceeded at line 1 column 129"},
      {repeat("{\"k\":", 1'000'000), "recursion limit exceeded at line 1 column 641"},
      {"{\"cmd\":\"status\",\"args\":{\"x\":" + deep, "recursion limit exceeded at line 1 column 155"},
      {repeat("[\n", 200), "recursion limit exceeded at line 129 column 1"},
      // The reader's other syntax texts come through unchanged.
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text.substr(0, 40);
}

TEST(JsonDepth, ParsesWhatTheLibraryParses) {
  const char* text = R"( {"b":[1,-2,3.5,"x",null,true],"a":{"c":[]}} )";
  auto parsed = parse_json_limited(text);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(*parsed, Json::parse(text));
  EXPECT_EQ(dump_compact(*parsed), R"({"b":[1,-2,3.5,"x",null,true],"a":{"c":[]}})");  // keys keep their order
}

TEST(JsonDepth, ValuesAreMeasuredWithoutRecursing) {
  struct Case {
    std::size_t levels;
    std::size_t limit;
    bool deeper;
  };
  const Case cases[] = {{0, 0, false}, {1, 0, true}, {1, 1, false}, {128, 128, false},
                        {129, 128, true}, {1'000'000, 128, true}};
  for (const Case& c : cases) {
    // A scalar counts as zero levels, so it is not deeper than a limit of 0. The comparison is
    // strict: 128 levels pass a limit of 128.
    Json v = c.levels == 0 ? Json(5) : testing::nested_arrays(c.levels);
    EXPECT_EQ(json_deeper_than(v, c.limit), c.deeper) << c.levels << " levels, limit " << c.limit;
  }
  // Objects count as arrays do; a wide shallow value is not deep.
  Json wide = Json::object();
  // Each entry adds an array and an object below the outer object, which makes three levels
  // however many siblings there are.
  for (int i = 0; i < 1000; ++i) wide[std::to_string(i)] = Json::array({Json::object()});
  EXPECT_FALSE(json_deeper_than(wide, 3));
  EXPECT_TRUE(json_deeper_than(wide, 2));
}

}  // namespace
}  // namespace spindrel
