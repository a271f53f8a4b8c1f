#ifndef SERVER_PARAM_RANGE_H
#define SERVER_PARAM_RANGE_H
// The range check of a number the controller sent. Most of the schema's INTEGERs are
// unconstrained, so a value reaches the server anywhere from INT_MIN to INT_MAX; one that is
// used in arithmetic, as an index, a size, a channel or a port is checked where it enters,
// before anything computes with it. Out of range, the request is refused as any other bad
// parameter of its command, and the error stream names the field, the value and its range.

#include <iostream>

namespace param {

// The numbers of a range, both ends included.
struct Range {
    long long min;
    long long max;
};

// True when `value` lies in `range`; otherwise false, with the line
// "bad parameter <what>: <value> not in <min>..<max>" on the error stream.
inline bool inRange(char const* what, long long value, Range range)
{
    if (value >= range.min && value <= range.max)
        return true;
    std::cerr << "bad parameter " << what << ": " << value << " not in " << range.min << ".." << range.max
              << std::endl;
    return false;
}

// A link's trunk as a signalling create names it: the board's trunks are 0..255 (as a trunk
// slot's create names them), a link names its trunk one higher, and 0 stands for none.
constexpr Range linkTrunk{0, 256};

} // namespace param

#endif
