// Records of recursive types, the only way a schema lets input nest without bound: the
// decoders' depth limits are tested with them.
#pragma once

#include "asn1/kinds.h"

#include <cstddef>
#include <string>

namespace records {

using namespace ASN1;

// Nest ::= SEQUENCE OF Nest
extern const SEQUENCE_OF_Base::InfoType Nest;
inline constexpr SEQUENCE_OF_Base::InfoType Nest = {
    {{&SEQUENCE_OF_Base::create, 16}, Unconstrained, 0, 0xFFFFFFFFu}, &Nest};

// Loop ::= CHOICE { again Loop, leaf [1] NULL } with alternative 0 untagged: a tag that no
// alternative has is handed on to `again`, and from there to its `again`, without end.
extern const CHOICE::InfoType Loop;
inline constexpr const void* loopInfos[] = {&Loop, &Null::theInfo};
inline constexpr const char* loopNames[] = {"again", "leaf"};
inline constexpr std::uint32_t loopTags[] = {0, 0x800001u};
inline constexpr CHOICE::InfoType Loop = {
    {&CHOICE::create, 0}, false, loopInfos, 2, 2, loopTags, loopNames};

// The value notation of `levels` nested Nest lists: "{ { } }" for 2.
inline std::string nestedText(std::size_t levels) {
  return std::string(levels, '{') + std::string(levels, '}');
}

}  // namespace records
