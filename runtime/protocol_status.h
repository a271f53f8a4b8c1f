#ifndef RUNTIME_PROTOCOL_STATUS_H
#define RUNTIME_PROTOCOL_STATUS_H

// The status a protocol layer reports when it stops (handed down its stack) or fails (handed
// up). Always held by Smart_pointer<Internal_protocol_status> and read through a const pointer:
// a status is never copied, and the last holder deletes it.

#include "runtime/smart_pointer.h"

#include <cstdint>
#include <iosfwd>
#include <string>

class Protocol_info;

class Internal_protocol_status {
public:
    explicit Internal_protocol_status(Protocol_info const* origin) : origin(origin) {}
    Internal_protocol_status(Internal_protocol_status const&) = delete;
    Internal_protocol_status& operator=(Internal_protocol_status const&) = delete;
    virtual ~Internal_protocol_status() = default;

    virtual bool success() const = 0;
    virtual std::string message() const = 0;
    virtual std::ostream& out(std::ostream& os) const = 0;

    // The layer that made the status.
    Protocol_info const* const origin;

private:
    template <typename> friend class Smart_pointer;
    std::uint32_t ref_count = 0;
};

class Protocol_status_success : public Internal_protocol_status {
public:
    Protocol_status_success(Protocol_info const* origin, std::string const& text)
        : Internal_protocol_status(origin), text(text) {}

    bool success() const override { return true; }
    std::string message() const override { return text; }
    std::ostream& out(std::ostream& os) const override;

private:
    std::string const text;
};

class Protocol_status_error : public Internal_protocol_status {
public:
    Protocol_status_error(Protocol_info const* origin, std::string const& text)
        : Internal_protocol_status(origin), text(text) {}

    bool success() const override { return false; }
    std::string message() const override { return text; }
    std::ostream& out(std::ostream& os) const override;

private:
    std::string const text;
};

// What an empty stack answers to initialize(): "error".
class Protocol_initialize_error : public Protocol_status_error {
public:
    explicit Protocol_initialize_error(Protocol_info const* origin)
        : Protocol_status_error(origin, "error") {}
};

#endif
