// The coder environment: which coder each encoding rule runs.
#include "asn1/coder.h"

#include "asn1/avn_parser.h"
#include "asn1/ber.h"
#include "asn1/per.h"
#include "asn1/printer.h"

#include <sstream>

namespace ASN1 {

namespace detail {

namespace {

// A buffer that grew for an unusually long message is not kept beyond its encode.
constexpr std::size_t KeptScratchCapacity = 4096;

thread_local std::vector<char> threadScratch;
thread_local bool threadScratchLeased = false;

}  // namespace

ScratchOctets::ScratchOctets() : buffer(&own), leased(!threadScratchLeased) {
  if (leased) {
    threadScratchLeased = true;
    buffer = &threadScratch;
  }
}

ScratchOctets::~ScratchOctets() {
  if (!leased) return;
  if (buffer->capacity() > KeptScratchCapacity) std::vector<char>().swap(*buffer);
  threadScratchLeased = false;
}

}  // namespace detail

bool CoderEnv::encodePEROctets(const AbstractData& value, std::vector<char>& octets) {
  PEREncoder encoder(octets, true);
  return value.accept(encoder);
}

bool CoderEnv::encodeBEROctets(const AbstractData& value, std::vector<char>& octets) {
  BEREncoder encoder(octets);
  return value.accept(encoder);
}

bool CoderEnv::encodeAVNText(const AbstractData& value, std::string& text) {
  std::ostringstream os;
  AVNEncoder encoder(os);
  if (!value.accept(encoder)) return false;
  text = os.str();
  return true;
}

bool CoderEnv::decode(const char* begin, const char* end, AbstractData& value, bool flag) {
  switch (encodingRule) {
    case per: {
      PERDecoder decoder(begin, end, flag ? nullptr : this, true);
      return value.accept(decoder);
    }
    case ber: {
      BERDecoder decoder(begin, end, flag ? nullptr : this);
      return value.accept(decoder);
    }
    case avn: {
      // The text reader never gets the environment: it has no open types to hand it to.
      std::istringstream text(begin && end > begin ? std::string(begin, end) : std::string());
      AVNDecoder decoder(text, nullptr);
      return value.accept(decoder);
    }
  }
  return false;
}

}  // namespace ASN1
