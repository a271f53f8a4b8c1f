// Constrained type info records for the validity checker tests, beside those of records.h:
// every constraint type on integers, sizes and alphabets, and a few paths through
// SEQUENCE, SEQUENCE OF and CHOICE.
#pragma once

#include "records.h"

namespace checker_records {

using namespace ASN1;

// INTEGER ranges
inline constexpr ConstrainedObject::InfoType IntMinus128to127 = {
    {&INTEGER::create, 2}, Bounded, -128, 127};
inline constexpr ConstrainedObject::InfoType Int0to7Ext = {{&INTEGER::create, 2}, Extendable, 0, 7};
inline constexpr ConstrainedObject::InfoType Int5to7Ext = {{&INTEGER::create, 2}, Extendable, 5, 7};
inline constexpr ConstrainedObject::InfoType IntFromMinus10 = {
    {&INTEGER::create, 2}, LowerBounded, -10, 0xFFFFFFFFu};
inline constexpr ConstrainedObject::InfoType IntFrom5 = {
    {&INTEGER::create, 2}, LowerBounded, 5, 0xFFFFFFFFu};

inline constexpr IntegerWithNamedNumber::NameEntry levelNames[] = {{0, "off"}, {7, "full"}};
inline constexpr IntegerWithNamedNumber::InfoType Level = {
    {{&IntegerWithNamedNumber::create, 2}, Bounded, 0, 7}, levelNames, 2};

// SIZE constraints of BIT STRING and OCTET STRING
inline constexpr ConstrainedObject::InfoType Octets1to4 = {
    {&OCTET_STRING::create, 4}, Bounded, 1, 4};
inline constexpr ConstrainedObject::InfoType Octets1to4Ext = {
    {&OCTET_STRING::create, 4}, Extendable, 1, 4};
inline constexpr ConstrainedObject::InfoType Bits3to9 = {{&BIT_STRING::create, 3}, Bounded, 3, 9};
inline constexpr ConstrainedObject::InfoType Bits3to9Ext = {
    {&BIT_STRING::create, 3}, Extendable, 3, 9};

// Character strings: digits only; IA5 of SIZE (1..4) with and without extension marker; a
// record whose table is not filled in yet.
inline constexpr unsigned char digitCodes[] = "0123456789";
inline constexpr AbstractString::InfoType Digits = {
    {{&AbstractString::create, 22}, Unconstrained, 0, 0xFFFFFFFFu}, digitCodes, 10, 7, 7, 8};
inline constexpr AbstractString::InfoType Ia5Size1to4 = {
    {{&AbstractString::create, 22}, Bounded, 1, 4}, IA5StringSet, 128, 7, 7, 8};
inline constexpr AbstractString::InfoType Ia5Size1to4Ext = {
    {{&AbstractString::create, 22}, Extendable, 1, 4}, IA5StringSet, 128, 7, 7, 8};
inline constexpr AbstractString::InfoType TableMissing = {
    {{&AbstractString::create, 22}, Bounded, 1, 64}, nullptr, 128, 7, 7, 8};

// BMPString (FROM ("A".."Z") SIZE (1..3))
inline constexpr BMPString::InfoType Capitals = {
    {{&BMPString::create, 30}, Bounded, 1, 3}, 'A', 'Z', 5, 8};

// SEQUENCE OF INTEGER (0..7), unconstrained and of SIZE (1..2, ...)
inline constexpr SEQUENCE_OF_Base::InfoType SmallList = {
    {{&SEQUENCE_OF_Base::create, 16}, Unconstrained, 0, 0xFFFFFFFFu}, &records::Int0to7};
inline constexpr SEQUENCE_OF_Base::InfoType SmallListExt = {
    {{&SEQUENCE_OF_Base::create, 16}, Extendable, 1, 2}, &records::Int0to7};

// SetCommand ::= SEQUENCE { value INTEGER (0..7) }
// CommandMessage ::= SEQUENCE { commands SEQUENCE OF SetCommand }
inline constexpr const void* setCommandInfos[] = {&records::Int0to7};
inline constexpr int setCommandIds[] = {-1};
inline constexpr const char* setCommandNames[] = {"value"};
inline constexpr SEQUENCE::InfoType SetCommand = {
    {&SEQUENCE::create, 16}, false, setCommandInfos, setCommandIds, 1, 0, 0,
    nullptr, nullptr, setCommandNames};
inline constexpr SEQUENCE_OF_Base::InfoType SetCommands = {
    {{&SEQUENCE_OF_Base::create, 16}, Unconstrained, 0, 0xFFFFFFFFu}, &SetCommand};
inline constexpr const void* commandMessageInfos[] = {&SetCommands};
inline constexpr int commandMessageIds[] = {-1};
inline constexpr const char* commandMessageNames[] = {"commands"};
inline constexpr SEQUENCE::InfoType CommandMessage = {
    {&SEQUENCE::create, 16}, false, commandMessageInfos, commandMessageIds, 1, 0, 0,
    nullptr, nullptr, commandMessageNames};

// Extended ::= SEQUENCE { a INTEGER (0..7), ..., x INTEGER (0..7) }
inline constexpr const void* extendedInfos[] = {&records::Int0to7, &records::Int0to7};
inline constexpr int extendedIds[] = {-1, 0};
inline constexpr const char* extendedNames[] = {"a", "x"};
inline constexpr SEQUENCE::InfoType Extended = {
    {&SEQUENCE::create, 16}, true, extendedInfos, extendedIds, 1, 1, 0,
    nullptr, nullptr, extendedNames};

// Wrapper ::= SEQUENCE { code TonecCode }
inline constexpr const void* wrapperInfos[] = {&records::TonecCode};
inline constexpr int wrapperIds[] = {-1};
inline constexpr const char* wrapperNames[] = {"code"};
inline constexpr SEQUENCE::InfoType Wrapper = {
    {&SEQUENCE::create, 16}, false, wrapperInfos, wrapperIds, 1, 0, 0,
    nullptr, nullptr, wrapperNames};

// A SEQUENCE whose mandatory field cannot be made (its record has no createFn yet).
inline constexpr AbstractData::InfoType Unmakeable = {nullptr, 2};
inline constexpr const void* brokenInfos[] = {&Unmakeable};
inline constexpr int brokenIds[] = {-1};
inline constexpr const char* brokenNames[] = {"a"};
inline constexpr SEQUENCE::InfoType Broken = {
    {&SEQUENCE::create, 16}, false, brokenInfos, brokenIds, 1, 0, 0,
    nullptr, nullptr, brokenNames};

}  // namespace checker_records
