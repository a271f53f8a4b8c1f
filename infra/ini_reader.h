#ifndef INFRA_INI_READER_H
#define INFRA_INI_READER_H

// Typed reader of one configuration subsection: each registered key is converted into its user's
// variable. Missing, malformed and repeated keys are reported on the given stream, one line each;
// a fault in a required key fails the read, a fault in an optional key leaves its variable alone.

#include "infra/ini_file.h"

#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

namespace IniFile {

// One row of a symbol table; a table ends with a row whose name is null.
template <class T>
struct Symbol {
    char const* name;
    T value;
};

namespace Private {

// A registered key: its name and the conversion of a value text into the user's variable.
class KeyValue {
public:
    KeyValue() = default;
    KeyValue(KeyValue const&) = delete;
    KeyValue& operator=(KeyValue const&) = delete;
    virtual ~KeyValue() = default;

    virtual char const* name() const = 0;
    // Converts the text into the target; false when the text is not acceptable (target untouched).
    virtual bool do_parse(char const* text) = 0;

    // Sets the was-set flag to the outcome of the conversion and returns it. A text holding a NUL
    // byte is refused: the conversions see C strings and would silently read only its beginning.
    bool parse(std::string const& text);

    bool& wasSet() { return mWasSet; }

private:
    bool mWasSet = false;
};

// Whole number as strtol reads it with base 0; it must take the whole, non-empty text.
bool parseWholeNumber(char const* text, long& number);

template <class T, bool = std::is_enum<T>::value>
class TKeyValue;  // only the target types below are supported

template <>
class TKeyValue<bool, false> : public KeyValue {
public:
    TKeyValue(bool* target, char const* name, Symbol<bool> const*) : mTarget(target), mName(name) {}
    char const* name() const override { return mName; }
    bool do_parse(char const* text) override;

private:
    bool* mTarget;
    char const* mName;
};

template <>
class TKeyValue<std::string, false> : public KeyValue {
public:
    TKeyValue(std::string* target, char const* name, Symbol<std::string> const*)
        : mTarget(target), mName(name) {}
    char const* name() const override { return mName; }
    bool do_parse(char const* text) override;

private:
    std::string* mTarget;
    char const* mName;
};

// An enumeration: a name of the symbol table, else a whole number that the enumeration can hold.
template <class T>
class TKeyValue<T, true> : public KeyValue {
public:
    TKeyValue(T* target, char const* name, Symbol<T> const* symbols)
        : mTarget(target), mName(name), mSymbols(symbols) {}
    char const* name() const override { return mName; }
    bool do_parse(char const* text) override;

private:
    T* mTarget;
    char const* mName;
    Symbol<T> const* mSymbols;
};

template <class T>
bool TKeyValue<T, true>::do_parse(char const* text) {
    if (mSymbols != nullptr) {
        for (Symbol<T> const* row = mSymbols; row->name != nullptr; ++row) {
            if (std::strcmp(row->name, text) == 0) {
                *mTarget = row->value;
                return true;
            }
        }
    }
    long number = 0;
    if (!parseWholeNumber(text, number)) return false;
    // A number outside the enumeration's underlying type cannot be stored as one of its values.
    using Underlying = std::underlying_type_t<T>;
    using Limits = std::numeric_limits<Underlying>;
    if constexpr (std::is_signed<Underlying>::value) {
        if (static_cast<long long>(number) < static_cast<long long>(Limits::min()) ||
            static_cast<long long>(number) > static_cast<long long>(Limits::max()))
            return false;
    } else {
        if (number < 0 ||
            static_cast<unsigned long long>(number) > static_cast<unsigned long long>(Limits::max()))
            return false;
    }
    *mTarget = static_cast<T>(static_cast<Underlying>(number));
    return true;
}

template <class T>
struct NonDeduced {
    using type = T;
};

}  // namespace Private

class Reader {
public:
    // The keys of one kind (required or optional), owned, in registration order.
    class Field {
    public:
        Field() = default;
        Field(Field const&) = delete;
        Field& operator=(Field const&) = delete;

        // Registers a key read into *target (owned by the caller, as is the name); symbols may be
        // null. Returns the key's was-set flag.
        template <class T>
        bool& add(T* target, char const* name, typename Private::NonDeduced<Symbol<T>>::type const* symbols) {
            return add(std::make_unique<Private::TKeyValue<T>>(target, name, symbols));
        }
        bool& add(std::unique_ptr<Private::KeyValue> key);

    private:
        friend class Reader;
        std::vector<std::unique_ptr<Private::KeyValue>> mKeys;
    };

    Reader(std::string const& prefix, std::ostream& out) : mPrefix(prefix), mOut(out) {}
    Reader(Reader const&) = delete;
    Reader& operator=(Reader const&) = delete;

    // Reads the subsection; true when every required key was present once with an acceptable value.
    // Every registered name is added to the subsection as a key, with no occurrence when absent.
    bool operator()(SubSection& subsection) { return parse(subsection); }

    Field mRequired;
    Field mOptional;

private:
    bool parse(SubSection& subsection);
    bool readRequired(SubSection& subsection, Private::KeyValue& key);
    void readOptional(SubSection& subsection, Private::KeyValue& key);

    std::string mPrefix;
    std::ostream& mOut;
};

}  // namespace IniFile

#endif
