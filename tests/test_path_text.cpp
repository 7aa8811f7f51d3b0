// Paths as UTF-8 text and their UTF-16 form: every name round-trips, the
// unpaired surrogates that Windows names may hold included, and text that is
// not UTF-8 is refused rather than turned into another name.
#include <gtest/gtest.h>

#include <string>

#include "base/path_text.h"
#include "case_names.h"

namespace {

struct Row {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class PathText : public testing::TestWithParam<Row> {};

TEST_P(PathText, RoundTrips) {
    const auto wide = host::Utf16FromUtf8(GetParam().utf8);
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(*wide, GetParam().utf16);
    EXPECT_EQ(host::Utf8FromUtf16(GetParam().utf16), GetParam().utf8);
}

const Row kRows[] = {
    {"ascii", "C:\\presets\\a.ini", u"C:\\presets\\a.ini"},
    {"latin", "Pr\xC3\xA9set \xC3\xB1", u"Pr\u00E9set \u00F1"},
    {"cjk", "\xE6\x97\xA5\xE6\x9C\xAC", u"\u65E5\u672C"},
    {"beyond_the_basic_plane", "\xF0\x9F\x8E\xB5.wav", u"\U0001F3B5.wav"},
    {"unpaired_lead_surrogate", "a\xED\xA0\x80z", std::u16string{u'a', char16_t(0xD800), u'z'}},
    {"unpaired_trail_surrogate", "\xED\xB0\x80", std::u16string{char16_t(0xDC00)}},
    {"empty", "", u""},
};

INSTANTIATE_TEST_SUITE_P(Table, PathText, testing::ValuesIn(kRows), CaseName{});

TEST(PathText, RefusesWhatIsNotUtf8) {
    const char* const notUtf8[] = {
        "\xFF",                      // no lead byte
        "\xC3",                      // cut short
        "\xC3(",                     // a continuation missing
        "\xC0\xAF",                  // an overlong '/'
        "\xE0\x80\xAF",              // an overlong '/' in three bytes
        "\xF4\x90\x80\x80",          // beyond U+10FFFF
        "\xED\xA0\xBD\xED\xB8\x80",  // a pair spelt as two surrogates: a second name for one character
    };
    for (const char* text : notUtf8) EXPECT_FALSE(host::Utf16FromUtf8(text).has_value()) << text;
}

TEST(PathText, PathsCarryTheTextUnchanged) {
    const std::string name = "d\xC3\xA9j\xC3\xA0 \xE6\x97\xA5\xE6\x9C\xAC/n\xC3\xA4me.ini";
    EXPECT_EQ(host::TextFromPath(host::PathFromText(name)), name);
    EXPECT_EQ(host::TextFromPath(host::PathFromText(name).filename()), "n\xC3\xA4me.ini");
}

}  // namespace
