#ifndef TESTS_SUPPORT_BOARD_CLIENT_H
#define TESTS_SUPPORT_BOARD_CLIENT_H
// A client of the simulated board's control socket for end-to-end tests: a command and its
// whole answer (one "ok ..." or "error ..." line, or "ok" alone followed by lines and "."),
// or, after Follow, the trace lines one by one as the server makes them.

#include "tests/support/e2e_launcher.h"

#include <string>
#include <vector>

namespace e2e {

class BoardClient {
public:
    struct Answer {
        bool ok = false;
        std::string status;             // the first line: "ok", "ok 1 cleared", "error no such device ..."
        std::vector<std::string> lines; // a listing's lines, without the "."
        bool complete = false;          // the whole answer came in time
    };

    BoardClient() = default;
    BoardClient(BoardClient const&) = delete;
    BoardClient& operator=(BoardClient const&) = delete;
    ~BoardClient() { Close(); }

    // Connects to the control socket, trying again until the server has made it.
    bool Connect(std::string const& path = kBoardSocket, int ms = kDeadlineMs);
    void Close();

    Answer Command(std::string const& line, int ms = kDeadlineMs);
    // Several commands in one write, so that the server runs them in one pass of its loop; their
    // answers in order.
    std::vector<Answer> Commands(std::vector<std::string> const& lines, int ms = kDeadlineMs);
    // The answer's lines joined, each ended by "\n" (for messages of failed expectations).
    static std::string Text(Answer const& a);

    // Turns the connection into the trace stream; true once the server said "ok following".
    // The kept lines come first, through NextLine like the new ones.
    bool Follow(int ms = kDeadlineMs);
    // The next line; false on time-out or the end of the stream.
    bool NextLine(std::string& line, int ms = kDeadlineMs);
    // Reads lines until one contains `what` (returned in `found`); false on time-out or end.
    bool WaitLine(std::string const& what, std::string& found, int ms = kDeadlineMs);
    // True once the server has closed the connection.
    bool Ended() const { return ended; }

private:
    bool Fill(int ms);
    // The next answer; false when it did not come whole in time.
    bool ReadAnswer(Answer& a, Clock::time_point deadline);

    int fd = -1;
    bool ended = false;
    std::string pending;
};

} // namespace e2e

#endif
