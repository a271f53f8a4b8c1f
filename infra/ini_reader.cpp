/*
 * Converts the text of registered configuration keys into their users' typed variables and reports
 * keys that are missing, malformed or repeated. Reader::parse reads the required keys first, then
 * the optional ones. For each key it gathers the key's occurrences in file order, and their count
 * decides the outcome. Exactly one occurrence goes through KeyValue::parse to the type's own
 * do_parse. The reference that Field::add returns is the flag that parse writes, so a caller can
 * tell afterwards which keys took a value.
 */
#include "infra/ini_reader.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace IniFile {

namespace Private {

bool KeyValue::parse(std::string const& text) {
    // A NUL inside the text would make c_str() stop early: "12\0x" would read as "12". Such text
    // is refused, and the flag is cleared along with it.
    mWasSet = text.find('\0') == std::string::npos && do_parse(text.c_str());
    return mWasSet;
}

bool parseWholeNumber(char const* text, long& number) {
    // strtol on an empty text leaves end at the terminator and yields 0, so without this check ""
    // would pass as zero.
    if (*text == '\0') return false;
    char* end = nullptr;
    // strtol sets errno only on error, so a stale ERANGE left by an earlier call would otherwise
    // fail a good number.
    errno = 0;
    long const value = std::strtol(text, &end, 0);
    // Base 0 takes "0x1F" as 31 and "017" as 15. Trailing text such as "12 " leaves end short of
    // the terminator and is refused; on any refusal number keeps its old value.
    if (*end != '\0' || errno == ERANGE) return false;
    number = value;
    return true;
}

bool TKeyValue<bool, false>::do_parse(char const* text) {
    // Matching is exact and case-sensitive: "True" or " yes" is refused.
    static char const* const yes[] = {"true", "yes", "enabled", "enable", "1"};
    static char const* const no[] = {"false", "no", "disabled", "disable", "0"};
    for (char const* word : yes) {
        if (std::strcmp(word, text) == 0) {
            *mTarget = true;
            return true;
        }
    }
    for (char const* word : no) {
        if (std::strcmp(word, text) == 0) {
            *mTarget = false;
            return true;
        }
    }
    return false;
}

bool TKeyValue<std::string, false>::do_parse(char const* text) {
    *mTarget = text;
    return true;
}

}  // namespace Private

bool& Reader::Field::add(std::unique_ptr<Private::KeyValue> key) {
    if (!key) throw std::invalid_argument("IniFile::Reader::Field::add: null key");
    mKeys.push_back(std::move(key));
    // The flag lives inside the owned key object, not in the vector, so the reference stays valid
    // when later adds grow mKeys.
    return mKeys.back()->wasSet();
}

namespace {

constexpr char q = '"';

// Occurrences of one key in file order.
std::vector<SubKey*> occurrences(SubSection& subsection, char const* name) {
    std::vector<SubKey*> found;
    Key& key = subsection[name];
    for (SubKey& subKey : key) found.push_back(&subKey);
    return found;
}

}  // namespace

bool Reader::parse(SubSection& subsection) {
    // The first required key that fails ends the read. Later required keys and every optional key
    // are then left unread, with their flags as they were.
    for (auto& key : mRequired.mKeys) {
        if (!readRequired(subsection, *key)) return false;
    }
    for (auto& key : mOptional.mKeys) readOptional(subsection, *key);
    return true;
}

bool Reader::readRequired(SubSection& subsection, Private::KeyValue& key) {
    std::vector<SubKey*> const found = occurrences(subsection, key.name());
    char const* const name = key.name();
    switch (found.size()) {
    case 0:
        mOut << mPrefix << "required key " << q << name << q << " not present, line " << subsection.GetLineNo()
             << std::endl;
        return false;
    case 1:
        if (key.parse(found[0]->GetStr())) return true;
        mOut << mPrefix << "required key " << q << name << q << " has invalid value=" << q << found[0]->GetStr()
             << q << "," << " line " << found[0]->GetLineNo() << std::endl;
        return false;
    case 2:
        mOut << mPrefix << "required key " << q << name << q << " is duplicated!" << std::endl;
        mOut << mPrefix << " first occurence at " << found[0]->GetLineNo() << " line." << std::endl;
        mOut << mPrefix << " second occurence at " << found[1]->GetLineNo() << " line." << std::endl;
        return false;
    default:
        mOut << mPrefix << "required key " << q << name << q << " specified more than once:";
        for (SubKey const* subKey : found) mOut << ' ' << subKey->GetLineNo();
        mOut << " lines" << std::endl;
        return false;
    }
}

void Reader::readOptional(SubSection& subsection, Private::KeyValue& key) {
    // The flag is cleared first, so an optional key that is absent or faulty in this read does not
    // keep the state of an earlier read.
    key.wasSet() = false;
    std::vector<SubKey*> const found = occurrences(subsection, key.name());
    char const* const name = key.name();
    switch (found.size()) {
    case 0:
        return;
    case 1:
        if (key.parse(found[0]->GetStr())) return;
        mOut << mPrefix << "optional key " << q << name << q << " has invalid value=" << q << found[0]->GetStr()
             << q << "," << " line " << found[0]->GetLineNo() << ". Key will be ignored." << std::endl;
        return;
    case 2:
        mOut << mPrefix << "optional key " << q << name << q << " is duplicated!" << std::endl;
        mOut << mPrefix << " first occurence at " << found[0]->GetLineNo() << " line." << std::endl;
        mOut << mPrefix << " second occurence at " << found[1]->GetLineNo() << " line. Both keys will be ignored."
             << std::endl;
        return;
    default:
        mOut << mPrefix << "optional key " << q << name << q << " specified more than once:";
        for (SubKey const* subKey : found) mOut << ' ' << subKey->GetLineNo();
        mOut << " lines." << " All keys will be ignored." << std::endl;
        return;
    }
}

}  // namespace IniFile
