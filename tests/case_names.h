// A table's cases read as what they are: each instantiated case is named after
// its row, and a row prints as its name wherever GoogleTest shows the
// parameter (--gtest_list_tests, a failure's "where GetParam() = "), not as
// the bytes of the struct. A row type gives the printer one line beside it:
//     void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

// `text` as a GoogleTest name: letters, digits and '_' only, every other
// byte as '_' (so "16-bit output" is 16_bit_output).
inline std::string GtestName(std::string_view text) {
    std::string name;
    for (const char c : text) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// The name generator of INSTANTIATE_TEST_SUITE_P over rows with a `name`.
struct CaseName {
    template <class Row>
    std::string operator()(const testing::TestParamInfo<Row>& info) const {
        return GtestName(info.param.name);
    }
};
