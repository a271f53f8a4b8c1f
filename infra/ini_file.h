#ifndef INFRA_INI_FILE_H
#define INFRA_INI_FILE_H

// Parsed form of an INI configuration file. Every header line and every key line stays a separate
// entry with its line number; asking for an absent section or key adds an empty one instead of
// failing. Text that does not fit the syntax is skipped silently; nothing is ever written back.

#include <iosfwd>
#include <map>
#include <string>

namespace IniFile {

class File;
class Section;
class SubSection;
class Key;
class SubKey;

namespace Private {
struct List;  // the list operations shared by every level
}

// Walks one level of the model in order of first appearance; the null element is the end.
template <class T>
class GenericIterator {
public:
    GenericIterator() = default;
    explicit GenericIterator(T* element) : mCurrent(element) {}

    GenericIterator& operator++() {
        if (mCurrent != nullptr) mCurrent = mCurrent->mNext;
        return *this;
    }
    GenericIterator operator++(int) {
        GenericIterator old = *this;
        ++*this;
        return old;
    }
    bool operator!=(GenericIterator const& other) const { return mCurrent != other.mCurrent; }
    bool operator==(GenericIterator const& other) const { return mCurrent == other.mCurrent; }
    T& operator*() const { return *mCurrent; }
    T* operator->() const { return mCurrent; }

private:
    T* mCurrent = nullptr;
};

// One occurrence of a key: its value text and the line it stands on (-1 when made up by CheckEmpty).
class SubKey {
public:
    SubKey(SubKey const&) = delete;
    SubKey& operator=(SubKey const&) = delete;

    std::string const& GetStr() const { return mValue; }
    int GetLineNo() const { return mLineNo; }

    bool GetBool(bool byDefault) const;
    int GetInt(int byDefault) const;
    float GetFloat(float byDefault) const;
    void SetBool(bool value);
    void SetInt(int value);
    void SetFloat(float value);

    void Dump(std::ostream& out) const;

private:
    friend class Key;
    friend class GenericIterator<SubKey>;
    friend struct Private::List;
    SubKey(std::string const& value, int line) : mValue(value), mLineNo(line) {}

    std::string mValue;
    int mLineNo;
    SubKey* mNext = nullptr;
    SubKey* mPrev = nullptr;
};

// One key name within one subsection; owns its occurrences, in file order.
class Key {
public:
    using iterator = GenericIterator<SubKey>;

    Key(Key const&) = delete;
    Key& operator=(Key const&) = delete;
    ~Key();

    std::string const& GetName() const { return mName; }
    int GetCount() const { return mSubKeyCount; }

    SubKey* NewSubKey(std::string const& value, int line);
    void CleanSubKeys();
    // Adds an occurrence with an empty value and line -1 when there is none.
    void CheckEmpty();
    SubKey& GetFirstSubKey();
    SubKey& GetLastSubKey();
    std::string const& GetStr();

    iterator begin() { return iterator(mFirst); }
    iterator end() { return iterator(); }
    void Dump(std::ostream& out) const;

private:
    friend class SubSection;
    friend class GenericIterator<Key>;
    friend struct Private::List;
    explicit Key(std::string const& name) : mName(name) {}

    std::string mName;
    int mSubKeyCount = 0;
    SubKey* mFirst = nullptr;
    SubKey* mLast = nullptr;
    Key* mNext = nullptr;
    Key* mPrev = nullptr;
};

// One header line of a section; owns its keys in order of first appearance, indexed by name.
class SubSection {
public:
    using iterator = GenericIterator<Key>;

    SubSection(SubSection const&) = delete;
    SubSection& operator=(SubSection const&) = delete;
    ~SubSection();

    int GetLineNo() const { return mLineNo; }

    // The key of that name; an absent one is added with no occurrences.
    Key& operator[](std::string const& name);
    Key* NewKey(std::string const& name);
    SubKey* NewSubKey(std::string const& name, std::string const& value, int line);
    void CleanKeys();

    iterator begin() { return iterator(mFirst); }
    iterator end() { return iterator(); }
    void Dump(std::ostream& out) const;

private:
    friend class Section;
    friend class GenericIterator<SubSection>;
    friend struct Private::List;
    explicit SubSection(int line) : mLineNo(line) {}

    int mLineNo;
    int mKeyCount = 0;
    Key* mFirst = nullptr;
    Key* mLast = nullptr;
    SubSection* mNext = nullptr;
    SubSection* mPrev = nullptr;
    std::map<std::string, Key*> mIndex;
};

// One section name; owns one subsection per header line that names it, in file order.
class Section {
public:
    using iterator = GenericIterator<SubSection>;

    Section(Section const&) = delete;
    Section& operator=(Section const&) = delete;
    ~Section();

    std::string const& GetName() const { return mName; }

    SubSection* NewSubSection(int line);
    void CleanSubSections();
    // Adds a subsection with line -1 when there is none.
    void CheckEmpty();

    iterator begin() { return iterator(mFirst); }
    iterator end() { return iterator(); }
    void Dump(std::ostream& out) const;

private:
    friend class File;
    friend class GenericIterator<Section>;
    friend struct Private::List;
    explicit Section(std::string const& name) : mName(name) {}

    std::string mName;
    int mSubSectionCount = 0;
    SubSection* mFirst = nullptr;
    SubSection* mLast = nullptr;
    Section* mNext = nullptr;
    Section* mPrev = nullptr;
};

// The whole file: owns its sections in order of first appearance, indexed by name.
class File {
public:
    using iterator = GenericIterator<Section>;

    File() = default;
    explicit File(std::string const& name) { Open(name); }
    File(File const&) = delete;
    File& operator=(File const&) = delete;
    ~File() { Close(); }

    // Drops the current model, then reads and parses the file; false when it cannot be opened.
    bool Open(std::string const& name);
    // Why the last Open read no file: its errno (ENOENT when there is none, EISDIR for a
    // directory in its place); 0 after a file was read.
    int OpenError() const { return mOpenError; }
    // Frees every section and everything below it.
    void Close();
    File& Sync() { return *this; }

    // The section of that name; an absent one is added with no subsections.
    Section& operator[](std::string const& name);
    Section* NewSection(std::string const& name);
    SubSection* NewSubSection(std::string const& name, int line);

    iterator begin() { return iterator(mFirst); }
    iterator end() { return iterator(); }
    void Dump(std::ostream& out) const;

private:
    friend std::istream& operator>>(std::istream& in, File& file);
    void IntOpenStream(std::istream& in);

    std::string mFileName;
    bool mOpened = false;
    int mOpenError = 0;
    int mSectionCount = 0;
    Section* mFirst = nullptr;
    Section* mLast = nullptr;
    std::map<std::string, Section*> mIndex;
};

// Replaces the model by the parse of the stream; the file name becomes empty.
std::istream& operator>>(std::istream& in, File& file);

}  // namespace IniFile

#endif
