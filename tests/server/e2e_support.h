#ifndef TESTS_SERVER_E2E_SUPPORT_H
#define TESTS_SERVER_E2E_SUPPORT_H
// Helpers of the server's end-to-end tests, which run the real server program through the
// end-to-end launcher (tests/support/e2e_launcher.h: the namespaces, the sandbox, the server
// process), and talk to it through the end-to-end controller client
// (tests/support/controller_client.h) that sends raw or built frames and reads the answers
// summed up in one line.
//
// Every wait is bounded by a deadline and waits for a condition (a line, a frame, an exit),
// never for an amount of time.

#include "ctrl_support.h"

#include "tests/support/controller_client.h"
#include "tests/support/e2e_launcher.h"

#include <gtest/gtest.h>

#include <string>

namespace e2e {

// Two pings answered in turn: whatever the server's loop had to do when the first was sent is
// done by the time the second is answered.
inline void barrier(ControllerClient& controller)
{
    for (int seq : {90001, 90002})
        ASSERT_EQ("seq " + std::to_string(seq) + ", no slot, success", controller.Request(ctrltest::ping(seq)));
}

} // namespace e2e

#endif
