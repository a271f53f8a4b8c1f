/*
 * Talks to the board's control socket over a Unix stream socket, keeping whatever has arrived in
 * `pending` and cutting it into lines ended by "\n". Fill is the only reader, and every line goes
 * through NextLine, so a line split across reads waits there for its rest. WaitLine, ReadAnswer
 * and Follow all take their lines this way. Commands writes all its lines at once and then reads
 * one answer per command, in order. Command and Follow are built on Commands, and Connect calls
 * Close first so that a new connection starts with an empty buffer.
 */
#include "tests/support/board_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace e2e {

bool BoardClient::Connect(std::string const& path, int ms)
{
    // Drops any earlier connection and its unread bytes.
    Close();
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Copying at most one byte less than sun_path leaves its zeroed last byte, so a path that is
    // too long is cut short but still terminated.
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    // The server makes its control socket just before its loop starts.
    fd = connectWithin(reinterpret_cast<sockaddr const*>(&a), sizeof a, {ENOENT, ECONNREFUSED}, ms);
    return fd >= 0;
}

void BoardClient::Close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    ended = false;
    pending.clear();
}

bool BoardClient::Fill(int ms)
{
    // Once the peer has closed, calls fail at once without polling again.
    if (fd < 0 || ended)
        return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0)
        return false;
    char chunk[4096];
    ssize_t const n = ::read(fd, chunk, sizeof chunk);
    // Both 0 (the peer closed) and an error end the stream for good.
    if (n <= 0) {
        ended = true;
        return false;
    }
    pending.append(chunk, static_cast<size_t>(n));
    return true;
}

bool BoardClient::NextLine(std::string& line, int ms)
{
    // One deadline covers the whole wait: each Fill gets only what remains, so many partial reads
    // cannot stretch it past ms.
    auto const deadline = deadlineIn(ms);
    for (;;) {
        size_t const end = pending.find('\n');
        if (end != std::string::npos) {
            line = pending.substr(0, end);
            // The newline goes too. For example, pending "ok\nab" gives "ok" and keeps "ab";
            // "\n\n" gives two empty lines.
            pending.erase(0, end + 1);
            return true;
        }
        // On time-out or end, bytes after the last newline stay in pending.
        if (!Fill(remainingMs(deadline)))
            return false;
    }
}

bool BoardClient::WaitLine(std::string const& what, std::string& found, int ms)
{
    auto const deadline = deadlineIn(ms);
    std::string line;
    // Lines that do not match are consumed and not kept.
    while (NextLine(line, remainingMs(deadline))) {
        if (line.find(what) != std::string::npos) {
            found = line;
            return true;
        }
    }
    return false;
}

BoardClient::Answer BoardClient::Command(std::string const& line, int ms)
{
    std::vector<Answer> const answers = Commands({line}, ms);
    // A failed send or a time-out leaves a default Answer, with ok and complete false.
    return answers.empty() ? Answer() : answers.front();
}

std::vector<BoardClient::Answer> BoardClient::Commands(std::vector<std::string> const& lines, int ms)
{
    std::vector<Answer> answers(lines.size());
    std::string text;
    for (std::string const& line : lines)
        text += line + "\n";
    // A short or failed write sends no answer back, and every Answer stays default.
    if (fd < 0 || ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
        return answers;
    auto const deadline = deadlineIn(ms);
    for (Answer& a : answers)
        if (!ReadAnswer(a, deadline))
            break;
    return answers;
}

bool BoardClient::ReadAnswer(Answer& a, Clock::time_point deadline)
{
    if (!NextLine(a.status, remainingMs(deadline)))
        return false;
    // "ok" and "ok 1 cleared" count as ok; "okay" and "error ..." do not.
    a.ok = a.status == "ok" || a.status.compare(0, 3, "ok ") == 0;
    // "ok" alone opens a listing.
    if (a.status != "ok") {
        // A one-line answer, ok or error, has no "." after it.
        a.complete = true;
        return true;
    }
    std::string next;
    while (NextLine(next, remainingMs(deadline))) {
        // An empty listing is "ok" followed directly by ".".
        if (next == ".") {
            a.complete = true;
            return true;
        }
        a.lines.push_back(next);
    }
    // On time-out within a listing, the lines read so far are kept and complete stays false.
    return false;
}

std::string BoardClient::Text(Answer const& a)
{
    std::string text = a.status + "\n";
    for (std::string const& l : a.lines)
        text += l + "\n";
    return text;
}

bool BoardClient::Follow(int ms)
{
    Answer const a = Command("follow", ms);
    // Any other status, including the empty one left by a time-out, gives false.
    return a.status == "ok following";
}

} // namespace e2e
