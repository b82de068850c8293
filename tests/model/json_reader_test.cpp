/*
 * Exercises the generic record reader through two small records declared here. Each record has a
 * specification that ties JSON keys to members, and the reader uses it both for raw text and for
 * values that are already parsed. Text goes through from_text, whose errors end with a line and
 * column; parsed values go through from_value, whose errors have no position. The small helpers
 * turn a result into ok or its error so that tables can compare plain strings.
 */
#include "model/json_reader.h"

#include <gtest/gtest.h>

namespace spindrel::json_read {

// A small record with one member of every kind the reader knows.
struct Probe {
  std::string name;
  std::vector<std::string> paths;
  // This initializer is the default for a text without the key; the first read below expects 90
  // for that reason.
  std::uint32_t len = 90;
  // Both null and a missing key leave this empty, whereas null for a plain member such as on is
  // refused.
  std::optional<std::int32_t> x;
  bool on = false;
  double pos = 0.0;
  std::vector<float> gains;
};

// Neither member is required, so an object with only unknown keys reads as a valid Outer. The
// depth checks rely on this.
struct Outer {
  std::optional<Probe> probe;
  std::vector<Probe> list;
};

// The empty tag argument selects the overload for a record type without needing an object of that
// type. The order of the entries matters, because the array form assigns by position and a
// repeated or moved entry would shift the elements after it. Leaving out a key declared with
// required is an error; one declared with field keeps the member's initial value.
const RecordSpec<Probe>& record_spec(std::type_identity<Probe>) {
  static const RecordSpec<Probe> spec("Probe", {
                                                   required("name", &Probe::name),
                                                   required("paths", &Probe::paths),
                                                   field("len", &Probe::len),
                                                   field("x", &Probe::x),
                                                   field("on", &Probe::on),
                                                   field("pos", &Probe::pos),
                                                   field("gains", &Probe::gains),
                                               });
  return spec;
}

const RecordSpec<Outer>& record_spec(std::type_identity<Outer>) {
  // The static local is built on the first call and lives until the program ends, so the returned
  // reference stays valid.
  static const RecordSpec<Outer> spec("Outer", {field("probe", &Outer::probe), field("list", &Outer::list)});
  return spec;
}

namespace {

std::string text_error(std::string_view text) {
  auto r = from_text<Probe>(text);
  return r ? std::string("ok") : r.error();
}

std::string outer_error(std::string_view text) {
  auto r = from_text<Outer>(text);
  return r ? std::string("ok") : r.error();
}

TEST(JsonReader, ReadsObjectAndArrayForms) {
  // Keys come in another order than in the specification, whole numbers fill floating point
  // members, and the unknown key extra is skipped along with its nested content.
  auto a = from_text<Probe>(R"({"paths":["p"],"name":"A","x":-40,"pos":3,"gains":[0,1.5],"extra":{"deep":[1,2]}})");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->name, "A");
  EXPECT_EQ(a->paths, std::vector<std::string>{"p"});
  EXPECT_EQ(a->len, 90u);
  EXPECT_EQ(a->x, -40);
  EXPECT_EQ(a->pos, 3.0);
  EXPECT_EQ(a->gains, (std::vector<float>{0.0f, 1.5f}));

  // Five elements fill name, paths, len, x and on in that order. The null takes the place of x so
  // that true can reach on, and the missing pos and gains keep their defaults.
  auto b = from_text<Probe>(R"(["A",["p"],0,null,true])");
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->len, 0u);
  EXPECT_FALSE(b->x);
  EXPECT_TRUE(b->on);

  auto c = from_value<Probe>(Json::parse(R"({"name":"A","paths":[],"x":null})"));
  ASSERT_TRUE(c) << c.error();
  EXPECT_FALSE(c->x);
}

TEST(JsonReader, ErrorTextsFromText) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n ", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {R"({"name":"x"})", "missing field `paths` at line 1 column 12"},
      {"{}", "missing field `name` at line 1 column 2"},
      {"{\n  \"name\": \"x\"\n}", "missing field `paths` at line 3 column 1"},
      {R"({"name":"A","name":"B","paths":[]})", "duplicate field `name` at line 1 column 18"},
      {R"({"name":"A","paths":[],"len":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 31"},
      {R"({"name":"A","paths":[],"len":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 39"},
      {R"({"name":"A","paths":[],"len":90.5})", "invalid type: floating point `90.5`, expected u32 at line 1 column 33"},
      {R"({"name":"A","paths":[],"len":9e1})", "invalid type: floating point `90.0`, expected u32 at line 1 column 32"},
      {R"({"name":"A","paths":null})", "invalid type: null, expected a sequence at line 1 column 24"},
      {R"({"name":["A"],"paths":[]})", "invalid type: sequence, expected a string at line 1 column 8"},
      {R"({"name":"A","paths":[],"on":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 33"},
      {R"({"name":"A","paths":[],"x":2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 37"},
      {R"("A")", "invalid type: string \"A\", expected struct Probe at line 1 column 3"},
      {R"([])", "invalid length 0, expected struct Probe with 7 elements at line 1 column 2"},
      {R"(["A"])", "invalid length 1, expected struct Probe with 7 elements at line 1 column 5"},
      {R"(["A",[],1,2,true,0,[],8])", "trailing characters at line 1 column 23"},
      {R"({"name":"A","paths":[]} x)", "trailing characters at line 1 column 25"},
      {R"({"name":"A","paths":[]}{})", "trailing characters at line 1 column 24"},
      {R"({"name":"A","paths":[])", "EOF while parsing an object at line 1 column 22"},
      {R"({"name":"A","paths":[)", "EOF while parsing a list at line 1 column 21"},
      {R"({"name":"A",)", "EOF while parsing a value at line 1 column 12"},
      {R"({"name":"A" "paths":[]})", "expected `,` or `}` at line 1 column 13"},
      {R"({"name" "A"})", "expected `:` at line 1 column 9"},
      {R"({"name":tru})", "expected ident at line 1 column 12"},
      {R"({"name":"A","paths":[],})", "trailing comma at line 1 column 24"},
      {R"({"name":"A","paths":["a",]})", "trailing comma at line 1 column 26"},
      {R"({"name":"A","paths":["a" "b"]})", "expected `,` or `]` at line 1 column 26"},
      {R"({"name":"A","paths":[],"len":01})", "invalid number at line 1 column 31"},
      {R"({"name":"A","paths":[],"pos":1e999})", "number out of range at line 1 column 34"},
      {R"({"name":"A\q","paths":[]})", "invalid escape at line 1 column 12"},
      {"{\"name\":\"A\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
      {R"({"name":"A)", "EOF while parsing a string at line 1 column 10"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"name":"A","paths":[],"x":@})", "expected value at line 1 column 28"},
      // A fault in a value comes before a syntax error later in the text.
      {R"({"on":null,)", "invalid type: null, expected a boolean at line 1 column 10"},
      {R"({"name":"A","name":)", "duplicate field `name` at line 1 column 18"},
      {R"({"skip":[1,{"a":})", "expected value at line 1 column 17"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_error(c.text), c.error) << c.text;
}

TEST(JsonReader, NestedRecordsAndDepth) {
  // List elements may mix the array and object forms. The first ends at column 30, and the second
  // lacks a name and is refused at its closing brace, column 43.
  EXPECT_EQ(outer_error(R"({"probe":null,"list":[["A",[]],{"paths":[]}]})"),
            "missing field `name` at line 1 column 43");
  EXPECT_EQ(outer_error(R"({"probe":5})"), "invalid type: integer `5`, expected struct Probe at line 1 column 10");
  EXPECT_EQ(outer_error(R"({"list":{}})"), "invalid type: map, expected a sequence at line 1 column 8");

  // 128 levels of containers read (under a key the record does not know); the 129th is refused.
  auto nested = [](int depth) {
    return "{\"deep\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  EXPECT_EQ(outer_error(nested(128)), "ok");
  EXPECT_EQ(outer_error(nested(129)), "recursion limit exceeded at line 1 column 136");
  EXPECT_EQ(outer_error(nested(100000)), "recursion limit exceeded at line 1 column 136");
  // The loop wraps an empty array 200 times, which gives 201 levels below the outer object.
  // Reading from a value applies the limit too.
  Json deep = Json::array();
  for (int i = 0; i < 200; ++i) deep = Json::array({deep});
  EXPECT_EQ(from_value<Outer>(Json{{"deep", deep}}).error(), "recursion limit exceeded");
}

TEST(JsonReader, ParsedValuesCarryNoPosition) {
  auto err = [](const char* json) {
    auto r = from_value<Probe>(Json::parse(json));
    return r ? std::string("ok") : r.error();
  };
  EXPECT_EQ(err(R"({"name":"A"})"), "missing field `paths`");
  // The same eight elements are reported as trailing characters when read from text. A parsed
  // array has no text left over, so the error gives its length instead.
  EXPECT_EQ(err(R"(["A",[],1,2,true,0,[],8])"), "invalid length 8, expected fewer elements in array");
  EXPECT_EQ(err(R"(["A"])"), "invalid length 1, expected struct Probe with 7 elements");
  // A float with a whole value is still refused for an integer member, also after parsing.
  EXPECT_EQ(err(R"({"name":"A","paths":[],"len":3.0})"), "invalid type: floating point `3.0`, expected u32");
  EXPECT_EQ(err("true"), "invalid type: boolean `true`, expected struct Probe");
}

TEST(JsonReader, DescribesFloatsAndTexts) {
  // These texts are the ones quoted in the type errors. Plain decimals are used from 0.00001 up to
  // below 1e16 and exponents outside that range, and a whole number in plain form keeps its .0 so
  // that it cannot be mistaken for an integer.
  EXPECT_EQ(float_display_text(1.5), "1.5");
  EXPECT_EQ(float_display_text(1e16), "1e16");
  EXPECT_EQ(float_display_text(1234567890123456.0), "1234567890123456.0");
  EXPECT_EQ(float_display_text(0.0001), "0.0001");
  EXPECT_EQ(float_display_text(0.00001), "0.00001");
  EXPECT_EQ(float_display_text(0.000001), "1e-6");
  EXPECT_EQ(float_display_text(-2.5e-7), "-2.5e-7");
  EXPECT_EQ(quoted_display_text("a\"b\\c\n\x01"), R"("a\"b\\c\n\u{1}")");
}

}  // namespace
}  // namespace spindrel::json_read
