#ifndef RUNTIME_PROTOCOL_NAME_H
#define RUNTIME_PROTOCOL_NAME_H

// Names of protocol layers, and Protocol_info, the part of a layer that names it. Names of
// different kinds never compare equal; a layer that names nothing answers the null name.

#include <iosfwd>
#include <string>

// "(no name)": the text of the null name and of a string name made from a null pointer.
extern char const* const no_name_ptr;

class Protocol_name {
public:
    Protocol_name() = default;
    Protocol_name(Protocol_name const&) = delete;
    Protocol_name& operator=(Protocol_name const&) = delete;
    virtual ~Protocol_name() = default;

    virtual int kind() const = 0;
    virtual char const* name() const = 0;
    virtual bool compare(Protocol_name const& other) const = 0;

    bool compatible(Protocol_name const& other) const { return kind() == other.kind(); }
    void out(std::ostream& os) const;
};

std::ostream& operator<<(std::ostream& os, Protocol_name const& name);

// Equal to every other null name.
class Protocol_name_null : public Protocol_name {
public:
    int kind() const override { return 0; }
    char const* name() const override { return no_name_ptr; }
    bool compare(Protocol_name const& other) const override { return compatible(other); }
};

// A name text of its own; equal to string names with the same text.
class Protocol_name_str : public Protocol_name {
public:
    explicit Protocol_name_str(char const* text) : text(text ? text : no_name_ptr) {}

    int kind() const override { return 1; }
    char const* name() const override { return text.c_str(); }
    bool compare(Protocol_name const& other) const override;

private:
    std::string const text;
};

class Protocol_info {
public:
    Protocol_info() = default;
    Protocol_info(Protocol_info const&) = delete;
    Protocol_info& operator=(Protocol_info const&) = delete;
    virtual ~Protocol_info() = default;

    virtual bool compare_name(Protocol_name const&) const { return false; }
    virtual Protocol_name const& name() const { return null_name; }

    void out(std::ostream& os) const;

private:
    Protocol_name_null null_name;
};

std::ostream& operator<<(std::ostream& os, Protocol_info const& info);

#endif
