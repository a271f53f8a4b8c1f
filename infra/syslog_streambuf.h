#ifndef INFRA_SYSLOG_STREAMBUF_H
#define INFRA_SYSLOG_STREAMBUF_H

// Stream buffers that turn text into log records, one per line, all at one level (facility plus
// priority). A line waits for its newline until the buffer is full; a longer line is cut into
// records of the buffer's size. Lines are data, never formats: a percent sign stays as written.

#include <memory>
#include <streambuf>

// Hands its lines to the system library's syslog.
class SysLogStreamBuf : public std::streambuf {
public:
    // facility: LOG_DAEMON and the like (a multiple of 8); priority: 0 to 7. Holds 1023 characters.
    SysLogStreamBuf(int facility, int priority);
    SysLogStreamBuf(SysLogStreamBuf const&) = delete;
    SysLogStreamBuf& operator=(SysLogStreamBuf const&) = delete;
    ~SysLogStreamBuf() override;

    int level() const { return mLevel; }

protected:
    // Takes ownership of an area made with new char[size] and holds size - 1 characters in it; an
    // incomplete line moves along. A size of 1 or less is ignored and the area stays the caller's.
    std::streambuf* setbuf(char* area, std::streamsize size) override;
    int sync() override;
    int_type overflow(int_type c) override;

    // Hands every complete line of the buffer to record(), and the rest as well when the buffer is
    // full or the text holds a newline; empties the buffer then. Returns the number of lines handed.
    int cutLines();
    // One line, without its newline.
    virtual void record(char const* line);

private:
    int mLevel;
    std::unique_ptr<char[]> mArea;
};

// Hands its lines to the global syslogManager and sends them together at every flush that made
// any; holds 16383 characters.
class ManagedSysLogStreamBuf : public SysLogStreamBuf {
public:
    ManagedSysLogStreamBuf(int facility, int priority);

protected:
    int sync() override;
    void record(char const* line) override;
};

#endif
