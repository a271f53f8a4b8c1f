/*
 * Answers the control socket's status command: listing every status file, showing one, removing
 * one, or setting one. Texts go out escaped onto one line by escapeText, and unescapeText turns
 * the escapes back, so a text survives a show followed by a set unchanged. For a set the text is
 * cut from the raw command line rather than from the split words, which keeps runs of blanks
 * inside it.
 */
#include "board/sim/status_files.h"

#include "board/sim/core.h"

#include <cstdio>

namespace Board {
namespace Sim {

namespace {

std::string failure(std::string const& why)
{
    return "error " + why + "\n";
}

// The value of one hex digit in either case, -1 for any other character.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Where the text of "status set PATH TEXT" begins in the line: after the third word and the one
// blank that ends it.
std::size_t textStart(std::string const& line)
{
    // Each pass skips blanks, then the word; for "status set /proc/x a  b" it stops at the blank
    // after "/proc/x" and the text "a  b" keeps its double blank. A line that ends with the third
    // word, or with a single blank after it, gives an empty text.
    std::size_t at = 0;
    for (int word = 0; word < 3; ++word) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string::npos)
            return line.size();
        at = line.find(' ', at);
        if (at == std::string::npos)
            return line.size();
    }
    return at + 1;
}

} // namespace

std::string escapeText(std::string const& text)
{
    std::string out;
    for (char c : text) {
        // Compared as unsigned so bytes from 0x80 up are escaped too, e.g. 0xE9 becomes "\xE9", as
        // is DEL (0x7F).
        unsigned char const u = static_cast<unsigned char>(c);
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\\')
            out += "\\\\";
        else if (u < 0x20 || u >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        } else
            out += c;
    }
    return out;
}

bool unescapeText(std::string const& text, std::string& out)
{
    // On a broken escape `out` holds the text decoded so far.
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash that ends the text is broken.
        if (++i >= text.size())
            return false;
        switch (text[i]) {
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case '\\':
            out += '\\';
            break;
        case 'x': {
            // Exactly two hex digits are needed: "\x41" gives 'A', while "\x4" at the end or
            // "\x4G" fails; `i += 2` together with the loop's step moves past both digits.
            int const high = i + 1 < text.size() ? hexDigit(text[i + 1]) : -1;
            int const low = i + 2 < text.size() ? hexDigit(text[i + 2]) : -1;
            if (high < 0 || low < 0)
                return false;
            out += static_cast<char>(high * 16 + low);
            i += 2;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

std::string statusCommand(Core& core, std::string const& line, std::vector<std::string> const& w)
{
    static char const usage[] = "usage: status [PATH] | status set PATH TEXT | status remove PATH";
    std::size_t const n = w.size();
    // The listing ends with a line holding only "." so the reader knows where it stops.
    if (n == 1) {
        std::string out = "ok\n";
        for (auto const& file : core.allStatusFiles())
            out += file.first + " " + escapeText(file.second) + "\n";
        return out + ".\n";
    }
    // Any two-word command is a show, so "status set" alone looks for a file named "set".
    if (n == 2) {
        std::string text;
        if (!core.statusText(w[1], text))
            return failure("no status file " + w[1]);
        return "ok " + w[1] + " " + escapeText(text) + "\n";
    }
    std::string const& path = w[2];
    // Remove takes exactly three words and refuses a path with no file; "status remove A B" falls
    // through to the usage answer.
    if (w[1] == "remove" && n == 3) {
        std::string text;
        if (!core.statusText(path, text))
            return failure("no status file " + path);
        core.removeStatusFile(path);
        return "ok removed " + path + "\n";
    }
    if (w[1] != "set")
        return failure(usage);
    if (!Core::statusPath(path))
        return failure("not a status file of the board " + path + " (under /proc/, /var/ or /usr/local/etc/)");
    std::string text;
    // "status set PATH" with nothing after it sets an empty text.
    if (!unescapeText(line.substr(textStart(line)), text))
        return failure("bad escape in the text (\\n \\r \\t \\\\ \\xHH)");
    core.setStatusFile(path, text);
    return "ok " + path + " " + escapeText(text) + "\n";
}

} // namespace Sim
} // namespace Board
