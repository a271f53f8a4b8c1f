#include "infra/traces.h"

#include "infra/ini_reader.h"

#include <iostream>

// Constant-initialised: the switches are off before any other static initialiser can read them.
TraceCtl traces;

void TraceCtl::Configure(IniFile::Section& section) {
    for (IniFile::SubSection& subsection : section) Configure(subsection);
}

void TraceCtl::Configure(IniFile::SubSection& subsection) {
    IniFile::Reader reader("traces: ", std::cerr);
    signalling.hdlc = false;
    signalling.rozuro = false;
    signalling.events = false;
    monitoring.internal = false;
    reader.mOptional.add(&signalling.hdlc, "signalling.hdlc", nullptr);
    reader.mOptional.add(&signalling.rozuro, "signalling.rozuro", nullptr);
    reader.mOptional.add(&signalling.events, "signalling.events", nullptr);
    reader.mOptional.add(&monitoring.internal, "monitoring.internal", nullptr);
    reader(subsection);  // no required keys: the read cannot fail
}
