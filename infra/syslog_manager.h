#ifndef INFRA_SYSLOG_MANAGER_H
#define INFRA_SYSLOG_MANAGER_H

// The server's own client of the local log daemon: formats records as the system library's syslog
// does ("<priority>time ident: text" and a NUL) and can hold several to send them in one call.
// Nothing ever waits for the log daemon: records its socket cannot take yet wait in a bounded
// backlog that goes out, in order, before anything newer; records beyond it are counted and the
// count goes out as a record "N log lines dropped" ahead of the next one that is taken. Records
// that cannot be delivered (no daemon, a broken connection) are dropped, or go to the console with
// LOG_CONS. Not reentrant.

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
    // 12288 bytes, otherwise with sendmsg(). Connects first when not connected. While a backlog
    // waits, each record first tries to send it.
    void syslog(int priority, char const* format, ...) __attribute__((format(printf, 3, 4)));
    // Sends the held records in one call. Returns the system call's result, or 0 when nothing was
    // held or there is no socket. What the socket cannot take yet (-1 with EAGAIN or ENOBUFS, or
    // a part of the bytes) stays held as the backlog; after any other failure nothing is held and
    // the socket is closed, so that the next record connects afresh.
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
    // Closes the socket; what was held is dropped.
    void closeSocket();
    // Formats into a record buffer; returns the record's length and where its text starts.
    int formatRecord(char* out, int priority, char const* format, va_list args, int& textStart);
    int formatNote(int priority, char const* format, ...) __attribute__((format(printf, 3, 4)));
    void toStandardError(char const* text, int length) const;
    void toConsole(char const* text) const;
    // Takes the formatted record of the given size (NUL included) at the given priority: behind a
    // backlog, after the count of dropped records, or counted itself when there is no room. False
    // when a send failed other than for want of room.
    bool queue(int priority, int size);
    bool room(int bytes, int records) const;
    // Holds the bytes of one record and sends the batch when it is full; as queue().
    bool hold(char const* record, int size);
    // Sends the held records; false as queue().
    bool flush();
    int sendBatch();
    // Keeps what a send left of the held records, a record begun included, at the start.
    void keepUnsent(size_t sent);
    void clearBatch();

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
    bool mBacklog = false;    // the socket could not take the held records; they wait for it
    unsigned mDropped = 0;    // records lost for want of room since the last one taken
    char mNote[kRecordSize];  // the record that reports them
    std::string mLogPath = "/dev/log";
    std::string mConsolePath = "/dev/console";
};

// The one client of the process; nothing uses it until daemon mode opens it.
extern SysLogManager syslogManager;

#endif
