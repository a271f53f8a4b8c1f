#include "infra/version.h"

#include <ostream>

// The build names its user; a build outside the project's CMake does not.
#ifndef GW_BUILD_USER
#define GW_BUILD_USER "unknown"
#endif

// Constant-initialised: readable by any static constructor, whatever the order.
Version const Version::current(Version::snapshot, 0, "", GW_BUILD_USER, "2023-09-06 19:47",
                               "T230906-1947", "ppc");

void Version::put(std::ostream& os) const
{
    os << tag_;
}

std::ostream& operator<<(std::ostream& os, Version const& v)
{
    v.put(os);
    return os;
}

std::ostream& operator<<(std::ostream& os, Version::Type type)
{
    return os << version_string(type);
}

char const* version_string(Version::Type type)
{
    switch (type) {
    case Version::snapshot:
        return "snapshot";
    case Version::test:
        return "test";
    case Version::release:
        return "release";
    case Version::unit_test:
        return "unit-test";
    }
    return "unknown";
}

char const* version_suffix(Version::Type type)
{
    switch (type) {
    case Version::snapshot:
        return "S";
    case Version::test:
    case Version::unit_test:
        return "T";
    case Version::release:
        return "R";
    }
    return "U";
}
