#ifndef INFRA_STAT_OBJECT_H
#define INFRA_STAT_OBJECT_H

// The statistics tree that report generators read: objects answer named values, named
// sub-objects and named lists. Answers are looked up by name on every use; nothing is cached.

#include <memory>
#include <string>
#include <utility>

namespace Stat {

class IteratorBase;

// The answer to a value lookup: undefined, or defined with the text to write.
class Value {
    using BoolType = bool Value::*;

public:
    Value() = default;
    explicit Value(std::string text) : defined(true), text(std::move(text)) {}

    // True when defined; converts to nothing arithmetic.
    operator BoolType() const { return defined ? &Value::defined : nullptr; }

    bool defined = false;
    std::string text;
};

class Object {
public:
    Object() = default;
    Object(Object const&) = delete;
    Object& operator=(Object const&) = delete;
    virtual ~Object() = default;

    // The value of that name, or an undefined value.
    virtual Value statistics_value(std::string const& name) const = 0;
    // The sub-object of that name, or null; the caller does not take ownership.
    virtual Object* statistics_object(std::string const& name) const = 0;
    // A new iterator over the list of that name, or null when there is no such list.
    virtual std::unique_ptr<IteratorBase> statistics_iterator(std::string const& name) const = 0;
};

// Walks one list of objects; current() is only asked while valid() is true.
class IteratorBase {
public:
    IteratorBase() = default;
    IteratorBase(IteratorBase const&) = delete;
    IteratorBase& operator=(IteratorBase const&) = delete;
    virtual ~IteratorBase() = default;

    // Stands on an element.
    virtual bool valid() = 0;
    // Moves to the following element; false asks the reader to stop.
    virtual bool next() = 0;
    virtual Object& current() = 0;
};

}  // namespace Stat

#endif
