#ifndef BOARD_SIM_STATUS_FILES_H
#define BOARD_SIM_STATUS_FILES_H
// Internal to the simulated board: the control socket's "status" command, which shows, sets and
// removes the board's status files (the drivers' files under /proc, the version files under
// /var, the stored configuration's names under /usr/local/etc/). A file's text travels on one
// line, with \n, \r, \t, \\ and \xHH standing for what cannot.

#include <string>
#include <vector>

namespace Board {
namespace Sim {

class Core;

// "status", "status PATH", "status set PATH TEXT", "status remove PATH": the whole answer.
// `line` is the command line as it came (the text is the rest of it after PATH and one blank),
// `words` the same split at blanks.
std::string statusCommand(Core& core, std::string const& line, std::vector<std::string> const& words);

// The text with the escapes above, and back; false on a broken escape.
std::string escapeText(std::string const& text);
bool unescapeText(std::string const& text, std::string& out);

} // namespace Sim
} // namespace Board

#endif
