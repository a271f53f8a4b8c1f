#ifndef INFRA_DAEMON_H
#define INFRA_DAEMON_H

// Daemon mode: detaches the process from its terminal once and sends std::cout, std::cerr and
// std::clog to the system log (one record per line, daemon facility, at notice, err and debug)
// or to hourly log files. It cannot be left again.

#include "infra/log_file_streambuf.h"

#include <memory>
#include <string>

namespace Daemon {

struct Params {
    int mode = 0;                  // 0 = system log, 1 = hourly log files; anything else only detaches
    bool nochdir = false;          // false: the working directory becomes "/"
    std::string name = "unknown";  // the system-log ident (at most 79 characters), or the log files' directory
};

// The first call detaches and redirects; later calls do nothing, whatever their parameters.
// A failing daemon() ends the process with status 2.
void Init(Params const& params);

// What Init makes once and keeps until the process ends.
class Sentry {
public:
    explicit Sentry(Params const& params);
    Sentry(Sentry const&) = delete;
    Sentry& operator=(Sentry const&) = delete;
    // With log files, detaches the streams and closes the file; the system-log buffers stay.
    ~Sentry();

private:
    int mMode;
    std::unique_ptr<LogFileStreamBuf> mLogFile;
};

}  // namespace Daemon

#endif
