/*
 * Sets up the terminal for running the program by hand and provides the timestamp manipulator.
 * Both mode switches act on standard input only and report failure on std::cerr without throwing.
 * timestamp reads through Mux::mux_gettimeofday, so it shows the loop's held sample when there is
 * one.
 */
#include "runtime/console.h"

#include "runtime/clock.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <ctime>
#include <iostream>

namespace Console {

void SwitchToBinaryMode()
{
    termios t;
    if (::tcgetattr(STDIN_FILENO, &t) != 0) {
        std::cerr << "can't obtain terminal attributes" << std::endl;
        return;
    }
    // Clearing ICANON hands over bytes without waiting for a newline; clearing the echo flags
    // stops the terminal from echoing the input.
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOPRT | ECHOCTL);
    if (::tcsetattr(STDIN_FILENO, TCSADRAIN, &t) != 0)
        std::cerr << "can't set terminal attributes" << std::endl;
}

void SwitchToNonBlockMode()
{
    int on = 1;
    if (::ioctl(STDIN_FILENO, FIONBIO, &on) != 0)
        std::cerr << "can't switch terminal to blocked mode" << std::endl;
}

}  // namespace Console

std::ostream& timestamp(std::ostream& os)
{
    Mux::timeval now;
    if (Mux::mux_gettimeofday(now) != 0)
        return os;
    std::time_t const seconds = now.tv_sec;
    std::tm local;
    if (!::localtime_r(&seconds, &local))
        return os;
    char text[256];
    if (std::strftime(text, sizeof text, "%d/%m %H:%M:%S", &local) > 0)
        os << text;
    return os;
}
