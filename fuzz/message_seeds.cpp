// Writes the seed corpora of the message fuzz targets, from the type tables alone:
//   messages_decode/  one aligned PER seed per alternative of the command, response and signal
//                     types of LGCP::Message and MON::Message, each value filled by walking the
//                     info records (every OPTIONAL component and extension addition present,
//                     numbers within their ranges, nested CHOICEs taking their alternatives in
//                     turn), named <module>.<pdu alternative>.<alternative>; and for every
//                     path of CHOICE alternatives below the LGCP command (create, ioctl,
//                     display and activate down to their innermost alternatives), one seed per
//                     extreme INT_MIN, -1, 0 and INT_MAX taken by every unconstrained INTEGER,
//                     named lgcp.command.<alternatives>.<extreme>, where the command has one;
//   avn_parse/        the printed text of every messages_decode seed (generated or hand-made;
//                     a name starting with "mon" is a MON::Message, any other an LGCP one);
//   ber_decode/       the BER encoding of every messages_decode seed.
// The output depends on the schema only, so running it again rewrites the same files.
//   usage: message_seeds <corpus folder>   (scripts/fuzz_seeds.sh passes fuzz/corpus)
#include "messages/LGCP.h"
#include "messages/MON.h"

#include "asn1/coder.h"
#include "asn1/printer.h"
#include "asn1/visitor.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using ASN1::AbstractData;

// Fills a value from its info records. CHOICEs named in `forced` take that alternative; the
// others take their alternatives in turn. Below `Deep` levels no OPTIONAL component, extension
// addition or list element is added and CHOICEs take their first alternative, so a recursive
// schema still ends.
class Filler : public ASN1::Visitor {
 public:
  explicit Filler(std::map<const void*, int> forced, std::optional<int> extreme = std::nullopt)
      : Visitor(nullptr), forced_(std::move(forced)), extreme_(extreme) {}

  // How many unconstrained INTEGERs took the extreme.
  unsigned extremesTaken() const { return extremesTaken_; }

  bool fill(AbstractData& value) {
    if (depth_ >= Limit) return false;
    ++depth_;
    const bool ok = value.accept(*this);
    --depth_;
    return ok;
  }

 protected:
  bool do_visit(ASN1::Null&) override { return true; }
  bool do_visit(ASN1::BOOLEAN& value) override {
    value = next() % 2 == 0;
    return true;
  }
  bool do_visit(ASN1::INTEGER& value) override {
    const long long lo = value.getLowerLimit();
    switch (value.getConstraintType()) {
      case ASN1::Bounded:
      case ASN1::Extendable: {
        // The upper limit is read signed when the lower one is negative.
        const long long hi = lo < 0 ? static_cast<long long>(static_cast<std::int32_t>(
                                          value.getUpperLimit()))
                                    : static_cast<long long>(value.getUpperLimit());
        const long long picks[] = {lo, hi, lo + (hi - lo) / 2};
        value.setValue(static_cast<int>(static_cast<std::uint32_t>(picks[next() % 3])));
        return true;
      }
      case ASN1::LowerBounded:
        value.setValue(static_cast<int>(lo + static_cast<long long>(next() % 2) * 1000));
        return true;
      case ASN1::Unconstrained:
        if (extreme_) {
          value.setValue(*extreme_);
          ++extremesTaken_;
          return true;
        }
        break;
    }
    static const int picks[] = {0, -1, 300, 70000, 7};
    value.setValue(picks[next() % (sizeof picks / sizeof picks[0])]);
    return true;
  }
  bool do_visit(ASN1::ENUMERATED& value) override {
    // Items whose value lies outside 0..maxValue cannot be sent; the others in turn.
    const ASN1::ENUMERATED::InfoType* record = value.info();
    std::vector<int> sendable;
    int itemValue = -1;
    for (unsigned i = 0; i < record->nameCount; ++i) {
      const std::string item = record->names[i];
      const std::size_t equals = item.find('=');
      itemValue = equals == std::string::npos ? itemValue + 1 : std::stoi(item.substr(equals + 1));
      if (itemValue >= 0 && itemValue <= record->maxValue) sendable.push_back(itemValue);
    }
    if (!sendable.empty()) value.setFromInt(sendable[next() % sendable.size()]);
    return true;
  }
  bool do_visit(ASN1::OBJECT_IDENTIFIER& value) override {
    for (unsigned arc : {1u, 3u, 6u, 1u, 4u, 1u, 20001u}) value.append(arc);
    return true;
  }
  bool do_visit(ASN1::OCTET_STRING& value) override {
    static const char octets[] = {'\0', '\x7f', '\xff', '\x10'};
    value.assign(size(value, 3), octets[next() % 4]);
    return true;
  }
  bool do_visit(ASN1::BIT_STRING& value) override {
    value.resize(size(value, 5));
    for (unsigned char& octet : value.getData()) octet = 0xA0;
    return true;
  }
  bool do_visit(ASN1::AbstractString& value) override {
    // Letters and digits where the alphabet has them; never a double quote, which the value
    // notation cannot carry.
    std::string alphabet;
    for (unsigned i = 0; i < value.getCharacterSetSize(); ++i) {
      const unsigned char c = value.getCharacterSet()[i];
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) alphabet += static_cast<char>(c);
    }
    if (alphabet.empty()) alphabet = " ";
    std::string text;
    const unsigned start = next();
    for (unsigned i = 0; i < size(value, 4); ++i) text += alphabet[(start + i) % alphabet.size()];
    value.assign(text);
    return true;
  }
  bool do_visit(ASN1::BMPString& value) override {
    const wchar_t text[] = L"seed";
    value.assign(text, size(value, 4));
    return true;
  }
  bool do_visit(ASN1::CHOICE& value) override {
    const ASN1::CHOICE::InfoType* record = value.info();
    if (record->knownSelectionCount == 0) return false;
    int index = 0;
    const auto forced = forced_.find(record);
    if (forced != forced_.end()) index = forced->second;
    else if (depth_ <= Deep) index = static_cast<int>(next() % record->knownSelectionCount);
    return value.select(index) && value.getSelection() != nullptr && fill(*value.getSelection());
  }
  bool do_visit(ASN1::SEQUENCE_OF_Base& value) override {
    value.resize(depth_ <= Deep ? size(value, depth_ <= 3 ? 2 : 1) : size(value, 0));
    for (auto& element : value) {
      if (!fill(*element)) return false;
    }
    return true;
  }
  bool do_visit(ASN1::OpenData&) override { return false; }
  bool do_revisit(ASN1::OpenData&) override { return false; }
  bool do_visit(ASN1::TypeConstrainedOpenData& value) override {
    return value.get_data() != nullptr && fill(*value.get_data());
  }
  bool do_visit(ASN1::GeneralizedTime& value) override {
    value.set("20240229235959.5Z");
    return true;
  }

  int preVisitExtensionRoots(ASN1::SEQUENCE&) override { return 3; }
  int visitExtensionRoot(ASN1::SEQUENCE& value, int index, int optionalId) override {
    return component(value, index, optionalId);
  }
  int visitKnownExtension(ASN1::SEQUENCE& value, int index, int optionalId) override {
    return component(value, index, optionalId);
  }

 private:
  static constexpr unsigned Deep = 10;
  static constexpr unsigned Limit = 48;

  unsigned next() { return counter_++; }

  // `wanted`, brought within the SIZE constraint of the value.
  static unsigned size(const ASN1::ConstrainedObject& value, unsigned wanted) {
    if (!value.constrained()) return wanted;
    const unsigned lo = static_cast<unsigned>(std::max(0, value.getLowerLimit()));
    return std::min(std::max(wanted, lo), std::max(lo, value.getUpperLimit()));
  }

  int component(ASN1::SEQUENCE& value, int index, int optionalId) {
    const unsigned slot = static_cast<unsigned>(index);
    AbstractData* field = value.getField(slot);
    if (optionalId >= 0) {
      if (depth_ > Deep) return 3;
      field = value.includeOptionalField(static_cast<unsigned>(optionalId), slot);
    }
    return field != nullptr && fill(*field) ? 3 : 0;
  }

  std::map<const void*, int> forced_;
  std::optional<int> extreme_;
  unsigned extremesTaken_ = 0;
  unsigned depth_ = 0;
  unsigned counter_ = 0;
};

bool encode(const AbstractData& value, ASN1::CoderEnv::EncodingRules rule, std::vector<char>& out) {
  ASN1::CoderEnv env;
  env.set_encodingRule(rule);
  out.clear();
  return ASN1::encode(value, &env, std::back_inserter(out));
}

bool decode(const std::vector<char>& octets, AbstractData& value) {
  ASN1::CoderEnv env;
  env.set_encodingRule(ASN1::CoderEnv::per);
  return ASN1::decode(octets.data(), octets.data() + octets.size(), &env, value, true);
}

bool writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) std::fprintf(stderr, "message_seeds: cannot write %s\n", path.c_str());
  return static_cast<bool>(file);
}

// Regular files of a folder, sorted; hidden ones left out.
std::vector<std::string> filesOf(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* listing = opendir(dir.c_str())) {
    while (const dirent* entry = readdir(listing)) {
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    }
    closedir(listing);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The seed `filler` makes, in aligned PER, as dir/name; false when it cannot be made.
template <class Message>
bool writeSeed(const std::string& dir, const std::string& name, Filler& filler) {
  Message value;
  std::vector<char> octets;
  Message back;
  const char* fault = nullptr;
  if (!filler.fill(value)) fault = "cannot be filled";
  else if (!encode(value, ASN1::CoderEnv::per, octets)) fault = "does not encode";
  else if (!decode(octets, back)) fault = "does not decode";
  else if (back != value) fault = "decodes to another value";
  if (fault) {
    std::fprintf(stderr, "message_seeds: %s %s in aligned PER:\n%s\n", name.c_str(), fault,
                 ASN1::asValueNotation(value).c_str());
    return false;
  }
  return writeFile(dir + "/" + name, std::string(octets.begin(), octets.end()));
}

// One seed per alternative of the command, response and signal CHOICEs below Message's PDU.
template <class Message>
bool writeAlternatives(const std::string& dir, const std::string& module,
                       const ASN1::CHOICE::InfoType* pdu) {
  bool ok = true;
  for (unsigned p = 0; p < pdu->knownSelectionCount; ++p) {
    const auto* kind = static_cast<const ASN1::CHOICE::InfoType*>(pdu->selectionInfos[p]);
    for (unsigned k = 0; k < kind->knownSelectionCount; ++k) {
      // Dots keep these names apart from the hand-made seeds' ones.
      const std::string name =
          module + "." + pdu->selectionNames[p] + "." + kind->selectionNames[k];
      Filler filler({{pdu, static_cast<int>(p)}, {kind, static_cast<int>(k)}});
      ok = writeSeed<Message>(dir, name, filler) && ok;
    }
  }
  return ok;
}

// A path of CHOICE alternatives: each CHOICE's record with the index taken, and the names.
struct ChoicePath {
  std::map<const void*, int> forced;
  std::string name;
};

// Every path of alternatives from the CHOICE record `info` down, through alternatives whose
// type is a CHOICE again, at most `levels` CHOICEs deep.
void choicePaths(const void* info, int levels, ChoicePath path, std::vector<ChoicePath>& out) {
  const std::unique_ptr<AbstractData> probe(AbstractData::create(info));
  if (levels == 0 || dynamic_cast<ASN1::CHOICE*>(probe.get()) == nullptr) {
    out.push_back(path);
    return;
  }
  const auto* choice = static_cast<const ASN1::CHOICE::InfoType*>(info);
  for (unsigned k = 0; k < choice->knownSelectionCount; ++k) {
    ChoicePath next = path;
    next.forced[info] = static_cast<int>(k);
    next.name += std::string(".") + choice->selectionNames[k];
    choicePaths(choice->selectionInfos[k], levels - 1, next, out);
  }
}

// The numbers the controller sends where the schema bounds none, at their extremes: one seed per
// path of alternatives below the command and per extreme, every unconstrained INTEGER of the
// value taking it. The message's own seq always does: a command without another such number
// gives none.
bool writeExtremes(const std::string& dir) {
  const ASN1::CHOICE::InfoType* pdu = &LGCP::PDU::theInfo;
  int command = -1;
  for (unsigned p = 0; p < pdu->knownSelectionCount; ++p) {
    if (std::string(pdu->selectionNames[p]) == "command") command = static_cast<int>(p);
  }
  if (command < 0) return false;
  std::vector<ChoicePath> paths;
  choicePaths(pdu->selectionInfos[command], 4,
              ChoicePath{{{pdu, command}}, std::string("lgcp.command")}, paths);
  const std::pair<int, const char*> extremes[] = {
      {INT_MIN, "int-min"}, {-1, "minus-one"}, {0, "zero"}, {INT_MAX, "int-max"}};
  bool ok = true;
  for (const ChoicePath& path : paths) {
    for (const auto& extreme : extremes) {
      Filler probe(path.forced, extreme.first);
      LGCP::Message value;
      if (!probe.fill(value) || probe.extremesTaken() < 2) continue;
      Filler filler(path.forced, extreme.first);
      ok = writeSeed<LGCP::Message>(dir, path.name + "." + extreme.second, filler) && ok;
    }
  }
  return ok;
}

// The printed text and the BER encoding of one messages seed.
template <class Message>
bool writeDerived(const std::string& root, const std::string& name,
                  const std::vector<char>& octets) {
  Message value;
  if (!decode(octets, value)) {
    std::fprintf(stderr, "message_seeds: %s does not decode; skipped\n", name.c_str());
    return true;
  }
  bool ok = true;
  const std::string text = ASN1::asValueNotation(value);
  if (text.empty()) {
    std::fprintf(stderr, "message_seeds: %s does not print\n", name.c_str());
    ok = false;
  } else {
    ok = writeFile(root + "/avn_parse/" + name, text) && ok;
  }
  std::vector<char> ber;
  if (encode(value, ASN1::CoderEnv::ber, ber))
    ok = writeFile(root + "/ber_decode/" + name, std::string(ber.begin(), ber.end())) && ok;
  else
    std::fprintf(stderr, "message_seeds: %s has no BER encoding; skipped\n", name.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: message_seeds <corpus folder>\n");
    return 2;
  }
  const std::string root = argv[1];
  const std::string messages = root + "/messages_decode";
  for (const char* derived : {"/avn_parse", "/ber_decode"}) {
    // Wholly derived: what is there is replaced.
    const std::string dir = root + derived;
    mkdir(dir.c_str(), 0777);
    for (const std::string& name : filesOf(dir)) std::remove((dir + "/" + name).c_str());
  }
  mkdir(messages.c_str(), 0777);

  bool ok = writeAlternatives<LGCP::Message>(messages, "lgcp", &LGCP::PDU::theInfo);
  ok = writeAlternatives<MON::Message>(messages, "mon", &MON::PDU::theInfo) && ok;
  ok = writeExtremes(messages) && ok;

  for (const std::string& name : filesOf(messages)) {
    std::ifstream file(messages + "/" + name, std::ios::binary);
    const std::vector<char> octets((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
    ok = (name.compare(0, 3, "mon") == 0 ? writeDerived<MON::Message>(root, name, octets)
                                          : writeDerived<LGCP::Message>(root, name, octets)) &&
         ok;
  }
  return ok ? 0 : 1;
}
