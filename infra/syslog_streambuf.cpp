/*
 * Buffers stream text in an owned area and cuts it into log records at sync(), at overflow() and
 * when the area is replaced. cutLines() splits the held text at each newline, ends every piece
 * with a NUL in place, hands it to the virtual record() and then rewinds the put area. The plain
 * buffer's records go straight to ::syslog with "%s"; the managed one holds them in syslogManager
 * and sends the batch once per sync that cut a line. The byte after the put area stays free for
 * that NUL.
 */
#include "infra/syslog_streambuf.h"

#include "infra/syslog_manager.h"

#include <syslog.h>

#include <cstring>

namespace {

constexpr std::streamsize kAreaSize = 1024;
constexpr std::streamsize kManagedAreaSize = 16384;

}  // namespace

// The level is the sum of the two, e.g. LOG_DAEMON (24) plus LOG_ERR (3) gives 27.
SysLogStreamBuf::SysLogStreamBuf(int facility, int priority)
    : mLevel(facility + priority), mArea(new char[kAreaSize]) {
    // The last byte stays free for the NUL that ends the last line.
    setp(mArea.get(), mArea.get() + kAreaSize - 1);
}

SysLogStreamBuf::~SysLogStreamBuf() = default;

std::streambuf* SysLogStreamBuf::setbuf(char* area, std::streamsize size) {
    if (size <= 1) return this;
    sync();
    // What sync() kept is an incomplete line; it moves to the new area, or goes out as a record
    // of its own when it does not fit there.
    std::streamsize const kept = pptr() - pbase();
    // The kept text is copied before reset() frees the old area; with an 8-byte new area holding 7
    // characters, a 10-character remnant goes out alone and the new area starts empty.
    if (kept > size - 1) {
        *pptr() = '\0';
        record(pbase());
        setp(pbase(), epptr());
    } else if (kept > 0) {
        std::memcpy(area, pbase(), static_cast<size_t>(kept));
    }
    std::streamsize const moved = pptr() - pbase();
    mArea.reset(area);
    setp(area, area + size - 1);
    pbump(static_cast<int>(moved));
    return this;
}

int SysLogStreamBuf::cutLines() {
    char* const start = pbase();
    if (start == nullptr) return 0;
    char* const end = pptr();
    *end = '\0';
    int lines = 0;
    char* newline = static_cast<char*>(std::memchr(start, '\n', static_cast<size_t>(end - start)));
    if (newline == nullptr) {
        if (end < epptr()) return 0;  // the line is not complete yet
        record(start);
        ++lines;
    } else {
        char* line = start;
        while (newline != nullptr) {
            *newline = '\0';
            record(line);
            ++lines;
            line = newline + 1;
            newline = static_cast<char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
        }
        if (line < end) {
            record(line);
            ++lines;
        }
    }
    setp(start, epptr());
    return lines;
}

int SysLogStreamBuf::sync() {
    cutLines();
    return 0;
}

SysLogStreamBuf::int_type SysLogStreamBuf::overflow(int_type c) {
    sync();
    if (traits_type::eq_int_type(c, traits_type::eof())) return 0;
    if (pptr() == nullptr || pptr() == epptr()) return traits_type::eof();
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

void SysLogStreamBuf::record(char const* line) {
    ::syslog(mLevel, "%s", line);
}

ManagedSysLogStreamBuf::ManagedSysLogStreamBuf(int facility, int priority) : SysLogStreamBuf(facility, priority) {
    // The fresh area is empty, so the sync() inside setbuf() cuts no line and sends nothing.
    setbuf(new char[kManagedAreaSize], kManagedAreaSize);
}

int ManagedSysLogStreamBuf::sync() {
    if (cutLines() > 0) syslogManager.sendmsg();
    return 0;
}

void ManagedSysLogStreamBuf::record(char const* line) {
    syslogManager.syslog(level(), "%s", line);
}
