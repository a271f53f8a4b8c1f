// Small hand-written type info records shared by the asn1 tests, written the way generated
// modules write theirs: constant aggregates, complete before any test runs.
#pragma once

#include "asn1/kinds.h"
#include "asn1/strings.h"

namespace records {

using namespace ASN1;

inline constexpr ConstrainedObject::InfoType Int0to7 = {{&INTEGER::create, 2}, Bounded, 0, 7};
inline constexpr ConstrainedObject::InfoType Int0to1023 = {
    {&INTEGER::create, 2}, Bounded, 0, 1023};
inline constexpr ConstrainedObject::InfoType Int0to4294967295 = {
    {&INTEGER::create, 2}, Bounded, 0, 0xFFFFFFFFu};

// PDU ::= CHOICE { command INTEGER, response BOOLEAN, signal NULL }
inline constexpr const void* pduInfos[] = {&INTEGER::theInfo, &BOOLEAN::theInfo, &Null::theInfo};
inline constexpr const char* pduNames[] = {"command", "response", "signal"};
inline constexpr CHOICE::InfoType PDU = {
    {&CHOICE::create, 0}, false, pduInfos, 3, 3, nullptr, pduNames};

// Message ::= SEQUENCE { seq INTEGER OPTIONAL, slot INTEGER (0..1023) OPTIONAL, pdu PDU }
inline constexpr const void* messageInfos[] = {&INTEGER::theInfo, &Int0to1023, &PDU};
inline constexpr int messageIds[] = {0, 1, -1};
inline constexpr const char* messageNames[] = {"seq", "slot", "pdu"};
inline constexpr SEQUENCE::InfoType Message = {
    {&SEQUENCE::create, 16}, false, messageInfos, messageIds, 3, 0, 2,
    nullptr, nullptr, messageNames};

// NumberType ::= SEQUENCE { type INTEGER (0..7), plan INTEGER (0..7), ...,
//                           screeningInd BOOLEAN }
inline constexpr const void* numberTypeInfos[] = {&Int0to7, &Int0to7, &BOOLEAN::theInfo};
inline constexpr int numberTypeIds[] = {-1, -1, 0};
inline constexpr const char* numberTypeNames[] = {"type", "plan", "screeningInd"};
inline constexpr SEQUENCE::InfoType NumberType = {
    {&SEQUENCE::create, 16}, true, numberTypeInfos, numberTypeIds, 2, 1, 0,
    nullptr, nullptr, numberTypeNames};

// Ext2 ::= SEQUENCE { a INTEGER, b BOOLEAN OPTIONAL, ..., x INTEGER, y INTEGER }
// with an explicit tag array.
inline constexpr const void* ext2Infos[] = {
    &INTEGER::theInfo, &BOOLEAN::theInfo, &INTEGER::theInfo, &INTEGER::theInfo};
inline constexpr int ext2Ids[] = {-1, 0, 0, 0};
inline constexpr const char* ext2Names[] = {"a", "b", "x", "y"};
inline constexpr std::uint32_t ext2Tags[] = {0x800005u, 0x800006u, 0x800007u, 0x800008u};
inline constexpr SEQUENCE::InfoType Ext2 = {
    {&SEQUENCE::create, 16}, true, ext2Infos, ext2Ids, 2, 2, 1, nullptr, ext2Tags, ext2Names};

// Defaults ::= SEQUENCE { a BOOLEAN, ..., x INTEGER, y BOOLEAN } where y is present by
// default; fields keep their own tags.
inline constexpr const void* defaultsInfos[] = {
    &BOOLEAN::theInfo, &INTEGER::theInfo, &BOOLEAN::theInfo};
inline constexpr int defaultsIds[] = {-1, 0, 0};
inline constexpr const char* defaultsNames[] = {"a", "x", "y"};
inline constexpr unsigned char defaultsPresent[] = {0, 1};
inline constexpr SEQUENCE::InfoType Defaults = {
    {&SEQUENCE::create, 16}, true, defaultsInfos, defaultsIds, 1, 2, 0,
    defaultsPresent, &SEQUENCE::defaultTag, defaultsNames};

// Empty ::= SEQUENCE { } and AllOptional ::= SEQUENCE { a INTEGER OPTIONAL }
inline constexpr SEQUENCE::InfoType Empty = {
    {&SEQUENCE::create, 16}, false, nullptr, nullptr, 0, 0, 0, nullptr, nullptr, nullptr};
inline constexpr const void* allOptionalInfos[] = {&INTEGER::theInfo};
inline constexpr int allOptionalIds[] = {0};
inline constexpr const char* allOptionalNames[] = {"a"};
inline constexpr SEQUENCE::InfoType AllOptional = {
    {&SEQUENCE::create, 16}, false, allOptionalInfos, allOptionalIds, 1, 0, 1,
    nullptr, nullptr, allOptionalNames};

// TonecCode ::= CHOICE { six root alternatives, ..., dtmfDone NULL }; alternative 2 has no
// record (as a record being completed would be).
inline constexpr const void* tonecInfos[] = {
    &Null::theInfo,    &INTEGER::theInfo, nullptr, &BOOLEAN::theInfo,
    &INTEGER::theInfo, &Int0to7,          &Null::theInfo};
inline constexpr const char* tonecNames[] = {"a", "b", "c", "d", "e", "f", "dtmfDone"};
inline constexpr std::uint32_t tonecTags[] = {
    0x800010u, 0x800011u, 0x800012u, 0x800013u, 0x800014u, 0x800015u, 0x800016u};
inline constexpr CHOICE::InfoType TonecCode = {
    {&CHOICE::create, 0}, true, tonecInfos, 6, 7, tonecTags, tonecNames};

// SEQUENCE OF INTEGER, SEQUENCE OF Message, SET OF INTEGER (SIZE (1..4))
inline constexpr SEQUENCE_OF_Base::InfoType IntegerList = {
    {{&SEQUENCE_OF_Base::create, 16}, Unconstrained, 0, 0xFFFFFFFFu}, &INTEGER::theInfo};
inline constexpr SEQUENCE_OF_Base::InfoType MessageList = {
    {{&SEQUENCE_OF_Base::create, 16}, Unconstrained, 0, 0xFFFFFFFFu}, &Message};
inline constexpr SEQUENCE_OF_Base::InfoType SmallIntegerSet = {
    {{&SEQUENCE_OF_Base::create, 17}, Bounded, 1, 4}, &INTEGER::theInfo};

// ENUMERATED tables
inline constexpr const char* standbyNames[] = {
    "initial", "learn", "listen", "speak=4", "standby=8", "active=16"};
inline constexpr ENUMERATED::InfoType StandbyState = {
    {&ENUMERATED::create, 10}, false, 16, standbyNames, 6};
inline constexpr const char* priorityNames[] = {"emergency=1", "urgent", "normal", "non-urgent"};
inline constexpr ENUMERATED::InfoType CallPriority = {
    {&ENUMERATED::create, 10}, true, 4, priorityNames, 4};

// Open type constrained to INTEGER (0..7)
inline constexpr TypeConstrainedOpenData::InfoType OpenInt0to7 = {
    {&TypeConstrainedOpenData::create, 0}, &Int0to7};

}  // namespace records
