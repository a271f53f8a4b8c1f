#ifndef RADIO_R2S_EXTENSION_H
#define RADIO_R2S_EXTENSION_H
// The ED-137 R2S radio signalling carried in the RTP header extension (profile 0x0167): one
// extension in memory (`r2s_proto`) and plain functions that pack it into the bytes of one
// write and parse the bytes of one read. Two forms: rx (type 2, radio to system, carries the
// squelch bit; what the gateway sends) and tx (type 1, what it receives). Nothing here does
// I/O, allocates or keeps state. Results are the shared codes of radio/codec_result.h.

#include "radio/codec_result.h"

#include <cstdint>

enum R2sProtoType : std::uint32_t {
    R2S_PROTO_TX = 1,
    R2S_PROTO_RX = 2,
};

constexpr unsigned kR2sMaxAdditionals = 16;
constexpr unsigned kR2sAdditionalWords = 13;

// Item kinds of each form.
enum : std::uint32_t {
    R2S_RX_SQI = 1,
    R2S_RX_RRC = 3,
    R2S_RX_MAM = 4,
    R2S_TX_CLIMAX_TIME_DELAY = 2,
    R2S_TX_RRC = 3,
    R2S_TX_RRM = 4,
};

struct r2s_proto_rx_additional_sqi {
    std::uint32_t quality;  // 5 bits
    std::uint32_t method;   // 3 bits
};
struct r2s_proto_rx_additional_rrc {
    std::uint32_t b7, b6, b5, b4, b3, b2, b1, b0;
    std::uint32_t form;  // 0: one value byte, 1: four value bytes
    std::uint32_t e7, e6;
    std::uint32_t byte3, byte4;
};
struct r2s_proto_rx_additional_mam {
    std::uint32_t flag_a;   // 1 bit
    std::uint32_t value_a;  // 23 bits
    std::uint32_t flag_b;   // 1 bit
    std::uint32_t value_b;  // 23 bits
    std::uint32_t value_c, value_d, value_e;  // 16 bits each
};
struct r2s_proto_tx_additional_climax_time_delay {
    std::uint32_t delay;  // 8 bits
};
struct r2s_proto_tx_additional_rrc {
    std::uint32_t b7, b6, b5, b4, b3, b2, b1, b0;
};
struct r2s_proto_tx_additional_rrm {
    std::uint32_t flag;   // 1 bit
    std::uint32_t value;  // 23 bits
};

// One item slot: its kind and 13 value words holding the item record of that kind.
struct r2s_proto_additional {
    std::uint32_t kind;
    union {
        std::uint32_t value[kR2sAdditionalWords];
        r2s_proto_rx_additional_sqi rx_sqi;
        r2s_proto_rx_additional_rrc rx_rrc;
        r2s_proto_rx_additional_mam rx_mam;
        r2s_proto_tx_additional_climax_time_delay tx_time_delay;
        r2s_proto_tx_additional_rrc tx_rrc;
        r2s_proto_tx_additional_rrm tx_rrm;
    };
};

// The six header words; the tx form uses the first four.
struct r2s_proto_rx_header {
    std::uint32_t ptt_type;  // 0..7
    std::uint32_t squ;
    std::uint32_t ptt_id;    // 0..63
    std::uint32_t pm;
    std::uint32_t ptts;
    std::uint32_t sct;
};
struct r2s_proto_tx_header {
    std::uint32_t ptt_type;
    std::uint32_t ptt_id;
    std::uint32_t pm;
    std::uint32_t ptts;
    std::uint32_t unused[2];
};

struct r2s_proto {
    std::uint32_t source_addr;  // network byte order; filled by the receiving control
    std::uint32_t source_ssrc;  // likewise
    std::uint32_t type;         // R2S_PROTO_TX, R2S_PROTO_RX, or 0 after r2s_proto_init(p, 0)
    union {
        r2s_proto_rx_header rx;
        r2s_proto_tx_header tx;
    };
    std::uint32_t additional_count;  // 0..16
    r2s_proto_additional additionals[kR2sMaxAdditionals];
};

int r2s_proto_pack(r2s_proto const* p, unsigned char* buf, int length);
int r2s_proto_pack_rx(r2s_proto const* p, unsigned char* buf, int length);
int r2s_proto_pack_tx(r2s_proto const* p, unsigned char* buf, int length);
int r2s_proto_unpack_rx(r2s_proto* p, unsigned char const* data, int length);
int r2s_proto_unpack_tx(r2s_proto* p, unsigned char const* data, int length);

int r2s_proto_init(r2s_proto* p, std::uint32_t type);
int r2s_proto_set_type(r2s_proto* p, std::uint32_t type);
int r2s_proto_set_rx_header(r2s_proto* p, std::uint32_t ptt_type, std::uint32_t squ,
                            std::uint32_t ptt_id, std::uint32_t pm, std::uint32_t ptts,
                            std::uint32_t sct);
int r2s_proto_set_tx_header(r2s_proto* p, std::uint32_t ptt_type, std::uint32_t ptt_id,
                            std::uint32_t pm, std::uint32_t ptts);
int r2s_proto_reset_additionals(r2s_proto* p);

// Appends store a copy of the item when the record has room (16 items); a full record ignores
// them. They do not look at the record's type.
int r2s_proto_add_rx_sqi(r2s_proto* p, std::uint32_t quality, std::uint32_t method);
int r2s_proto_add_rx_sqi(r2s_proto* p, r2s_proto_rx_additional_sqi const* item);
int r2s_proto_add_rx_rrc(r2s_proto* p, r2s_proto_rx_additional_rrc const* item);
int r2s_proto_add_rx_mam(r2s_proto* p, r2s_proto_rx_additional_mam const* item);
int r2s_proto_add_tx_time_delay(r2s_proto* p, r2s_proto_tx_additional_climax_time_delay const* item);
int r2s_proto_add_tx_rrc(r2s_proto* p, r2s_proto_tx_additional_rrc const* item);
int r2s_proto_add_tx_rrm(r2s_proto* p, r2s_proto_tx_additional_rrm const* item);

int cmp_r2s_proto_source(r2s_proto const* a, r2s_proto const* b);

#endif
