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
    mBatchBytes = 0;
    mRecords = 0;
}

void SysLogManager::closeSocket() {
    mSocket.close();
    mConnected = false;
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
            mSocket = Fd(::socket(AF_UNIX, mSocketType, 0));
            if (!mSocket.is_valid()) return;
        }
        if (mConnected) return;
        if (::connect(mSocket.lowlevel_fd(), reinterpret_cast<sockaddr const*>(&mAddress), sizeof mAddress) == 0) {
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
    int const length = formatRecord(priority, format, args, textStart);
    va_end(args);

    if ((mOptions & LOG_PERROR) != 0) toStandardError(mRecord + textStart, length - textStart);

    if (!mConnected) connect(mOptions | LOG_NDELAY);
    if (mConnected) {
        if (queue(length + 1)) return;
        // The send failed: the log daemon may have restarted. One fresh connection, one more try.
        if (mConnected) {
            closeSocket();
            connect(mOptions | LOG_NDELAY);
        }
        if (mConnected && queue(length + 1)) return;
    }
    closeSocket();
    if ((mOptions & LOG_CONS) != 0) toConsole(mRecord + textStart);
}

int SysLogManager::formatRecord(int priority, char const* format, va_list args, int& textStart) {
    std::memset(mRecord, 0, sizeof mRecord);
    int length = 0;
    // Each piece gets the room left; what does not fit is cut, so the record stops at kRecordLimit.
    auto room = [&length] { return static_cast<size_t>(kRecordLimit + 1 - length); };
    auto advance = [&length](int written) {
        if (written > 0) length += std::min(written, kRecordLimit - length);
    };

    advance(std::snprintf(mRecord + length, room(), "<%d>", priority));
    std::time_t const now = Mux::seconds();
    std::tm local;
    if (::localtime_r(&now, &local) != nullptr) {
        size_t const written = std::strftime(mRecord + length, room(), "%h %e %T ", &local);
        mRecord[length + written] = '\0';
        advance(static_cast<int>(written));
    }
    textStart = length;
    if (!mIdent.empty()) advance(std::snprintf(mRecord + length, room(), "%s", mIdent.c_str()));
    if ((mOptions & LOG_PID) != 0) advance(std::snprintf(mRecord + length, room(), "[%d]", static_cast<int>(::getpid())));
    if (!mIdent.empty()) advance(std::snprintf(mRecord + length, room(), ": "));
    advance(std::vsnprintf(mRecord + length, room(), format, args));
    mRecord[length] = '\0';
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

bool SysLogManager::queue(int size) {
    char* const start = mBatch + mBatchBytes;
    std::memcpy(start, mRecord, static_cast<size_t>(size));
    mVectors[mRecords].iov_base = start;
    mVectors[mRecords].iov_len = static_cast<size_t>(size);
    mBatchBytes += size;
    ++mRecords;
    std::memset(&mHeader, 0, sizeof mHeader);
    mHeader.msg_iov = mVectors;
    mHeader.msg_iovlen = static_cast<size_t>(mRecords);
    if (mRecords < kMaxRecords && mBatchBytes <= kBatchThreshold) return true;
    return sendBatch() >= 0;
}

int SysLogManager::sendBatch() {
    int result = 0;
    if (mRecords > 0 && mSocket.is_valid()) {
        // A log daemon that went away must not end the process with SIGPIPE.
        result = static_cast<int>(::sendmsg(mSocket.lowlevel_fd(), &mHeader, MSG_NOSIGNAL));
    }
    mBatchBytes = 0;
    mRecords = 0;
    return result;
}

int SysLogManager::sendmsg() {
    int const result = sendBatch();
    // A connection whose peer has gone stays broken: a restarted log daemon listens on a new
    // socket. Without this only a full batch would ever reconnect.
    if (result < 0) {
        int const error = errno;
        closeSocket();
        errno = error;
    }
    return result;
}
