/*
 * Reads INI text into four levels of owned, doubly linked lists: the File holds Sections by name,
 * each Section holds one SubSection per header line, each SubSection holds Keys by name, and each
 * Key holds one SubKey per occurrence. Open reads the whole file into memory, and IntOpenStream
 * feeds it byte by byte to a Parser. The Parser adds headers through File::NewSubSection and key
 * lines through the SubSection of the last complete header. Lookups by operator[] go through a
 * name map kept beside each list. Freeing a level's list runs each node's destructor, which frees
 * the list below it.
 */
#include "infra/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <sstream>

namespace IniFile {

// Every level keeps its children in a doubly linked list given by first and last pointers.
struct Private::List {
    template <class T>
    static void append(T*& first, T*& last, T* node);
    template <class T>
    static void freeAll(T*& first, T*& last);
};

// Appends a node at the end of a doubly linked list given by its first and last pointers.
template <class T>
void Private::List::append(T*& first, T*& last, T* node) {
    node->mPrev = last;
    node->mNext = nullptr;
    // An empty list has no last node, so the new node also becomes its first.
    if (last != nullptr) last->mNext = node;
    else first = node;
    last = node;
}

// Frees every node of a list one by one (a long list must not recurse through its nodes).
template <class T>
void Private::List::freeAll(T*& first, T*& last) {
    while (first != nullptr) {
        T* next = first->mNext;
        delete first;
        first = next;
    }
    last = nullptr;
}

namespace {

using Private::List;

// The character-by-character syntax of the file. Anything that does not fit is skipped;
// the parser never reports an error.
class Parser {
public:
    explicit Parser(File& file) : mFile(file) {}

    // Drops every CR, so CRLF lines parse the same as LF lines.
    void feed(unsigned char c);
    void finish();

private:
    enum State {
        beforeSection = 0,  // before any section, or after a broken header
        sectionName = 1,
        headerRest = 2,
        lineStart = 3,
        keyName = 4,
        afterEquals = 5,
        value = 6,
    };

    void handle(unsigned char c);
    void addKey();
    // Blanks inside a key or value are only counted, and written once a non-blank follows, so
    // trailing blanks vanish: "a  b  " keeps "a  b".
    void appendHeldBlanks(std::string& text) {
        text.append(mHeldBlanks, ' ');
        mHeldBlanks = 0;
    }

    File& mFile;
    State mState = beforeSection;
    // The line of the byte being handled, from 1; a key gets the line its newline ends, and a
    // section gets the line of its ']'.
    int mLine = 1;
    std::string mSectionName;
    std::string mKeyName;
    std::string mValue;
    std::size_t mHeldBlanks = 0;
    // Null until the first complete header; the states that add keys are reachable only after one,
    // so addKey never sees null.
    SubSection* mCurrent = nullptr;
    // Set by a comment: bytes are dropped up to the next newline, which is still handled so the
    // state sees the line end.
    bool mSkip = false;
};

constexpr unsigned char cr = 13;
constexpr unsigned char nl = 10;
constexpr unsigned char blank = ' ';
constexpr unsigned char tab = '\t';

void Parser::feed(unsigned char c) {
    if (c == cr) return;
    // For example, "k = # note" followed by a newline: the newline reaches afterEquals and adds k
    // with an empty value.
    if (mSkip) {
        if (c != nl) return;
        mSkip = false;
    }
    handle(c);
    // Saturates instead of overflowing on an absurdly long file.
    if (c == nl && mLine < INT_MAX) ++mLine;
}

void Parser::handle(unsigned char c) {
    switch (mState) {
    case beforeSection:
        if (c == '#') {
            mSkip = true;
        } else if (c == '[') {
            mSectionName.clear();
            mState = sectionName;
        }
        break;
    case sectionName:
        // A header without its ']' is dropped, and in beforeSection the key lines after it are
        // ignored until the next '['.
        if (c == nl) {
            mState = beforeSection;
        } else if (c == ']') {
            // The name is taken verbatim, blanks included: "[ a ]" names the section " a ". A
            // repeated name adds another subsection to the same Section.
            mCurrent = mFile.NewSubSection(mSectionName, mLine);
            mState = headerRest;
        } else {
            mSectionName.push_back(static_cast<char>(c));
        }
        break;
    case headerRest:
        // Anything after ']' on the header line is ignored.
        if (c == nl) mState = lineStart;
        else if (c == '#') mSkip = true;
        break;
    case lineStart:
        if (c == blank || c == tab || c == nl) {
            // nothing before the first character of a line matters
        } else if (c == '#') {
            mSkip = true;
        } else if (c == '[') {
            mSectionName.clear();
            mState = sectionName;
        } else {
            mKeyName.assign(1, static_cast<char>(c));
            mHeldBlanks = 0;
            mState = keyName;
        }
        break;
    case keyName:
        if (c == blank) {
            ++mHeldBlanks;
        } else if (c == '=') {
            mValue.clear();
            mState = afterEquals;
        } else if (c == nl) {
            mKeyName.clear();
            mHeldBlanks = 0;
            mState = lineStart;
        } else {
            appendHeldBlanks(mKeyName);
            mKeyName.push_back(static_cast<char>(c));
        }
        break;
    case afterEquals:
        if (c == blank) {
            // blanks before the value are not part of it
        } else if (c == '#') {
            mSkip = true;
        } else if (c == nl) {
            addKey();
            mState = lineStart;
        } else {
            mValue.assign(1, static_cast<char>(c));
            mHeldBlanks = 0;
            mState = value;
        }
        break;
    case value:
        if (c == blank) {
            ++mHeldBlanks;
        } else if (c == '#' && mHeldBlanks > 0) {
            mHeldBlanks = 0;
            mSkip = true;
        } else if (c == nl) {
            addKey();
            mState = lineStart;
        } else {
            appendHeldBlanks(mValue);
            mValue.push_back(static_cast<char>(c));
        }
        break;
    }
}

void Parser::addKey() {
    mCurrent->NewSubKey(mKeyName, mValue, mLine);
    mKeyName.clear();
    mHeldBlanks = 0;
}

void Parser::finish() {
    // A key line cut short by the end of input still counts once it has its "=".
    if (mState == afterEquals || mState == value) addKey();
}

}  // namespace

// ---- SubKey

bool SubKey::GetBool(bool byDefault) const {
    // The match is exact and case-sensitive: "Yes" gives the default.
    if (mValue == "true" || mValue == "yes" || mValue == "1" || mValue == "on") return true;
    if (mValue == "false" || mValue == "no" || mValue == "0" || mValue == "off") return false;
    return byDefault;
}

int SubKey::GetInt(int byDefault) const {
    // A leading decimal number, as "%d" reads it; one that does not fit an int is refused.
    char const* text = mValue.c_str();
    char* end = nullptr;
    errno = 0;
    long const number = std::strtol(text, &end, 10);
    // For example, "12abc" gives 12, "abc" gives the default, and "99999999999" gives the default
    // because it does not fit an int.
    if (end == text || errno == ERANGE || number < INT_MIN || number > INT_MAX) return byDefault;
    return static_cast<int>(number);
}

float SubKey::GetFloat(float byDefault) const {
    char const* text = mValue.c_str();
    char* end = nullptr;
    // Takes the leading number, so "2.5kg" gives 2.5.
    float const number = std::strtof(text, &end);
    return end == text ? byDefault : number;
}

// Writes words that GetBool reads back.
void SubKey::SetBool(bool value) { mValue = value ? "yes" : "no"; }

void SubKey::SetInt(int value) {
    std::ostringstream text;
    text << value;
    mValue = text.str();
}

void SubKey::SetFloat(float value) {
    std::ostringstream text;
    // The stream's default precision keeps six significant digits: 3.14159265 becomes "3.14159".
    text << value;
    mValue = text.str();
}

void SubKey::Dump(std::ostream& out) const {
    out << "dumping IniFile::SubKey" << std::endl;
    out << "mValue=\"" << mValue << "\"" << std::endl;
    out << "mLineNo=" << mLineNo << std::endl;
}

// ---- Key

Key::~Key() { CleanSubKeys(); }

SubKey* Key::NewSubKey(std::string const& value, int line) {
    SubKey* subKey = new SubKey(value, line);
    List::append(mFirst, mLast, subKey);
    ++mSubKeyCount;
    return subKey;
}

void Key::CleanSubKeys() {
    List::freeAll(mFirst, mLast);
    mSubKeyCount = 0;
}

void Key::CheckEmpty() {
    // Makes GetFirstSubKey, GetLastSubKey and GetStr work on a key with no occurrences: GetStr
    // then returns "" and leaves a made-up occurrence behind.
    if (mFirst == nullptr) NewSubKey(std::string(), -1);
}

SubKey& Key::GetFirstSubKey() {
    CheckEmpty();
    return *mFirst;
}

SubKey& Key::GetLastSubKey() {
    CheckEmpty();
    return *mLast;
}

std::string const& Key::GetStr() { return GetFirstSubKey().GetStr(); }

void Key::Dump(std::ostream& out) const {
    out << "dumping IniFile::Key" << std::endl;
    out << "mName=\"" << mName << "\"" << std::endl;
    out << "mSubKeyCount=" << mSubKeyCount << std::endl;
    for (SubKey const* subKey = mFirst; subKey != nullptr; subKey = subKey->mNext) subKey->Dump(out);
}

// ---- SubSection

SubSection::~SubSection() { CleanKeys(); }

Key& SubSection::operator[](std::string const& name) {
    auto const found = mIndex.find(name);
    if (found != mIndex.end()) return *found->second;
    return *NewKey(name);
}

Key* SubSection::NewKey(std::string const& name) {
    Key* key = new Key(name);
    List::append(mFirst, mLast, key);
    ++mKeyCount;
    // emplace keeps an existing entry, so a second NewKey with the same name adds another Key to
    // the list while the index still finds the first.
    mIndex.emplace(name, key);
    return key;
}

SubKey* SubSection::NewSubKey(std::string const& name, std::string const& value, int line) {
    return (*this)[name].NewSubKey(value, line);
}

void SubSection::CleanKeys() {
    List::freeAll(mFirst, mLast);
    mKeyCount = 0;
    mIndex.clear();
}

void SubSection::Dump(std::ostream& out) const {
    out << "dumping IniFile::SubSection" << std::endl;
    out << "mLineNo=\"" << mLineNo << "\"" << std::endl;
    out << "mKeyCount=" << mKeyCount << std::endl;
    for (Key const* key = mFirst; key != nullptr; key = key->mNext) key->Dump(out);
}

// ---- Section

Section::~Section() { CleanSubSections(); }

SubSection* Section::NewSubSection(int line) {
    SubSection* subSection = new SubSection(line);
    List::append(mFirst, mLast, subSection);
    ++mSubSectionCount;
    return subSection;
}

void Section::CleanSubSections() {
    List::freeAll(mFirst, mLast);
    mSubSectionCount = 0;
}

void Section::CheckEmpty() {
    // Gives a section with no header line one subsection to hold keys.
    if (mFirst == nullptr) NewSubSection(-1);
}

void Section::Dump(std::ostream& out) const {
    out << "dumping IniFile::Section" << std::endl;
    out << "mName=\"" << mName << "\"" << std::endl;
    out << "mSubSectionCount=" << mSubSectionCount << std::endl;
    for (SubSection const* sub = mFirst; sub != nullptr; sub = sub->mNext) sub->Dump(out);
}

// ---- File

bool File::Open(std::string const& name) {
    Close();
    mFileName = name;
    mOpenError = 0;
    // O_CLOEXEC keeps the descriptor from passing to programs started by exec.
    int const fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        mOpenError = errno;
        return false;
    }
    // A directory opens for reading, but holds no text: it is no file to read.
    struct stat st;
    // When fstat fails, reading still goes ahead.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        mOpenError = EISDIR;
        return false;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t const n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR) continue;
        // A read error ends the text just like the end of the file.
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Goes through the same parse as operator>>.
    std::istringstream in(text);
    IntOpenStream(in);
    // True once the file was read, even when it was empty or nothing in it parsed.
    return mOpened;
}

void File::Close() {
    // Sections added by operator[] belong to the model even when no parse ever ran.
    List::freeAll(mFirst, mLast);
    mIndex.clear();
    mSectionCount = 0;
    mOpened = false;
}

Section& File::operator[](std::string const& name) {
    auto const found = mIndex.find(name);
    if (found != mIndex.end()) return *found->second;
    return *NewSection(name);
}

Section* File::NewSection(std::string const& name) {
    Section* section = new Section(name);
    List::append(mFirst, mLast, section);
    ++mSectionCount;
    mIndex.emplace(name, section);
    return section;
}

SubSection* File::NewSubSection(std::string const& name, int line) {
    return (*this)[name].NewSubSection(line);
}

void File::Dump(std::ostream& out) const {
    out << "dumping IniFile::File" << std::endl;
    out << "mFileName=\"" << mFileName << "\"" << std::endl;
    out << std::endl;
    out << "mSectionCount=" << mSectionCount << std::endl;
    for (Section const* section = mFirst; section != nullptr; section = section->mNext) section->Dump(out);
}

void File::IntOpenStream(std::istream& in) {
    // Set before parsing, so any stream read counts as opened, even one that yields no bytes.
    mOpened = true;
    Parser parser(*this);
    char buffer[4096];
    // A read error ends the parse just like the end of the input.
    for (;;) {
        in.read(buffer, sizeof buffer);
        std::streamsize const got = in.gcount();
        // A short last chunk sets eof and fail, but gcount still reports it; the next read
        // extracts nothing, gcount is 0, and the loop ends after every byte has been fed.
        if (got <= 0) break;
        for (std::streamsize i = 0; i < got; ++i) parser.feed(static_cast<unsigned char>(buffer[i]));
    }
    parser.finish();
}

std::istream& operator>>(std::istream& in, File& file) {
    // Drops the old model first, so the stream replaces it rather than adding to it; the open
    // error from an earlier Open stays.
    file.Close();
    file.mFileName.clear();
    file.IntOpenStream(in);
    return in;
}

}  // namespace IniFile
