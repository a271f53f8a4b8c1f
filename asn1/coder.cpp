// The coder environment: which coder each encoding rule runs.
#include "asn1/coder.h"

#include "asn1/per.h"
#include "asn1/printer.h"

#include <sstream>

namespace ASN1 {

bool CoderEnv::encodePEROctets(const AbstractData& value, std::vector<char>& octets) {
  PEREncoder encoder(octets, true);
  return value.accept(encoder);
}

// This runtime carries no BER coder: the rule encodes and decodes nothing.
bool CoderEnv::encodeBEROctets(const AbstractData&, std::vector<char>&) { return false; }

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
    case ber:  // no BER coder in this runtime
    case avn:  // no value-notation reader in this runtime
      return false;
  }
  return false;
}

}  // namespace ASN1
