// Text forms of values: the printf/atoi/atof rules, without the process locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "targeton/value_text.h"

using namespace targeton::text;

namespace {

// Checks four conversions between numbers and text, FormatInt, ParseInt, FormatG and ParseDouble,
// mostly against tables of inputs and expected results. The last test repeats a few of them under
// a locale with a decimal comma, which is a setting of the whole process and must be set back
// afterwards.
TEST(ValueText, IntegersAsSigned32BitDecimal) {
    const std::pair<uint32_t, const char*> cases[] = {{0, "0"},
                                                      {80, "80"},
                                                      {4294967295u, "-1"},
                                                      {2147483648u, "-2147483648"},
                                                      {static_cast<uint32_t>(-5), "-5"},
                                                      {2147483647u, "2147483647"}};
    for (auto [value, text] : cases) EXPECT_EQ(FormatInt(static_cast<int32_t>(value)), text);
}

TEST(ValueText, AtoiRules) {
    // Leading white space and one sign are accepted, and reading stops at the first character that
    // is no digit, so "0x10" gives 0. Of larger numbers the low 32 bits remain: 4294967296 is 2^32
    // and gives 0.
    const std::pair<const char*, uint32_t> cases[] = {
        {"80", 80},
        {"-1", 4294967295u},
        {"-5", static_cast<uint32_t>(-5)},
        {"  42abc", 42},
        {"\t+7", 7},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"4294967295", 4294967295u},
        {"4294967296", 0},
        {"-2147483648", 2147483648u},
        {"99999999999999999999999", 0xFFFFFFFFu},  // saturates at 2^64 - 1, low 32 bits kept
        {"0x10", 0},
        {"12 34", 12},
    };
    // Compared as unsigned, so that "-1" and "4294967295" can share one expected bit pattern.
    for (auto [text, value] : cases) EXPECT_EQ(static_cast<uint32_t>(ParseInt(text)), value) << '"' << text << '"';
}

TEST(ValueText, PercentGWithSixSignificantDigits) {
    // The exponent form begins below 1e-4 and from 1e6 on: 0.0001 and 123456 stay plain,
    // 0.00001234 and 1234567 do not. A NaN prints without its sign.
    const std::pair<double, const char*> cases[] = {
        {0.0, "0"},
        {static_cast<double>(0.1f), "0.1"},
        {2.5, "2.5"},
        {3.14159265, "3.14159"},
        {1234567.0, "1.23457e+06"},
        {123456.0, "123456"},
        {0.0001, "0.0001"},
        {0.00001234, "1.234e-05"},
        {-0.5, "-0.5"},
        {1e100, "1e+100"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {-std::numeric_limits<double>::quiet_NaN(), "nan"},
        {100.0, "100"},
    };
    for (auto [value, text] : cases) EXPECT_EQ(FormatG(value), text) << value;
}

TEST(ValueText, AtofRules) {
    const double inf = std::numeric_limits<double>::infinity();
    // The longest decimal prefix counts: "1e+" is 1 because the exponent has no digits, and
    // "0x1p3" is its leading 0. Too large a number becomes an infinity of its sign, too small a
    // one 0.
    const std::pair<const char*, double> cases[] = {
        {"2.5", 2.5},       {"  3.14159xyz", 3.14159},
        {"+1e3", 1000.0},   {"-.5", -0.5},
        {"5.", 5.0},        {"1e", 1.0},
        {"1e+", 1.0},       {"", 0.0},
        {"abc", 0.0},       {".", 0.0},
        {"inf", 0.0},       {"nan", 0.0},
        {"infinity", 0.0},  {"0x1p3", 0.0},
        {"1,5", 1.0},       {"1e999", inf},
        {"-1e999", -inf},   {"1e-999", 0.0},
        {"0.000e999", 0.0}, {"1.23457e+06", 1234570.0},
    };
    for (auto [text, value] : cases) EXPECT_EQ(ParseDouble(text), value) << '"' << text << '"';
    // -0.0 compares equal to 0.0, so the table could not show a lost sign.
    EXPECT_TRUE(std::signbit(ParseDouble("-0")));
}

TEST(ValueText, DecimalCommaLocaleChangesNothing) {
#if defined(_WIN32)
    const char* german = std::setlocale(LC_ALL, "German_Germany.1252");
#else
    const char* german = std::setlocale(LC_ALL, "de_DE.UTF-8");
#endif
    ASSERT_NE(german, nullptr) << "a decimal-comma locale is needed for this test";
    // Without a comma in force the checks below would pass and prove nothing.
    ASSERT_EQ(*std::localeconv()->decimal_point, ',');
    EXPECT_EQ(FormatG(0.1), "0.1");
    EXPECT_EQ(ParseDouble("0.1"), 0.1);
    EXPECT_EQ(FormatG(1234567.0), "1.23457e+06");
    // The checks above are EXPECTs, which do not leave the test on failure, so this line is still
    // reached and later tests run in the "C" locale.
    std::setlocale(LC_ALL, "C");
}

}  // namespace
