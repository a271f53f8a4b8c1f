#ifndef INFRA_SYSLOG_MANAGER_H
#define INFRA_SYSLOG_MANAGER_H

// The server's own client of the local log daemon: formats records as the system library's syslog
// does ("<priority>time ident: text" and a NUL) and can hold several to send them in one call.
// Records that cannot be delivered are dropped (or go to the console with LOG_CONS). Not reentrant.

#include "runtime/fd.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <syslog.h>

#include <cstdarg>
#include <string>

class SysLogManager {
public:
    SysLogManager();
    SysLogManager(SysLogManager const&) = delete;
    SysLogManager& operator=(SysLogManager const&) = delete;

    // A non-null ident replaces the ident (copied); the options (LOG_PID, LOG_CONS, LOG_NDELAY,
    // LOG_PERROR) replace the options; a non-zero, valid facility replaces the default facility.
    // Connects at once when LOG_NDELAY is among the options.
    void openlog(char const* ident, int options, int facility);
    // Closes the socket, drops the held records, and restores the ident and socket type of construction.
    void closelog();
    // Formats one record and holds it; the held records go out when 256 are held or more than
    // 12288 bytes, otherwise with sendmsg(). Connects first when not connected.
    void syslog(int priority, char const* format, ...) __attribute__((format(printf, 3, 4)));
    // Sends the held records in one call; none are held afterwards, whatever the result. Returns
    // the system call's result, or 0 when nothing was held or there is no socket. A failed send
    // closes the socket, so that the next record connects afresh.
    int sendmsg();
    // The socket's descriptor, -1 without one.
    int fd() const { return mSocket.lowlevel_fd(); }

    // Where the log daemon and the console are: "/dev/log" and "/dev/console" unless moved (tests).
    // A log path that does not fit a socket address is refused (false) and changes nothing.
    bool setLogPath(std::string const& path);
    void setConsolePath(std::string const& path);

private:
    static constexpr int kRecordSize = 1024;
    static constexpr int kBatchSize = 16384;
    static constexpr int kMaxRecords = 256;

    void connect(int options);
    void closeSocket();
    // Formats into the record buffer; returns the record's length and where its text starts.
    int formatRecord(int priority, char const* format, va_list args, int& textStart);
    void toStandardError(char const* text, int length) const;
    void toConsole(char const* text) const;
    // Holds the record of the given size (NUL included); false when this made a send that failed.
    bool queue(int size);
    int sendBatch();

    int mSocketType;
    Fd mSocket;
    bool mConnected = false;
    int mOptions = 0;
    std::string mIdent;
    int mFacility;
    int mMask = 0xFF;
    sockaddr_un mAddress;
    char mRecord[kRecordSize];
    char mBatch[kBatchSize];
    int mBatchBytes = 0;
    msghdr mHeader;
    iovec mVectors[kMaxRecords];
    int mRecords = 0;
    std::string mLogPath = "/dev/log";
    std::string mConsolePath = "/dev/console";
};

// The one client of the process; nothing uses it until daemon mode opens it.
extern SysLogManager syslogManager;

#endif
