/*
 * Pins how names become file names. cassette_slug lowers ASCII letters, keeps letters and digits
 * of other scripts, turns each other character into one hyphen, strips hyphens at the ends and
 * falls back to "cassette". The other two helpers trim Unicode white space and clean names used
 * inside packages.
 */
#include <gtest/gtest.h>

#include "library/names.h"

namespace spindrel::library {
namespace {

struct SlugCase {
  const char* name;
  const char* slug;
};
// GoogleTest finds this by argument lookup and shows the slug instead of the struct's raw bytes.
void PrintTo(const SlugCase& c, std::ostream* os) { *os << c.slug; }

class Slug : public ::testing::TestWithParam<SlugCase> {};

TEST_P(Slug, FollowsTheLetterAndDigitRules) { EXPECT_EQ(cassette_slug(GetParam().name), GetParam().slug); }

// Hyphens are not merged: in "Rock & Roll" two spaces and the ampersand give three. A combining
// accent counts as no letter, so it vanishes at the end but leaves a hyphen before "s".
INSTANTIATE_TEST_SUITE_P(
    Table, Slug,
    ::testing::Values(SlugCase{"  Mix  ", "mix"}, SlugCase{"Rock & Roll", "rock---roll"},
                      SlugCase{"Rock / Roll", "rock---roll"}, SlugCase{"¡Olé!", "olé"}, SlugCase{"ÁBC", "Ábc"},
                      SlugCase{"Vol. ½", "vol--½"}, SlugCase{"日本", "日本"}, SlugCase{"Ελλάδα 2", "Ελλάδα-2"},
                      SlugCase{"Привет, мир", "Привет--мир"}, SlugCase{"٣ Arabic-Indic ٣", "٣-arabic-indic-٣"},
                      SlugCase{"Ⅻ roman", "Ⅻ-roman"}, SlugCase{"!!!", "cassette"}, SlugCase{"", "cassette"},
                      SlugCase{"---", "cassette"}, SlugCase{"a  b", "a--b"}, SlugCase{"../x", "x"},
                      SlugCase{"..\\..\\etc\\passwd", "etc-passwd"}, SlugCase{"a.json", "a-json"},
                      SlugCase{"Tab\tNew\nLine", "tab-new-line"}, SlugCase{"emoji 🎵 tape", "emoji---tape"},
                      SlugCase{"Cafe\xcc\x81", "cafe"}, SlugCase{"Cafe\xcc\x81s", "cafe-s"},
                      SlugCase{"bad \xff byte", "bad---byte"}));

TEST(TrimWhiteSpace, RemovesTheUnicodeSetFromBothEndsOnly) {
  EXPECT_EQ(trim_white_space("  Jazz  "), "Jazz");
  EXPECT_EQ(trim_white_space("\xe3\x80\x80\xc2\xa0Jazz Band\xe2\x80\xa8\t\n"), "Jazz Band");  // U+3000, NBSP, U+2028
  EXPECT_EQ(trim_white_space(" \t\r\n"), "");
  EXPECT_EQ(trim_white_space(""), "");
  EXPECT_EQ(trim_white_space("\xe2\x80\x8bx"), "\xe2\x80\x8bx");  // zero-width space is not White_Space
}

TEST(PackageFileName, ReplacesSeparatorsAndTrims) {
  EXPECT_EQ(package_file_name("AC/DC: Live"), "AC-DC- Live");
  EXPECT_EQ(package_file_name("  lead.mp3 "), "lead.mp3");
  // The explicit length 5 keeps the embedded NUL, which would otherwise end the string after "b".
  EXPECT_EQ(package_file_name(std::string("a\\b\0c", 5)), "a-b-c");
  EXPECT_EQ(package_file_name(" / "), "-");
}

}  // namespace
}  // namespace spindrel::library
