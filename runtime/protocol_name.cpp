/*
 * Writes names and layer infos to a stream as their name text, and compares string names by text.
 */
#include "runtime/protocol_name.h"

#include <cstring>
#include <ostream>

char const* const no_name_ptr = "(no name)";

void Protocol_name::out(std::ostream& os) const
{
    os << name();
}

std::ostream& operator<<(std::ostream& os, Protocol_name const& name)
{
    name.out(os);
    return os;
}

// The kind is checked first, so a string name made from null never equals the null name, though
// both read "(no name)".
bool Protocol_name_str::compare(Protocol_name const& other) const
{
    return compatible(other) && std::strcmp(name(), other.name()) == 0;
}

void Protocol_info::out(std::ostream& os) const
{
    os << name();
}

std::ostream& operator<<(std::ostream& os, Protocol_info const& info)
{
    info.out(os);
    return os;
}
