/*
 * Checks how TraceCtl::Configure turns the "traces" section of an INI file into its three
 * signalling switches and one monitoring switch, and what it writes to the error stream. Each case
 * parses text into an IniFile::File, calls Configure on that section and compares the switches and
 * the captured error text. Accepted values, rejected ones, unknown keys, duplicates, repeated
 * subsections and a missing section are all covered. A second test does the same on the global
 * `traces` object from a real file, as start-up does.
 */
#include "infra/traces.h"

#include "tests/infra/support.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// The four switches as plain values, so one EXPECT_EQ compares them all.
struct Switches {
    bool hdlc, rozuro, events, internal;
    bool operator==(Switches const& other) const {
        return hdlc == other.hdlc && rozuro == other.rozuro && events == other.events && internal == other.internal;
    }
};

// Lets gtest print a failed Switches comparison by switch name instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, Switches const& s) {
    return out << "hdlc=" << s.hdlc << " rozuro=" << s.rozuro << " events=" << s.events
               << " internal=" << s.internal;
}

// Reads the three signalling switches and the monitoring one out of a TraceCtl, in Switches order.
Switches of(TraceCtl const& t) {
    return {t.signalling.hdlc, t.signalling.rozuro, t.signalling.events, t.monitoring.internal};
}

// Configures a fresh TraceCtl from the section "traces" of the text; returns what the error stream got.
std::string configure(TraceCtl& ctl, std::string const& text) {
    IniFile::File file;
    std::istringstream in(text);
    in >> file;
    // Capture starts after the text is parsed, so only what Configure writes is returned.
    testsupport::Capture err(std::cerr);
    ctl.Configure(file["traces"]);
    return err.str();
}

TEST(Traces, SwitchesFromTheSection) {
    struct Case {
        std::string text;
        Switches expected;
        std::string errors;
    };
    // Value spellings are case-sensitive: "yes" is accepted, "Yes" is rejected and reported with
    // its line (7, after six blank lines). Two occurrences of a key and three or more get
    // different messages, and in both cases every occurrence is ignored. An invalid value in one
    // subsection is still reported when a later subsection sets the key. The last case uses the s
    // suffix so its embedded NUL byte stays in the string.
    std::vector<Case> const cases = {
        {"[traces]\nsignalling.hdlc=yes\nmonitoring.internal=1\n", {true, false, false, true}, ""},
        {"[traces]\nsignalling.hdlc = enabled\nsignalling.rozuro = enable\nsignalling.events = true\n"
         "monitoring.internal = yes # on\n",
         {true, true, true, true}, ""},
        {"[traces]\nsignalling.hdlc=0\nsignalling.unknown=1\nhdlc=1\n", {false, false, false, false}, ""},
        // No "traces" subsection: nothing is read and nothing is reset.
        {"[other]\nsignalling.hdlc=1\n", {false, true, false, false}, ""},
        {"[traces]\n\n\n\n\n\nsignalling.hdlc=Yes\nsignalling.events=1\n", {false, false, true, false},
         "traces: optional key \"signalling.hdlc\" has invalid value=\"Yes\", line 7. Key will be ignored.\n"},
        {"[traces]\nsignalling.hdlc=1\nsignalling.hdlc=1\n", {false, false, false, false},
         "traces: optional key \"signalling.hdlc\" is duplicated!\n"
         "traces:  first occurence at 2 line.\n"
         "traces:  second occurence at 3 line. Both keys will be ignored.\n"},
        {"[traces]\nmonitoring.internal=1\n# x\nmonitoring.internal=1\nmonitoring.internal=0\n",
         {false, false, false, false},
         "traces: optional key \"monitoring.internal\" specified more than once: 2 4 5 lines. All keys will be "
         "ignored.\n"},
        // Every subsection starts again from all off: the last one decides.
        {"[traces]\nsignalling.hdlc=1\nsignalling.events=1\n[traces]\nsignalling.events=1\n",
         {false, false, true, false}, ""},
        {"[traces]\nsignalling.hdlc=bad\n[traces]\nsignalling.hdlc=1\n", {true, false, false, false},
         "traces: optional key \"signalling.hdlc\" has invalid value=\"bad\", line 2. Key will be ignored.\n"},
        {"[traces]\nsignalling.hdlc=\0\xff\n"s, {false, false, false, false},
         "traces: optional key \"signalling.hdlc\" has invalid value=\"\0\xff\", line 2. Key will be ignored.\n"s},
    };
    for (Case const& c : cases) {
        TraceCtl ctl;
        // Presetting rozuro shows the reset: it survives only in the case with no "traces"
        // subsection.
        ctl.signalling.rozuro = true;  // a read resets every switch first
        std::string const errors = configure(ctl, c.text);
        EXPECT_EQ(of(ctl), c.expected) << c.text;
        EXPECT_EQ(errors, c.errors) << c.text;
    }
}

// What start-up does with the configuration file. The only test that touches the global.
TEST(Traces, GlobalSwitchesFromAConfigurationFile) {
    // Holds only while no other test changes the global.
    EXPECT_EQ(of(traces), (Switches{false, false, false, false}));  // as static initialisation left it
    EXPECT_EQ(of(TraceCtl()), (Switches{false, false, false, false}));

    testsupport::TempDir dir;
    // The traces lines end in CRLF, and the expected result shows they still read as valid values.
    std::string const path = dir.write("server.conf",
                                       "# gateway\n"
                                       "[snmpagent]\nhost = 10.0.0.1:705\nname = a\n"
                                       "[traces]\r\nsignalling.events = yes\r\nmonitoring.internal = 1\r\n");
    IniFile::File file;
    ASSERT_TRUE(file.Open(path));
    testsupport::Capture err(std::cerr);
    // Starts from defaults, so only the file decides the result.
    traces = TraceCtl();
    traces.Configure(file["traces"]);
    EXPECT_EQ(of(traces), (Switches{false, false, true, true}));
    EXPECT_EQ(err.str(), "");

    // Opening a missing file fails; the global is then left as a default TraceCtl, all off.
    IniFile::File missing;
    EXPECT_FALSE(missing.Open(dir.path("absent.conf")));
    traces = TraceCtl();
    EXPECT_EQ(of(traces), (Switches{false, false, false, false}));
}

}  // namespace
