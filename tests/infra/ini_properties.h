// The properties the configuration parser fuzz target checks, shared with the test that replays
// its findings. Any bytes parse (the parser never refuses text), and the model they give is
// well formed:
// - no name or value holds a line end or a carriage return; a section name holds no "]"; a key
//   name is not empty, starts with no blank, tab, "#" or "[", ends with no blank and holds "="
//   at most as its first character; a value starts and ends with no blank;
// - every header stands on the line it names ("[name]" is on that line), every key occurrence
//   on its line after the key's header and before the next header, with its name and then its
//   value on that line; the lines of a section's headers and of a key's occurrences ascend;
// - every key has an occurrence, and reading it back gives the first occurrence's value;
//   looking a section or a key up by name finds the very entry and adds nothing; the counts
//   the dump shows match the entries;
// - carriage returns change nothing: the text without them gives the same model.
#pragma once

#include "infra/ini_file.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace iniproperties {

inline void parse(std::string const& text, IniFile::File& file) {
    std::istringstream in(text);
    in >> file;
}

inline std::string dump(IniFile::File const& file) {
    std::ostringstream out;
    file.Dump(out);
    return out.str();
}

inline std::size_t countOf(std::string const& text, std::string const& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Empty when every property holds for the model of these bytes, else what went wrong.
inline std::string check(unsigned char const* data, std::size_t size) {
    std::string const text(reinterpret_cast<char const*>(data), size);
    std::string plain;
    std::copy_if(text.begin(), text.end(), std::back_inserter(plain),
                 [](char c) { return c != '\r'; });
    std::vector<std::string> lines(1);
    for (char const c : plain) {
        if (c == '\n') lines.emplace_back();
        else lines.back() += c;
    }
    int const lineCount = static_cast<int>(lines.size());

    IniFile::File file;
    parse(text, file);
    std::string const before = dump(file);

    auto noLineEnd = [](std::string const& s) {
        return s.find('\n') == std::string::npos && s.find('\r') == std::string::npos;
    };

    // Every header line, in file order, to tell which header a key line falls under.
    std::vector<int> headers;
    for (IniFile::Section& section : file) {
        for (IniFile::SubSection& sub : section) headers.push_back(sub.GetLineNo());
    }
    std::sort(headers.begin(), headers.end());
    if (std::adjacent_find(headers.begin(), headers.end()) != headers.end())
        return "two headers on one line";

    std::size_t sections = 0;
    std::size_t occurrences = 0;
    for (IniFile::Section& section : file) {
        ++sections;
        std::string const& name = section.GetName();
        if (!noLineEnd(name) || name.find(']') != std::string::npos)
            return "a section name holds a line end or a right bracket";
        if (&file[name] != &section) return "looking a section up finds another entry";
        if (section.begin() == section.end()) return "a section without a header";

        int previousHeader = 0;
        for (IniFile::SubSection& sub : section) {
            int const line = sub.GetLineNo();
            if (line <= previousHeader || line > lineCount) return "a header line out of order or range";
            previousHeader = line;
            if (lines[line - 1].find("[" + name + "]") == std::string::npos)
                return "a header is not on the line it names";
            auto const nextHeader = std::upper_bound(headers.begin(), headers.end(), line);
            int const limit = nextHeader == headers.end() ? lineCount : *nextHeader - 1;

            for (IniFile::Key& key : sub) {
                std::string const& keyName = key.GetName();
                if (keyName.empty() || !noLineEnd(keyName)) return "an empty key name or one with a line end";
                char const first = keyName.front();
                if (first == ' ' || first == '\t' || first == '#' || first == '[' || keyName.back() == ' ')
                    return "a key name starts or ends with what cannot start or end it";
                if (keyName.find('=', 1) != std::string::npos) return "a key name holds \"=\"";
                if (&sub[keyName] != &key) return "looking a key up finds another entry";
                if (key.GetCount() <= 0) return "a key without occurrence";

                int previousLine = line;
                int seen = 0;
                for (IniFile::SubKey& occurrence : key) {
                    ++seen;
                    std::string const& value = occurrence.GetStr();
                    if (!noLineEnd(value)) return "a value holds a line end";
                    if (!value.empty() && (value.front() == ' ' || value.back() == ' '))
                        return "a value starts or ends with a blank";
                    int const at = occurrence.GetLineNo();
                    if (at <= previousLine || at > limit)
                        return "a key line out of order or under another header";
                    previousLine = at;
                    std::string const& keyLine = lines[at - 1];
                    std::size_t const namePosition = keyLine.find(keyName);
                    if (namePosition == std::string::npos ||
                            keyLine.find(value, namePosition + keyName.size()) == std::string::npos)
                        return "a key is not on the line it names";
                    // The typed readers take any text.
                    (void)occurrence.GetBool(false);
                    (void)occurrence.GetInt(0);
                    (void)occurrence.GetFloat(0.0f);
                }
                if (seen != key.GetCount()) return "a key's count differs from its occurrences";
                occurrences += static_cast<std::size_t>(seen);
                if (key.GetStr() != key.GetFirstSubKey().GetStr() || key.GetCount() != seen)
                    return "reading a key back changed it";
            }
        }
    }

    std::string const after = dump(file);
    if (after != before) return "reading the model back changed it";
    if (after.find("mSectionCount=" + std::to_string(sections) + "\n") == std::string::npos)
        return "the section count differs from the sections";
    if (countOf(after, "dumping IniFile::SubKey\n") != occurrences)
        return "the dump shows another number of key occurrences";

    IniFile::File withoutReturns;
    parse(plain, withoutReturns);
    if (dump(withoutReturns) != after) return "carriage returns changed the model";
    return std::string();
}

}  // namespace iniproperties
