/*
 * Collects text in a small put area and, on each sync or overflow, copies it to the file of the
 * current hour, with a time prefix where each line begins. mMidLine records whether the previous
 * flush ended inside a line, so the rest of that line gets no second prefix. The hour is checked
 * only when a new line starts, and NewFile then switches files.
 */
#include "infra/log_file_streambuf.h"

#include "runtime/clock.h"

#include <cstdio>
#include <cstring>

namespace {

// With only 16 bytes a long line reaches sync in several pieces, which is why a line can be left
// open between syncs.
constexpr std::streamsize kAreaSize = 16;

// The local time of the server's clock, with its microseconds.
std::tm localNow(long& microseconds) {
    Mux::timeval now;
    Mux::gettimeval(now);
    microseconds = now.tv_usec;
    std::time_t const seconds = now.tv_sec;
    std::tm local;
    std::memset(&local, 0, sizeof local);
    ::localtime_r(&seconds, &local);
    return local;
}

char const* findNewline(char const* from, char const* to) {
    return static_cast<char const*>(std::memchr(from, '\n', static_cast<size_t>(to - from)));
}

}  // namespace

LogFileStreamBuf::LogFileStreamBuf(std::string const& directory) : mDirectory(directory), mArea(new char[kAreaSize]) {
    setp(mArea.get(), mArea.get() + kAreaSize);
    long microseconds = 0;
    NewFile(localNow(microseconds));
}

LogFileStreamBuf::~LogFileStreamBuf() {
    // Text still in the put area would otherwise be lost with the last lines before the end.
    sync();
}

// Appends: a restart within the same hour keeps what the earlier run wrote.
void LogFileStreamBuf::NewFile(std::tm const& local) {
    mFile.close();
    mHour = local.tm_hour;
    char stamp[32] = "";
    std::strftime(stamp, sizeof stamp, "%Y_%m_%d-%H", &local);
    std::string const path = mDirectory + "/" + stamp + ".log";
    mFile.open(path, std::ios::out | std::ios::app);
}

void LogFileStreamBuf::write(char const* from, char const* to) {
    mFile.sputn(from, to - from);
}

std::streambuf* LogFileStreamBuf::setbuf(char* area, std::streamsize size) {
    if (size <= 1) return this;
    // Text held in the old area is written out before reset frees that area.
    sync();
    mArea.reset(area);
    setp(area, area + size);
    return this;
}

int LogFileStreamBuf::sync() {
    char* const start = pbase();
    if (start == nullptr) return 0;
    char const* const end = pptr();
    char const* rest = start;

    if (mMidLine) {
        // The continuation of a line belongs to the file and the prefix of its beginning.
        char const* const newline = findNewline(rest, end);
        if (newline == nullptr) {
            write(rest, end);
            setp(start, epptr());
            return 0;
        }
        write(rest, newline + 1);
        rest = newline + 1;
        mMidLine = false;
    }

    if (rest < end) {
        long microseconds = 0;
        std::tm const local = localNow(microseconds);
        // A line begun at 10:59 and finished after 11:00 stays whole in the 10 o'clock file,
        // because the hour is looked at only before a new line.
        if (local.tm_hour != mHour) NewFile(local);
        char prefix[32];
        // Every line begun in this sync shares one timestamp. For example, minute 4, second 9 and
        // 42 µs give "04:09:00042: ".
        int const length = std::snprintf(prefix, sizeof prefix, "%02d:%02d:%05ld: ", local.tm_min, local.tm_sec,
                                         microseconds);
        while (rest < end) {
            write(prefix, prefix + length);
            char const* const newline = findNewline(rest, end);
            if (newline == nullptr) {
                write(rest, end);
                mMidLine = true;
                break;
            }
            write(rest, newline + 1);
            rest = newline + 1;
        }
    }
    // The put pointer goes back to the start, so the whole area is free again; this holds on both
    // return paths.
    setp(start, epptr());
    return 0;
}

LogFileStreamBuf::int_type LogFileStreamBuf::overflow(int_type c) {
    sync();
    // overflow(eof) only flushes. With no put area left there is nowhere to store c, so eof
    // reports the failure.
    if (traits_type::eq_int_type(c, traits_type::eof())) return 0;
    if (pptr() == nullptr || pptr() == epptr()) return traits_type::eof();
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}
