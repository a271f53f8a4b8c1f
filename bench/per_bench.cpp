// Cost of coding one message in aligned PER through the coder environment, as the links do it:
// a small control message, a large one (a list of 100 entries with strings, octets and
// choices) and typical controller commands (2000 random LGCP::Message commands, the same ones
// on every run, taken in turn). Reports messages per second (items_per_second), octets per
// second and heap allocations per message (allocs_per_msg), counted by the replaced global
// operator new below. Value objects recycled by the runtime's value pool are not counted:
// only what reaches the heap is.

#include "asn1/coder.h"
#include "asn1/kinds.h"
#include "asn1/strings.h"
#include "bench/codec_tools.h"
#include "messages/LGCP.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

std::size_t allocations = 0;

}  // namespace

// Not inlined: the compiler would otherwise pair malloc() and free() with the operators that
// call them and warn about mismatched allocation functions.
[[gnu::noinline]] void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size) { return ::operator new(size); }
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace ASN1;

// Message ::= SEQUENCE { seq INTEGER OPTIONAL, slot INTEGER (0..1023) OPTIONAL, pdu PDU }
// PDU ::= CHOICE { command INTEGER, response BOOLEAN, signal NULL }
constexpr ConstrainedObject::InfoType Slot = {{&INTEGER::create, 2}, Bounded, 0, 1023};
constexpr const void* pduInfos[] = {&INTEGER::theInfo, &BOOLEAN::theInfo, &Null::theInfo};
constexpr const char* pduNames[] = {"command", "response", "signal"};
constexpr CHOICE::InfoType PDU = {{&CHOICE::create, 0}, false, pduInfos, 3, 3, nullptr, pduNames};
constexpr const void* messageInfos[] = {&INTEGER::theInfo, &Slot, &PDU};
constexpr int messageIds[] = {0, 1, -1};
constexpr const char* messageNames[] = {"seq", "slot", "pdu"};
constexpr SEQUENCE::InfoType Message = {
    {&SEQUENCE::create, 16}, false, messageInfos, messageIds, 3, 0, 2,
    nullptr, nullptr, messageNames};

// Entry ::= SEQUENCE { name IA5String (SIZE (1..64)), data OCTET STRING, level INTEGER
//   (0..1023), mode ENUMERATED { idle, active=4, ... }, tone Tone OPTIONAL, ...,
//   flag BOOLEAN }
// Tone ::= CHOICE { none NULL, frequency INTEGER (0..4095), ..., dtmf IA5String }
// Table ::= SEQUENCE OF Entry
constexpr AbstractString::InfoType Name = {
    {{&AbstractString::create, 22}, Bounded, 1, 64}, IA5StringSet, 128, 7, 7, 8};
constexpr ConstrainedObject::InfoType Frequency = {{&INTEGER::create, 2}, Bounded, 0, 4095};
constexpr const char* modeNames[] = {"idle", "active=4"};
constexpr ENUMERATED::InfoType Mode = {{&ENUMERATED::create, 10}, true, 4, modeNames, 2};
constexpr const void* toneInfos[] = {&Null::theInfo, &Frequency, &IA5String::theInfo};
constexpr const char* toneNames[] = {"none", "frequency", "dtmf"};
constexpr CHOICE::InfoType Tone = {{&CHOICE::create, 0}, true, toneInfos, 2, 3, nullptr, toneNames};
constexpr const void* entryInfos[] = {&Name, &OCTET_STRING::theInfo, &Slot, &Mode, &Tone,
                                      &BOOLEAN::theInfo};
constexpr int entryIds[] = {-1, -1, -1, -1, 0, 0};
constexpr const char* entryNames[] = {"name", "data", "level", "mode", "tone", "flag"};
constexpr SEQUENCE::InfoType Entry = {
    {&SEQUENCE::create, 16}, true, entryInfos, entryIds, 5, 1, 1, nullptr, nullptr, entryNames};
constexpr SEQUENCE_OF_Base::InfoType Table = {
    {{&SEQUENCE_OF_Base::create, 16}, Unconstrained, 0, 0xFFFFFFFFu}, &Entry};

using Value = std::unique_ptr<AbstractData>;

Value smallMessage() {
  Value value(AbstractData::create(&Message));
  SEQUENCE& s = static_cast<SEQUENCE&>(*value);
  static_cast<INTEGER&>(*s.includeOptionalField(0, 0)).setValue(4711);
  static_cast<INTEGER&>(*s.includeOptionalField(1, 1)).setValue(17);
  CHOICE& pdu = static_cast<CHOICE&>(*s.getField(2));
  pdu.select(0);
  static_cast<INTEGER&>(*pdu.getSelection()).setValue(3);
  return value;
}

Value largeMessage() {
  Value value(AbstractData::create(&Table));
  SEQUENCE_OF_Base& table = static_cast<SEQUENCE_OF_Base&>(*value);
  table.resize(100);
  int i = 0;
  for (auto& element : table) {
    SEQUENCE& entry = static_cast<SEQUENCE&>(*element);
    static_cast<AbstractString&>(*entry.getField(0)).assign("entry-" + std::to_string(i));
    static_cast<OCTET_STRING&>(*entry.getField(1)) = std::vector<char>(32, static_cast<char>(i));
    static_cast<INTEGER&>(*entry.getField(2)).setValue(i * 10);
    static_cast<ENUMERATED&>(*entry.getField(3)).setFromInt(i % 2 ? 4 : 0);
    if (i % 3 != 0) {
      CHOICE& tone = static_cast<CHOICE&>(*entry.includeOptionalField(0, 4));
      tone.select(i % 3);
      if (i % 3 == 1) static_cast<INTEGER&>(*tone.getSelection()).setValue(440 + i);
      if (i % 3 == 2) static_cast<AbstractString&>(*tone.getSelection()).assign("123#");
    }
    if (i % 4 == 0) static_cast<BOOLEAN&>(*entry.includeOptionalField(1, 5)) = true;
    ++i;
  }
  return value;
}

std::vector<char> encoded(const AbstractData& value) {
  CoderEnv env;
  env.set_encodingRule(CoderEnv::per);
  std::vector<char> payload;
  ASN1::encode(value, &env, std::back_inserter(payload));
  return payload;
}

void report(benchmark::State& state, std::size_t allocated, std::size_t octets) {
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * octets));
  state.counters["allocs_per_msg"] =
      benchmark::Counter(static_cast<double>(allocated), benchmark::Counter::kAvgIterations);
  state.counters["octets"] = static_cast<double>(octets);
}

// Sending: a stack environment, a payload vector with 200 octets reserved, one encode.
void encode(benchmark::State& state, Value (*make)()) {
  const Value value = make();
  const std::size_t octets = encoded(*value).size();
  const std::size_t before = allocations;
  for (auto _ : state) {
    CoderEnv env;
    env.set_encodingRule(CoderEnv::per);
    std::vector<char> payload;
    payload.reserve(200);
    const bool ok = ASN1::encode(*value, &env, std::back_inserter(payload));
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(payload.data());
  }
  report(state, allocations - before, octets);
}

// Receiving: a stack environment and a fresh PDU value per payload, one decode.
void decode(benchmark::State& state, Value (*make)()) {
  const Value value = make();
  const std::vector<char> payload = encoded(*value);
  const void* info = value->info();
  {
    CoderEnv env;
    Value check(AbstractData::create(info));
    if (payload.empty() ||
        !ASN1::decode(payload.data(), payload.data() + payload.size(), &env, *check, true) ||
        *check != *value) {
      state.SkipWithError("the message does not code");
      return;
    }
  }
  const std::size_t before = allocations;
  for (auto _ : state) {
    CoderEnv env;
    env.set_encodingRule(CoderEnv::per);
    Value message(AbstractData::create(info));
    const bool ok = ASN1::decode(payload.data(), payload.data() + payload.size(), &env,
                                 *message, true);
    benchmark::DoNotOptimize(ok);
  }
  report(state, allocations - before, payload.size());
}

// Typical controller commands: the file that lgcp_random_commands writes for 2000 commands of
// seed 1, made here in memory.
struct Commands {
  std::vector<std::vector<char>> payloads;
  std::vector<std::unique_ptr<LGCP::Message>> values;
  std::size_t octets = 0;
  std::string error;
};

const Commands& commands() {
  static const Commands made = [] {
    Commands c;
    codectools::RandomCommands random(1);
    for (int i = 0; i < 2000; ++i) {
      std::vector<char> octets;
      if (!random.next(octets, c.error)) return c;
      auto value = std::make_unique<LGCP::Message>();
      if (!codectools::decodeMessage(octets.data(), octets.data() + octets.size(), *value)) {
        c.error = "a command does not decode";
        return c;
      }
      c.octets += octets.size();
      c.payloads.push_back(std::move(octets));
      c.values.push_back(std::move(value));
    }
    return c;
  }();
  return made;
}

// The commands, or null when they cannot be made: the benchmark is then skipped with the reason.
const Commands* readyCommands(benchmark::State& state) {
  const Commands& c = commands();
  if (c.error.empty()) return &c;
  state.SkipWithError(c.error.c_str());
  return nullptr;
}

// As the controller server receives: a fresh message and coder environment per payload.
void decodeCommands(benchmark::State& state) {
  const Commands* ready = readyCommands(state);
  if (!ready) return;
  const Commands& c = *ready;
  std::size_t next = 0;
  const std::size_t before = allocations;
  for (auto _ : state) {
    const std::vector<char>& payload = c.payloads[next];
    if (++next == c.payloads.size()) next = 0;
    LGCP::Message message;
    const bool ok =
        codectools::decodeMessage(payload.data(), payload.data() + payload.size(), message);
    benchmark::DoNotOptimize(ok);
  }
  report(state, allocations - before, c.octets / c.payloads.size());
}

// As the controller server sends: a payload vector with 200 octets reserved, one encode.
void encodeCommands(benchmark::State& state) {
  const Commands* ready = readyCommands(state);
  if (!ready) return;
  const Commands& c = *ready;
  std::size_t next = 0;
  const std::size_t before = allocations;
  for (auto _ : state) {
    const LGCP::Message& message = *c.values[next];
    if (++next == c.values.size()) next = 0;
    std::vector<char> payload;
    payload.reserve(200);
    const bool ok = codectools::encodeMessage(message, payload);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(payload.data());
  }
  report(state, allocations - before, c.octets / c.values.size());
}

BENCHMARK_CAPTURE(encode, small, &smallMessage);
BENCHMARK_CAPTURE(decode, small, &smallMessage);
BENCHMARK_CAPTURE(encode, large, &largeMessage);
BENCHMARK_CAPTURE(decode, large, &largeMessage);
BENCHMARK(encodeCommands);
BENCHMARK(decodeCommands);

}  // namespace

BENCHMARK_MAIN();
