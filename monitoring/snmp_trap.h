#pragma once
// An SNMPv2c trap message (RFC 1901 message, RFC 3416 SNMPv2-Trap-PDU) built in BER into a fixed
// buffer of the caller's session record. Nothing here sends it: the finished message is the
// first `length` octets of `buffer`. Every step returns 0 on success and -1 on failure; the
// buffer never overflows, and once a step has failed the message cannot be finished.

#include <cstdint>

constexpr unsigned kTrapBufferSize = 2048;
constexpr unsigned kTrapCommunitySize = 32;  // 31 characters and the NUL

struct trap_session {
    int32_t version;       // 1 (SNMPv2c) after trap_init
    int32_t pdu_type;      // 0xA7 (SNMPv2-Trap-PDU) after trap_init
    int32_t request_id;    // seeded by snmp_session_seed, advanced by every trap_init
    int32_t error_status;
    int32_t error_index;
    char community[kTrapCommunitySize];
    int32_t state;         // 0 prepared, 1 header written, 2 bindings added, 3 finished
    uint8_t buffer[kTrapBufferSize];
    uint32_t remaining;    // free octets left in buffer
    int32_t length;        // of the finished message; 0 until trap_pack_end
    uint8_t* message_start;    // after the message SEQUENCE header
    uint8_t* pdu_header;
    uint8_t* pdu_start;        // after the PDU header
    uint8_t* bindings_header;
    uint8_t* bindings_start;   // after the variable-bindings header
    uint8_t* cursor;           // next octet to write; null after a failed step
};

// The time since boot in hundredths of a second (TimeTicks, so it wraps after 2^32); it never
// goes back while the machine runs, whatever happens to the wall clock.
uint32_t get_uptime();

// Sets the request id that the next trap_init advances from.
int snmp_session_seed(trap_session* session, int32_t seed);

// The community trap_init uses when it is given none (at most 31 characters are kept; null
// or empty removes it). There is none until one is set: a community is a credential.
void trap_default_community(char const* community);

// Prepares the session for a new message with the given community (at most 31 characters),
// or the default one when `community` is null. Fails, leaving a session that cannot be
// packed, when neither is there.
int trap_init(trap_session* session, char const* community);

// Writes the message up to and including the variable-bindings header.
int trap_pack_begin(trap_session* session);

// Appends one variable binding: the name is `oid_count` sub-identifiers; `value_type` is the
// value's BER tag; `value` points at an int32 (INTEGER), a uint32 (Counter32, Gauge32,
// TimeTicks, UInteger32), octets (OCTET STRING, IpAddress, Opaque, NsapAddress, BIT STRING)
// or uint32 sub-identifiers (OBJECT IDENTIFIER), `value_length` octets long.
int trap_pack_add(trap_session* session, uint32_t const* oid, int oid_count, int value_type,
                  void const* value, int value_length);

// Fills in the outstanding lengths and sets `length`.
int trap_pack_end(trap_session* session);

// Converts dotted OID text ("1.3.6.1", also with one leading dot) into at most `max`
// sub-identifiers; returns how many it stored, 0 for a null argument or a `max` below 1, and
// -1 (storing nothing) for a text that is not a dotted sequence of decimal numbers or has a
// sub-identifier above 4294967295.
int parse_oid(uint32_t* out, int max, char const* text);
