/*
 * Implements the stream adapters: taking back failed standard streams, hex dumps that restore the
 * stream's formatting, and centred-cell tables. A table's column and open-row flag carry over
 * between statements. A Sentry buffers a cell's text and hands it to Table::row, finalize pads an
 * open row with blank cells, and every ruled line completes the row first.
 */
#include "runtime/ext.h"

#include <algorithm>
#include <iostream>

namespace ext {

int restoreStandardStreams()
{
    int restored = 0;
    for (std::ostream* os : {&std::cout, &std::cerr, &std::clog}) {
        // A stream without a buffer is skipped, because clear() on it would set the bad bit again.
        if (os->good() || !os->rdbuf())
            continue;
        os->clear();
        *os << "(log lines lost: an output of this stream failed)" << std::endl;
        ++restored;
    }
    return restored;
}

namespace {

std::ios_base::fmtflags const hexFlags =
    std::ios_base::hex | std::ios_base::right | std::ios_base::uppercase;

void repeat(std::ostream& os, char c, int n)
{
    for (int i = 0; i < n; ++i)
        os << c;
}

} // namespace

// ---------------------------------------------------------------- hex

void OutBufInHex::Put(std::ostream& os) const
{
    std::ios_base::fmtflags const saved = os.flags();
    os.fill('0');
    for (uint8_t const* p = first; p != end; ++p) {
        os.flags(hexFlags);
        // The width drops back to 0 after each insertion, so it is set for every byte; the byte
        // 0x0A prints as 0A.
        os.width(2);
        os << static_cast<unsigned>(*p) << ' ';
    }
    os.fill(' ');
    os.flags(saved);
}

void OutUnsignedInHex::Put(std::ostream& os) const
{
    std::ios_base::fmtflags const saved = os.flags();
    os.flags(hexFlags);
    os.fill('0');
    os << "0x";
    // The width is set after "0x" so that it applies to the digits only: hex(0xAB, 4) prints
    // 0x00AB.
    os.width(width);
    os << value;
    os.fill(' ');
    os.flags(saved);
}

OutBufInHex hex(char const* data, unsigned length)
{
    // The bytes are unsigned whatever the signedness of char on this machine.
    auto const* first = reinterpret_cast<uint8_t const*>(data);
    return OutBufInHex(first, first + length);
}

OutBufInHex hex(unsigned char const* first, unsigned char const* last)
{
    return OutBufInHex(first, last);
}

OutUnsignedInHex hex(unsigned value, unsigned width)
{
    return OutUnsignedInHex(value, width);
}

std::ostream& operator<<(std::ostream& os, OutBufInHex const& w)
{
    w.Put(os);
    return os;
}

std::ostream& operator<<(std::ostream& os, OutUnsignedInHex const& w)
{
    w.Put(os);
    return os;
}

// ---------------------------------------------------------------- tables

void Table::resetrow()
{
    column = 0;
    rowOpen = false;
}

void Table::row(std::ostream& os, std::string const& text)
{
    if (column >= widths.size())
        return;
    rowOpen = true;
    int const w = widths[column];
    // The padding counts at most the column width, and a negative width counts as 0. A text of 5
    // in a column of 10 gets 2 blanks left and 3 right; a wider text gets none.
    int const length = static_cast<int>(std::min<size_t>(text.size(), w > 0 ? w : 0));
    // The extra blank of an odd remainder goes to the right.
    os << '|';
    repeat(os, ' ', (w - length) / 2);
    os << text;
    repeat(os, ' ', (w - length + 1) / 2);
    if (++column == widths.size()) {
        // The column stays past the last one: further cells are ignored until resetrow().
        os << '|' << std::endl;
        rowOpen = false;
    }
}

void Table::finalize(std::ostream& os)
{
    // Only an open row is padded with one-blank cells; a row with no cell since the last completed
    // row or resetrow stays untouched.
    while (rowOpen && column < widths.size())
        row(os, " ");
}

void Table::line(std::ostream& os, char edge, char fill)
{
    finalize(os);
    if (widths.empty())
        return;
    for (int w : widths) {
        os << edge;
        repeat(os, fill, w);
    }
    os << edge << std::endl;
}

void Table::delimeter(std::ostream& os)
{
    line(os, '+', '-');
}

void Table::gap(std::ostream& os)
{
    line(os, '|', ' ');
}

template <>
Table::Sentry const& Table::Sentry::put<Measure>(Measure const& value) const
{
    value.put(buffer);
    return *this;
}

Table::Sentry const& Table::Sentry::row() const
{
    table.row(os, buffer.str());
    // Emptying the buffer and clearing its state lets the next cell start fresh, even after a
    // failed insertion.
    buffer.str(std::string());
    buffer.clear();
    return *this;
}

Table::Sentry const& Table::Sentry::resetrow() const
{
    table.resetrow();
    return *this;
}

Table::Sentry const& Table::Sentry::delimeter() const
{
    table.delimeter(os);
    return *this;
}

Table::Sentry const& nextrow(Table::Sentry const& s)
{
    return s.row();
}

Table::Sentry const& beginrow(Table::Sentry const& s)
{
    return s.resetrow();
}

Table::Sentry const& delimeter(Table::Sentry const& s)
{
    return s.delimeter();
}

} // namespace ext
