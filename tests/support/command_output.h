#ifndef TESTS_SUPPORT_COMMAND_OUTPUT_H
#define TESTS_SUPPORT_COMMAND_OUTPUT_H
// A shell command's standard output, for tests that ask an outside program (tshark) to read
// what the code wrote.

#include <cstdio>
#include <string>

namespace testsupport {

// Everything the command wrote on its standard output; its status from pclose when asked.
inline std::string commandOutput(std::string const& command, int* status = nullptr)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        out.append(chunk, n);
    int const rc = ::pclose(pipe);
    if (status)
        *status = rc;
    return out;
}

} // namespace testsupport

#endif
