// The two root types the round-trip properties are checked on: the controller link's
// LGCP::Message and the agent link's MON::Message.
#pragma once

#include "messages/LGCP.h"
#include "messages/MON.h"

#include <string>

namespace roundtriproots {

// Names a root type for a generic check: `typename decltype(root)::Type`.
template <class T>
struct Root {
  using Type = T;
};

// `check` on each root type in turn; empty when it holds for both, else the first failure after
// the type's name.
template <class Check>
std::string eachRoot(Check&& check) {
  std::string failure = check(Root<LGCP::Message>());
  if (!failure.empty()) return "LGCP::Message: " + failure;
  failure = check(Root<MON::Message>());
  if (!failure.empty()) return "MON::Message: " + failure;
  return std::string();
}

}  // namespace roundtriproots
