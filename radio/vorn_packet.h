#ifndef RADIO_VORN_PACKET_H
#define RADIO_VORN_PACKET_H
// The VORN radio-gateway signalling packet carried in the RTP header extension (profile 0x1337):
// one packet in memory (`sig_proto`) and plain functions that pack it into wire bytes, parse
// wire bytes into it, compare, set, name and print it. Nothing here does I/O, allocates or keeps
// state; every function tolerates a null record. Results of the packer and parser are the
// shared codes of radio/codec_result.h.

#include "radio/codec_result.h"

#include <netinet/in.h>

#include <cstdint>

// Packet type ids. GW_ types are commands sent to a radio gateway, WM_ types its reports.
enum SigProtoType : std::uint32_t {
    GW_FLAG = 1,
    GW_ADJUST_CHAN = 2,
    GW_FLAG_PTT = 3,
    GW_FLAG_BSS = 4,
    GW_FLAG_RV = 5,
    GW_FLAG_SH = 6,
    GW_FLAG_PW = 7,
    GW_FLAG_RS = 8,
    GW_SEL_CALL = 9,
    GW_SELECT_RC_CHAN = 10,
    GW_ADJUST_SQUELSHE = 11,
    GW_ADJUST_RTE = 12,
    GW_ADJUST_STANDBY = 13,
    WM_FLAG = 129,
    WM_TRANS = 130,
    WM_RADIO_QUALITY = 131,
    WM_CHAN = 132,
    WM_SEL_CALL_TRANS = 133,
    WM_SELECT_RC_CHAN = 134,
    WM_STANDBY = 135,
};

constexpr unsigned kSigProtoCallerIdSize = 256;

struct sig_proto_gw_adjust_chan {
    std::uint32_t id;
    float freq;
};
struct sig_proto_gw_sel_call {
    std::uint8_t callerID_length;
    std::uint8_t callerID[kSigProtoCallerIdSize];
};
struct sig_proto_gw_select_rc_chan {
    std::uint8_t interface;
    std::uint8_t channel;
};
struct sig_proto_gw_adjust_squelsh {
    std::uint8_t squelsh;
};
struct sig_proto_gw_adjust_rte {
    std::uint8_t rte;
};
struct sig_proto_gw_adjust_standby {
    std::uint8_t state;
};
struct sig_proto_wm_trans {
    in_addr session_addr;  // network byte order
    std::uint32_t ssrc;
};
struct sig_proto_wm_radio_quality {
    float radio_quality;
};
struct sig_proto_wm_chan {
    std::uint32_t id;
    float freq;
    std::uint8_t squelsh;
    std::uint8_t rte;
};
struct sig_proto_wm_sel_call_trans {
    in_addr session_addr;  // network byte order
    std::uint32_t ssrc;
    std::uint8_t callerID_length;
    std::uint8_t callerID[kSigProtoCallerIdSize];
};
struct sig_proto_wm_select_rc_chan {
    std::uint8_t interface;
    std::uint8_t channel;
};
struct sig_proto_wm_standby {
    std::uint8_t state;
    std::uint8_t group;
    std::uint8_t receiver_state;
};

// One packet. The source fields are the receiving control's business: the codec never fills
// them. Which payload member is meaningful follows `type`.
struct sig_proto {
    in_addr source_addr;  // network byte order
    std::uint32_t source_ssrc;
    std::uint32_t type;  // only the low 8 bits travel
    std::uint32_t priority;
    std::uint32_t flag_t, flag_p, flag_r, flag_s;
    std::uint32_t flag_b, flag_rv, flag_sh;
    std::uint32_t flag_rs;
    std::uint32_t flag_pw;
    std::uint32_t flag_c;
    std::uint32_t status;
    union {
        sig_proto_gw_adjust_chan gw_adjust_chan;
        sig_proto_gw_sel_call gw_sel_call;
        sig_proto_gw_select_rc_chan gw_select_rc_chan;
        sig_proto_gw_adjust_squelsh gw_adjust_squelsh;
        sig_proto_gw_adjust_rte gw_adjust_rte;
        sig_proto_gw_adjust_standby gw_adjust_standby;
        sig_proto_wm_trans wm_trans;
        sig_proto_wm_radio_quality wm_radio_quality;
        sig_proto_wm_chan wm_chan;
        sig_proto_wm_sel_call_trans wm_sel_call_trans;
        sig_proto_wm_select_rc_chan wm_select_rc_chan;
        sig_proto_wm_standby wm_standby;
    };
};

// Name table: the 20 packet types in ascending id order, then a terminator {-1, ""}; the rest of
// the 128 entries are {0, ""}.
struct s_sig_proto_table_name {
    int id;
    char name[24];
};
constexpr int kSigProtoNameTableSize = 128;
extern s_sig_proto_table_name const sig_proto_packet_const_name[kSigProtoNameTableSize];

// Text printers: print the header lines and, unless mode bit 4, the payload lines of their type
// into buf (cleared first, cut at size - 1 characters); answer the number of characters in buf.
// Mode bits: 1 type as a number, 2 type by name, 4 the flags only.
using sig_proto_printer = int (*)(char* buf, long size, sig_proto const* p, int mode);
struct s_sig_proto_sprintf_entry {
    std::uint32_t type;
    sig_proto_printer print;
};
constexpr int kSigProtoSprintfTableSize = 21;
extern s_sig_proto_sprintf_entry const sig_proto_sprintf_table[kSigProtoSprintfTableSize];

constexpr int kSigProtoInitTypes = 17;
extern std::uint32_t const init_sig_proto_type[kSigProtoInitTypes];

struct sig_proto_queue {
    sig_proto records[32];
    std::uint32_t reserved[32];
};

int sig_proto_pack(sig_proto const* p, unsigned char* buf, int length);
int sig_proto_unpack(sig_proto* p, unsigned char const* data, int length);
int sig_proto_init(sig_proto* p);

// A negative argument leaves its field as it was.
int sig_proto_set_base(sig_proto* p, int priority, int flag_t, int flag_p, int flag_r, int flag_s,
                       int flag_b, int flag_rv, int flag_sh, int flag_pw, int flag_rs, int flag_c,
                       int status);
int sig_proto_set_ptt(sig_proto* p, int ptt);
int sig_proto_set_gw_adjust_chan(sig_proto* p, unsigned id, float freq);
int sig_proto_set_gw_adjust_squelsh(sig_proto* p, std::uint8_t squelsh);
int sig_proto_set_gw_adjust_rte(sig_proto* p, std::uint8_t rte);
int sig_proto_set_gw_adjust_standby(sig_proto* p, std::uint8_t state);
// The caller identity is `length` bytes at callerID (null: an empty identity).
int sig_proto_set_gw_selcall(sig_proto* p, std::uint8_t const* callerID, std::uint8_t length);
int sig_proto_set_gw_select_rc_chan(sig_proto* p, std::uint8_t interface, std::uint8_t channel);
int sig_proto_set_wm_select_rc_chan(sig_proto* p, std::uint8_t interface, std::uint8_t channel);
int sig_proto_set_wm_radio_quality(sig_proto* p, float radio_quality);
int sig_proto_set_wm_transmite(sig_proto* p, in_addr session_addr, unsigned ssrc);
int sig_proto_set_wm_selcall_transmite(sig_proto* p, in_addr session_addr, unsigned ssrc,
                                       std::uint8_t const* callerID, std::uint8_t length);
int sig_proto_set_wm_chan(sig_proto* p, unsigned id, float freq, std::uint8_t squelsh,
                          std::uint8_t rte);
int sig_proto_set_wm_standby(sig_proto* p, std::uint8_t state, std::uint8_t group,
                             std::uint8_t receiver_state);

int sig_proto_is_ptt_command(sig_proto const* p);
int cmp_sig_proto_header(sig_proto const* a, sig_proto const* b);
int cmp_sig_proto(sig_proto const* a, sig_proto const* b);
int cmp_sig_proto_flags(sig_proto const* a, sig_proto const* b);

int sprintf_sig_proto(char* buf, long size, sig_proto const* p, int mode);
int sprintf_base(char* buf, long size, sig_proto const* p, int mode);
int sprintf_gw_adjust_chan(char* buf, long size, sig_proto const* p, int mode);
int sprintf_gw_selcall(char* buf, long size, sig_proto const* p, int mode);
int sprintf_gw_select_rc_chan(char* buf, long size, sig_proto const* p, int mode);
int sprintf_gw_adjust_squelsh(char* buf, long size, sig_proto const* p, int mode);
int sprintf_gw_adjust_rte(char* buf, long size, sig_proto const* p, int mode);
int sprintf_gw_adjust_standby(char* buf, long size, sig_proto const* p, int mode);
int sprintf_wm_trans(char* buf, long size, sig_proto const* p, int mode);
int sprintf_wm_radio_qulity(char* buf, long size, sig_proto const* p, int mode);
int sprintf_wm_chan(char* buf, long size, sig_proto const* p, int mode);
int sprintf_wm_selcall(char* buf, long size, sig_proto const* p, int mode);
int sprintf_wm_select_rc_chan(char* buf, long size, sig_proto const* p, int mode);
int sprintf_wm_standby(char* buf, long size, sig_proto const* p, int mode);

char const* sig_proto_find_name_by_id(s_sig_proto_table_name const* table, int id);
int sig_proto_find_id_by_name(s_sig_proto_table_name const* table, char const* name);

int is_little_endian();
int init_sig_proto_queue(sig_proto_queue* q);

#endif
