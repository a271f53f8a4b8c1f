#ifndef RUNTIME_SELECT_H
#define RUNTIME_SELECT_H
// select() over descriptor sets that know their highest descriptor, so an empty set is
// passed to the system as null. Each wrapper returns the system's result.

#include "runtime/clock.h"

#include <sys/select.h>

namespace Mux {

class Set {
public:
    Set() { clear(); }

    // False, and nothing changes, for a descriptor outside 0..FD_SETSIZE-1.
    bool add(int fd);
    void remove(int fd);
    void clear();
    bool contains(int fd) const;

    // The set, or null while it is empty.
    fd_set* get() { return highest_ < 0 ? nullptr : &set_; }
    int highest() const { return highest_; }  // negative while empty

private:
    fd_set set_;
    int highest_;
};

int max_fd(Set& a, Set& b);
int max_fd(Set& a, Set& b, Set& c);

// The time-out is the longest wait; on return it holds what the system left of it.
int select(Set& r, Set& w, Set& e, timeval& t);
int select(Set& r, Set& w, Set& e);
int select(Set& r, Set& w);
int select(Set& r);
int select_rd(Set& r, timeval& t);
int select_wr(Set& w, timeval& t);

}  // namespace Mux

#endif
