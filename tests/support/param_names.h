#ifndef TESTS_SUPPORT_PARAM_NAMES_H
#define TESTS_SUPPORT_PARAM_NAMES_H
// Names for the cases of parameterised tests, made from a text that describes the case, so that
// they read well and stay the same from one build to the next.

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace testsupport {

// The text as a test name: letters and digits kept, a minus sign before a digit written
// "minus", each run of other characters one '_', none at either end ("/dev/mcc/ctl" gives
// "dev_mcc_ctl", "timeslot -1" gives "timeslot_minus1").
inline std::string testName(std::string const& text)
{
    std::string name;
    bool gap = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char const c = static_cast<unsigned char>(text[i]);
        bool const minus = c == '-' && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]));
        if (!std::isalnum(c) && !minus) {
            gap = true;
            continue;
        }
        if (gap && !name.empty())
            name += '_';
        gap = false;
        if (minus)
            name += "minus";
        else
            name += static_cast<char>(c);
    }
    return name;
}

// A name generator: the case as its printer (PrintTo or operator<<) writes it, made a test name;
// "Empty" when nothing of it is left.
struct PrintedName {
    template <class T>
    std::string operator()(::testing::TestParamInfo<T> const& info) const
    {
        std::string const name = testName(::testing::PrintToString(info.param));
        return name.empty() ? "Empty" : name;
    }
};

} // namespace testsupport

#endif
