#include "infra/syslog_manager.h"

#include "runtime/clock.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

SysLogManager syslogManager;

namespace {

// A record never holds more than this many characters; its NUL follows.
constexpr int kRecordLimit = 1022;
// Held records go out as soon as they fill three quarters of the batch buffer, so the next
// record (at most kRecordLimit + 1 bytes) always fits behind them.
constexpr int kBatchThreshold = 12288;
constexpr char kDefaultIdent[] = "syslog-qx";

}  // namespace

SysLogManager::SysLogManager() : mSocketType(SOCK_DGRAM), mIdent(kDefaultIdent), mFacility(LOG_USER) {
    std::memset(&mAddress, 0, sizeof mAddress);
    mAddress.sun_family = AF_UNIX;
    std::memcpy(mAddress.sun_path, mLogPath.c_str(), mLogPath.size() + 1);
    std::memset(mRecord, 0, sizeof mRecord);
    std::memset(mNote, 0, sizeof mNote);
    std::memset(&mHeader, 0, sizeof mHeader);
}

bool SysLogManager::setLogPath(std::string const& path) {
    if (path.size() >= sizeof mAddress.sun_path) return false;
    mLogPath = path;
    return true;
}

void SysLogManager::setConsolePath(std::string const& path) {
    mConsolePath = path;
}

void SysLogManager::openlog(char const* ident, int options, int facility) {
    if (ident != nullptr) mIdent = ident;
    mOptions = options;
    if (facility != 0 && (facility & ~LOG_FACMASK) == 0) mFacility = facility;
    connect(mOptions);
}

void SysLogManager::closelog() {
    closeSocket();
    mIdent = kDefaultIdent;
    mSocketType = SOCK_DGRAM;
    mDropped = 0;
}

void SysLogManager::closeSocket() {
    mSocket.close();
    mConnected = false;
    clearBatch();
}

void SysLogManager::clearBatch() {
    mBatchBytes = 0;
    mRecords = 0;
    mBacklog = false;
}

// At most two attempts: a socket of the wrong type is refused with EPROTOTYPE, and the other
// type is tried at once and kept for later connects.
void SysLogManager::connect(int options) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!mSocket.is_valid()) {
            std::memset(&mAddress, 0, sizeof mAddress);
            mAddress.sun_family = AF_UNIX;
            std::memcpy(mAddress.sun_path, mLogPath.c_str(), mLogPath.size() + 1);
            if ((options & LOG_NDELAY) == 0) return;
            // Without waiting: a stream daemon whose backlog is full refuses at once (EAGAIN).
            mSocket = Fd(::socket(AF_UNIX, mSocketType | SOCK_NONBLOCK, 0));
            if (!mSocket.is_valid()) return;
        }
        if (mConnected) return;
        if (::connect(mSocket.lowlevel_fd(), reinterpret_cast<sockaddr const*>(&mAddress), sizeof mAddress) == 0) {
            // Daemon mode hands this socket to child processes as their output, and they expect
            // to wait; our own sends never do.
            BlockMode(mSocket.lowlevel_fd());
            mConnected = true;
            return;
        }
        int const error = errno;
        closeSocket();
        if (error != EPROTOTYPE) return;
        mSocketType = mSocketType == SOCK_DGRAM ? SOCK_STREAM : SOCK_DGRAM;
    }
}

void SysLogManager::syslog(int priority, char const* format, ...) {
    if ((mMask & (1 << (priority & LOG_PRIMASK))) == 0) return;
    if ((priority & LOG_FACMASK) == 0) priority |= mFacility;

    int textStart = 0;
    va_list args;
    va_start(args, format);
    int const length = formatRecord(mRecord, priority, format, args, textStart);
    va_end(args);

    if ((mOptions & LOG_PERROR) != 0) toStandardError(mRecord + textStart, length - textStart);

    if (!mConnected) connect(mOptions | LOG_NDELAY);
    if (mConnected) {
        if (queue(priority, length + 1)) return;
        // The send failed: the log daemon may have restarted. One fresh connection, one more try.
        if (mConnected) {
            closeSocket();
            connect(mOptions | LOG_NDELAY);
        }
        if (mConnected && queue(priority, length + 1)) return;
    }
    closeSocket();
    if ((mOptions & LOG_CONS) != 0) toConsole(mRecord + textStart);
}

int SysLogManager::formatRecord(char* out, int priority, char const* format, va_list args, int& textStart) {
    std::memset(out, 0, kRecordSize);
    int length = 0;
    // Each piece gets the room left; what does not fit is cut, so the record stops at kRecordLimit.
    auto room = [&length] { return static_cast<size_t>(kRecordLimit + 1 - length); };
    auto advance = [&length](int written) {
        if (written > 0) length += std::min(written, kRecordLimit - length);
    };

    advance(std::snprintf(out + length, room(), "<%d>", priority));
    std::time_t const now = Mux::seconds();
    std::tm local;
    if (::localtime_r(&now, &local) != nullptr) {
        size_t const written = std::strftime(out + length, room(), "%h %e %T ", &local);
        out[length + written] = '\0';
        advance(static_cast<int>(written));
    }
    textStart = length;
    if (!mIdent.empty()) advance(std::snprintf(out + length, room(), "%s", mIdent.c_str()));
    if ((mOptions & LOG_PID) != 0) advance(std::snprintf(out + length, room(), "[%d]", static_cast<int>(::getpid())));
    if (!mIdent.empty()) advance(std::snprintf(out + length, room(), ": "));
    advance(std::vsnprintf(out + length, room(), format, args));
    out[length] = '\0';
    return length;
}

int SysLogManager::formatNote(int priority, char const* format, ...) {
    int textStart = 0;
    va_list args;
    va_start(args, format);
    int const length = formatRecord(mNote, priority, format, args, textStart);
    va_end(args);
    return length;
}

void SysLogManager::toStandardError(char const* text, int length) const {
    static char newline[] = "\n";
    iovec parts[2];
    parts[0].iov_base = const_cast<char*>(text);
    parts[0].iov_len = static_cast<size_t>(length);
    parts[1].iov_base = newline;
    parts[1].iov_len = 1;
    bool const ended = length > 0 && text[length - 1] == '\n';
    ssize_t const written = ::writev(STDERR_FILENO, parts, ended ? 1 : 2);
    (void)written;  // nowhere to report a failure of the error stream
}

void SysLogManager::toConsole(char const* text) const {
    Fd console;
    if (!console.open(mConsolePath.c_str(), O_WRONLY | O_NOCTTY)) return;
    // The text is an argument, never the format.
    ::dprintf(console.lowlevel_fd(), "%s\r\n", text);
}

bool SysLogManager::queue(int priority, int size) {
    // A backlog goes out before anything newer; a socket still full leaves it waiting.
    if (mBacklog && !flush()) return false;
    if (mDropped > 0) {
        int const note = formatNote((priority & LOG_FACMASK) | LOG_WARNING, "%u log lines dropped", mDropped) + 1;
        if (!room(note + size, 2)) {
            ++mDropped;
            return true;
        }
        if (!hold(mNote, note)) return false;
        mDropped = 0;
    }
    if (!room(size, 1)) {
        ++mDropped;
        return true;
    }
    return hold(mRecord, size);
}

bool SysLogManager::room(int bytes, int records) const {
    return mRecords + records <= kMaxRecords && mBatchBytes + bytes <= kBatchSize;
}

bool SysLogManager::hold(char const* record, int size) {
    char* const start = mBatch + mBatchBytes;
    std::memcpy(start, record, static_cast<size_t>(size));
    mVectors[mRecords].iov_base = start;
    mVectors[mRecords].iov_len = static_cast<size_t>(size);
    mBatchBytes += size;
    ++mRecords;
    // A backlog waits for the next record's try.
    if (mBacklog || (mRecords < kMaxRecords && mBatchBytes <= kBatchThreshold)) return true;
    return flush();
}

bool SysLogManager::flush() {
    return sendBatch() >= 0 || mBacklog;
}

int SysLogManager::sendBatch() {
    if (mRecords == 0 || !mSocket.is_valid()) {
        clearBatch();
        return 0;
    }
    std::memset(&mHeader, 0, sizeof mHeader);
    mHeader.msg_iov = mVectors;
    mHeader.msg_iovlen = static_cast<size_t>(mRecords);
    // Never waits: a log daemon that stops reading must not stop the server. A log daemon that
    // went away must not end the process with SIGPIPE.
    ssize_t const sent = ::sendmsg(mSocket.lowlevel_fd(), &mHeader, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
        int const error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS || error == EINTR)
            mBacklog = true;
        else
            clearBatch();
        errno = error;
        return -1;
    }
    if (sent < mBatchBytes) {
        // Only a stream socket takes a part; the rest, a record begun included, goes first.
        keepUnsent(static_cast<size_t>(sent));
        mBacklog = true;
    } else {
        clearBatch();
    }
    return static_cast<int>(sent);
}

void SysLogManager::keepUnsent(size_t sent) {
    int first = 0;
    while (first < mRecords && sent >= mVectors[first].iov_len) {
        sent -= mVectors[first].iov_len;
        ++first;
    }
    char* to = mBatch;
    for (int i = first; i < mRecords; ++i) {
        size_t const skip = i == first ? sent : 0;
        size_t const length = mVectors[i].iov_len - skip;
        // Only ever moves towards the start, so the overlapping copy is safe.
        std::memmove(to, static_cast<char*>(mVectors[i].iov_base) + skip, length);
        mVectors[i - first].iov_base = to;
        mVectors[i - first].iov_len = length;
        to += length;
    }
    mRecords -= first;
    mBatchBytes = static_cast<int>(to - mBatch);
}

int SysLogManager::sendmsg() {
    int const result = sendBatch();
    // A connection whose peer has gone stays broken: a restarted log daemon listens on a new
    // socket. Without this only a full batch would ever reconnect. A full socket is not broken.
    if (result < 0 && !mBacklog) {
        int const error = errno;
        closeSocket();
        errno = error;
    }
    return result;
}
