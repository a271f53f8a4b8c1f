#include "infra/daemon.h"

#include "infra/syslog_manager.h"
#include "infra/syslog_streambuf.h"

#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace Daemon {

void Init(Params const& params) {
    static Sentry sentry(params);
}

Sentry::Sentry(Params const& params) : mMode(params.mode) {
    if (::daemon(params.nochdir ? 1 : 0, 0) != 0) {
        std::cerr << "daemon() fail!" << std::endl;
        std::exit(2);
    }
    if (mMode == 0) {
        // The manager copies the ident; the buffer only cuts it to its room.
        static char ident[80];
        std::snprintf(ident, sizeof ident, "%s", params.name.c_str());
        syslogManager.openlog(ident, LOG_NDELAY, 0);
        // Never deleted: anything may still write to these streams until the very end.
        std::cout.rdbuf(new ManagedSysLogStreamBuf(LOG_DAEMON, LOG_NOTICE));
        std::cerr.rdbuf(new ManagedSysLogStreamBuf(LOG_DAEMON, LOG_ERR));
        std::clog.rdbuf(new ManagedSysLogStreamBuf(LOG_DAEMON, LOG_DEBUG));
        std::cin.tie(&std::cout);
        // Raw writes to standard output and error, also by child processes, reach the log
        // daemon as they are, without a record header.
        int const fd = syslogManager.fd();
        if (fd > 0) {
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
        }
    } else if (mMode == 1) {
        mLogFile = std::make_unique<LogFileStreamBuf>(params.name);
        std::cout.rdbuf(mLogFile.get());
        std::cerr.rdbuf(mLogFile.get());
        std::clog.rdbuf(mLogFile.get());
    }
}

Sentry::~Sentry() {
    if (mMode != 1) return;
    std::cout.rdbuf(nullptr);
    std::cerr.rdbuf(nullptr);
    std::clog.rdbuf(nullptr);
    mLogFile.reset();
}

}  // namespace Daemon
