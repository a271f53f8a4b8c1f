#ifndef RUNTIME_EXT_H
#define RUNTIME_EXT_H
// Output adapters for the standard streams: per-object log-line prefixes, hex dumps and
// fixed-width text tables. A wrapper points at what it prints and copies nothing, so it is
// made and consumed within one expression; none of them reports a failure.

#include "runtime/measure.h"

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace ext {

// ---------------------------------------------------------------- prefixes

// Prints the object's own prefix: obj->PutHeader(os) (dispatching when it is virtual).
template <class T>
class OutObjHeader {
public:
    explicit OutObjHeader(T const* o) : obj(o) {}
    void Put(std::ostream& os) const { obj->PutHeader(os); }

private:
    T const* obj;
};

// Prints the object's short identification: obj->PutShortInfo(os).
template <class T>
class OutShortInfo {
public:
    explicit OutShortInfo(T const* o) : obj(o) {}
    void Put(std::ostream& os) const { obj->PutShortInfo(os); }

private:
    T const* obj;
};

// Prints the value between double quotes; nothing inside is escaped.
template <class T>
class OutQuoted {
public:
    explicit OutQuoted(T const* v) : value(v) {}
    void Put(std::ostream& os) const { os << '"' << *value << '"'; }

private:
    T const* value;
};

template <class T>
OutObjHeader<T> header(T const* obj) { return OutObjHeader<T>(obj); }
template <class T>
OutShortInfo<T> shortinfo(T const* obj) { return OutShortInfo<T>(obj); }
template <class T>
OutQuoted<T> quoted(T const& value) { return OutQuoted<T>(&value); }

template <class T>
std::ostream& operator<<(std::ostream& os, OutObjHeader<T> const& w) { w.Put(os); return os; }
template <class T>
std::ostream& operator<<(std::ostream& os, OutShortInfo<T> const& w) { w.Put(os); return os; }
template <class T>
std::ostream& operator<<(std::ostream& os, OutQuoted<T> const& w) { w.Put(os); return os; }

// ---------------------------------------------------------------- the standard streams

// Takes back the error state of std::cout, std::cerr and std::clog (those that have a buffer):
// an insertion that fails (a null text pointer sets the bad bit) would otherwise silence the
// stream for good. A stream taken back says so in one line. The loop calls it on every pass, so at most
// the rest of one callback's lines are lost. Gives how many streams it took back.
int restoreStandardStreams();

// ---------------------------------------------------------------- hex

// Each byte as two upper-case hex digits and a blank, the last one included. Afterwards
// the stream has its flags back and a blank as fill character.
class OutBufInHex {
public:
    OutBufInHex(uint8_t const* f, uint8_t const* e) : first(f), end(e) {}
    void Put(std::ostream& os) const;

private:
    uint8_t const* first;
    uint8_t const* end;
};

// "0x" and the value in upper-case hex, zero-filled to at least `width` digits.
class OutUnsignedInHex {
public:
    OutUnsignedInHex(uint32_t v, uint32_t w) : value(v), width(w) {}
    void Put(std::ostream& os) const;

private:
    uint32_t value;
    uint32_t width;
};

OutBufInHex hex(char const* data, unsigned length);
OutBufInHex hex(unsigned char const* first, unsigned char const* last);
OutUnsignedInHex hex(unsigned value, unsigned width);

std::ostream& operator<<(std::ostream& os, OutBufInHex const& w);
std::ostream& operator<<(std::ostream& os, OutUnsignedInHex const& w);

// ---------------------------------------------------------------- tables

// A text table whose layout (columns, current column, open row) persists from one output
// statement to the next. Cells are centred; a text wider than its column is written whole
// and widens its row. A table without columns writes nothing.
class Table {
public:
    class Sentry;

    Table() = default;
    template <class... W,
              class = std::enable_if_t<(sizeof...(W) >= 1 && sizeof...(W) <= 7 &&
                                        (std::is_convertible<W, int>::value && ...))>>
    explicit Table(W... w) : widths{static_cast<int>(w)...} {}
    Table(Table const&) = delete;
    Table& operator=(Table const&) = delete;

    void add(int width) { widths.push_back(width); }
    void init() { resetrow(); }
    void resetrow();

    void row(std::ostream& os, std::string const& text);
    void finalize(std::ostream& os);
    void delimeter(std::ostream& os);
    void gap(std::ostream& os);

private:
    void line(std::ostream& os, char edge, char fill);

    std::vector<int> widths;
    uint32_t column = 0;
    bool rowOpen = false;
};

// One output statement on a table: collects the text of a cell until ext::nextrow, and
// completes an open row when the statement ends. Text left without ext::nextrow is dropped.
class Table::Sentry {
public:
    Sentry(std::ostream& os, Table& table) : os(os), table(table) {}
    Sentry(Sentry const&) = delete;
    Sentry& operator=(Sentry const&) = delete;
    ~Sentry() { table.finalize(os); }

    template <class T>
    Sentry const& put(T const& value) const
    {
        buffer << value;
        return *this;
    }
    Sentry const& row() const;
    Sentry const& resetrow() const;
    Sentry const& delimeter() const;

private:
    std::ostream& os;
    Table& table;
    mutable std::ostringstream buffer;
};

// A Measure fills its cell with its own text form.
template <>
Table::Sentry const& Table::Sentry::put<Measure>(Measure const& value) const;

using Manipulator = Table::Sentry const& (*)(Table::Sentry const&);

Table::Sentry const& nextrow(Table::Sentry const& s);   // the buffered text becomes a cell
Table::Sentry const& beginrow(Table::Sentry const& s);  // back to column 0
Table::Sentry const& delimeter(Table::Sentry const& s); // completes the row, then a +---+ line

inline Table::Sentry operator<<(std::ostream& os, Table& table)
{
    return Table::Sentry(os, table);
}

template <class T>
Table::Sentry const& operator<<(Table::Sentry const& s, T const& value)
{
    return s.put(value);
}

inline Table::Sentry const& operator<<(Table::Sentry const& s, Manipulator m)
{
    return m(s);
}

} // namespace ext

#endif
