#ifndef INFRA_VERSION_H
#define INFRA_VERSION_H
// The record of a build; Version::current is this server's, fixed when it was built.
// Printing a Version prints its tag and nothing else.

#include <iosfwd>

class Version {
public:
    // A fixed underlying type, so that any stored number is a valid value ("unknown").
    enum Type : int { snapshot = 0, test = 1, release = 2, unit_test = 3 };

    // The texts are literals; the record copies none of them.
    constexpr Version(Type type, int number, char const* text, char const* builder,
                      char const* date, char const* tag, char const* architecture)
        : type_(type), number_(number), text_(text), builder_(builder), date_(date), tag_(tag),
          architecture_(architecture)
    {
        update();
    }
    Version(Version const&) = delete;
    Version& operator=(Version const&) = delete;

    constexpr void update() {}
    void put(std::ostream& os) const;

    char const* tag() const { return tag_; }
    char const* builder() const { return builder_; }
    char const* date() const { return date_; }
    char const* architecture() const { return architecture_; }

    static Version const current;

private:
    Type type_;
    int number_;
    char const* text_; // empty; read by nothing
    char const* builder_;
    char const* date_;
    char const* tag_;
    char const* architecture_;
};

std::ostream& operator<<(std::ostream& os, Version const& v);
std::ostream& operator<<(std::ostream& os, Version::Type type);

// "snapshot", "test", "release", "unit-test"; "unknown" for any other value.
char const* version_string(Version::Type type);
// "S", "T" (test and unit test), "R"; "U" for any other value.
char const* version_suffix(Version::Type type);

#endif
