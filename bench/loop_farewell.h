#ifndef BENCH_LOOP_FAREWELL_H
#define BENCH_LOOP_FAREWELL_H
// Every run of the poll loop ends with its farewell line on the log stream, which in a benchmark
// is noise among the results. While a DropLoopFarewell lives, that line goes nowhere and every
// other line of std::clog still reaches where it went before. The loop puts back a stream that
// has failed, so the line is filtered out rather than the stream set to fail.

#include <iostream>
#include <streambuf>
#include <string>

class DropLoopFarewell : public std::streambuf {
public:
    DropLoopFarewell() : saved(std::clog.rdbuf(this)) {}
    DropLoopFarewell(DropLoopFarewell const&) = delete;
    DropLoopFarewell& operator=(DropLoopFarewell const&) = delete;
    ~DropLoopFarewell() override
    {
        if (!line.empty())
            saved->sputn(line.data(), static_cast<std::streamsize>(line.size()));
        std::clog.rdbuf(saved);
    }

protected:
    int overflow(int c) override
    {
        if (c == traits_type::eof())
            return traits_type::not_eof(c);
        line.push_back(static_cast<char>(c));
        if (c == '\n') {
            if (line != "Mux: terminating...\n")
                saved->sputn(line.data(), static_cast<std::streamsize>(line.size()));
            line.clear();
        }
        return c;
    }
    int sync() override { return saved->pubsync(); }

private:
    std::streambuf* saved;
    std::string line;
};

#endif
