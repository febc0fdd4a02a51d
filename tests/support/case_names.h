// Test names for the rows of a table of cases (the last argument of INSTANTIATE_TEST_SUITE_P).
// Without a name generator googletest numbers the rows and the test registration names each test
// after the row's printed value, which for a row without a printer is its bytes, heap addresses
// among them: the names would change at every discovery.
#pragma once

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace tovenmark::testing {

// The row's number, then its text as a test name may hold it: ASCII letters and digits as they
// are, each run of anything else one underscore, cut at 60 characters ("empty" when nothing is
// left). The number keeps rows whose texts read alike apart.
inline std::string case_name(std::size_t index, std::string_view text) {
    std::string name = std::to_string(index) + "_";
    for (const char c : text) {
        if (name.size() >= 60) break;
        if (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80) {
            name += c;
        } else if (name.back() != '_') {
            name += '_';
        }
    }
    if (name.back() == '_') name.pop_back();
    // A number alone would be taken for googletest's own row number, which the test registration
    // replaces with the row's printed value.
    if (name == std::to_string(index)) name += "_empty";
    return name;
}

// A name generator that names a row after what googletest prints of it (its PrintTo).
struct PrintedCaseName {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
        return case_name(info.index, ::testing::PrintToString(info.param));
    }
};

}  // namespace tovenmark::testing
