/*
 * Runs the system select() on Mux::Set objects: the descriptor count is the largest highest() of
 * the sets plus one, an empty set goes as null, and a time-out is copied into a system timeval and
 * back.
 */
#include "runtime/select.h"

#include <sys/time.h>

namespace Mux {

namespace {

int systemSelect(int highest, fd_set* r, fd_set* w, fd_set* e, timeval* t)
{
    if (!t)
        return ::select(highest + 1, r, w, e, nullptr);
    ::timeval wait;
    wait.tv_sec = t->tv_sec;
    wait.tv_usec = t->tv_usec;
    int const result = ::select(highest + 1, r, w, e, &wait);
    *t = timeval(static_cast<int>(wait.tv_sec), static_cast<int>(wait.tv_usec));
    return result;
}

int larger(int a, int b)
{
    return a > b ? a : b;
}

}  // namespace

bool Set::add(int fd)
{
    if (fd < 0 || fd >= FD_SETSIZE)
        return false;
    FD_SET(fd, &set_);
    highest_ = larger(highest_, fd);
    return true;
}

void Set::remove(int fd)
{
    if (!contains(fd))
        return;
    FD_CLR(fd, &set_);
    // Walks down to the next descriptor still set: for {3, 7}, removing 7 checks 7, 6, 5 and 4 and
    // stops at 3. An emptied set ends at -1.
    while (highest_ >= 0 && !FD_ISSET(highest_, &set_))
        --highest_;
}

void Set::clear()
{
    FD_ZERO(&set_);
    highest_ = -1;
}

bool Set::contains(int fd) const
{
    // Checking highest_ first keeps FD_ISSET below FD_SETSIZE, which add() never lets highest_
    // reach.
    return fd >= 0 && fd <= highest_ && FD_ISSET(fd, &set_);
}

int max_fd(Set& a, Set& b)
{
    return larger(a.highest(), b.highest());
}

int max_fd(Set& a, Set& b, Set& c)
{
    return larger(max_fd(a, b), c.highest());
}

int select(Set& r, Set& w, Set& e, timeval& t)
{
    return systemSelect(max_fd(r, w, e), r.get(), w.get(), e.get(), &t);
}

int select(Set& r, Set& w, Set& e)
{
    return systemSelect(max_fd(r, w, e), r.get(), w.get(), e.get(), nullptr);
}

int select(Set& r, Set& w)
{
    return systemSelect(max_fd(r, w), r.get(), w.get(), nullptr, nullptr);
}

int select(Set& r)
{
    return systemSelect(r.highest(), r.get(), nullptr, nullptr, nullptr);
}

int select_rd(Set& r, timeval& t)
{
    return systemSelect(r.highest(), r.get(), nullptr, nullptr, &t);
}

int select_wr(Set& w, timeval& t)
{
    return systemSelect(w.highest(), nullptr, w.get(), nullptr, &t);
}

}  // namespace Mux
