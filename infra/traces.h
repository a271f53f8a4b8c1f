#ifndef INFRA_TRACES_H
#define INFRA_TRACES_H

// The global trace switches: each turns on extra log lines of one area. All are off unless the
// configuration's "traces" section turns them on; they are set once at start and only read after.

#include "infra/ini_file.h"

class TraceCtl {
public:
    struct Signalling {
        bool hdlc = false;
        bool rozuro = false;
        bool events = false;
    };
    struct Monitoring {
        bool internal = false;
    };

    // Each subsection in file order; every one starts again from all switches off.
    void Configure(IniFile::Section& section);
    // Faulty keys are reported on the error stream and leave their switch off.
    void Configure(IniFile::SubSection& subsection);

    Signalling signalling;
    Monitoring monitoring;
};

extern TraceCtl traces;

#endif
