#!/usr/bin/env python3
"""Generates the message classes of the protocol modules from their schema sources.

Reads every messages/*.asn at once (one module per file, IMPORTS resolved across them),
checks the schema and writes, per module M, M_decl.h (what other modules' headers need of M),
M.h and M.cpp into the output folder, plus test_types.inc: a filler per type and the table of
every type, for the tests.

Usage: gen.py --out DIR FILE.asn...

The accepted notation is the subset of X.680 that the schema sources use: SEQUENCE, CHOICE and
ENUMERATED type assignments with automatic tags; components of a type reference, INTEGER with an
optional value range, BOOLEAN, NULL, OCTET STRING, IA5String with an optional SIZE range,
OBJECT IDENTIFIER, and SEQUENCE OF / SET OF one of those; OPTIONAL; one extension marker.
Anything else stops the build with the file, the line and what is wrong.
"""

import argparse
import os
import re
import sys

INT32_MIN = -(2 ** 31)
INT32_MAX = 2 ** 31 - 1
UINT32_MAX = 2 ** 32 - 1


class SchemaError(Exception):
    def __init__(self, path, line, message):
        super().__init__(f"{path}:{line}: {message}")


# ---------------------------------------------------------------------------------------------
# Lexer

KEYWORDS = {
    "DEFINITIONS", "AUTOMATIC", "TAGS", "BEGIN", "END", "IMPORTS", "FROM", "SEQUENCE", "SET",
    "OF", "CHOICE", "ENUMERATED", "INTEGER", "BOOLEAN", "NULL", "OCTET", "STRING", "IA5String",
    "OBJECT", "IDENTIFIER", "OPTIONAL", "SIZE", "DEFAULT", "EXPLICIT", "IMPLICIT", "EXPORTS",
    "BIT", "TRUE", "FALSE", "COMPONENTS", "WITH", "ABSENT", "PRESENT", "INCLUDES", "MIN", "MAX",
}


class Token:
    __slots__ = ("kind", "text", "line")

    def __init__(self, kind, text, line):
        self.kind = kind  # "name", "number", "symbol", "end"
        self.text = text
        self.line = line

    def __repr__(self):
        return f"{self.kind}:{self.text}@{self.line}"


SYMBOLS = ["::=", "...", "..", "{", "}", "(", ")", ",", ";", "[", "]", "|", "^", "<", ">", "@",
           "!", "&"]


def tokenize(text, path):
    """Tokens of a schema source, and the comments that stand on lines of their own."""
    tokens = []
    comments = {}  # line -> comment texts
    i = 0
    line = 1
    n = len(text)
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
            continue
        if c in " \t\r\f\v":
            i += 1
            continue
        if text.startswith("--", i):
            # A comment runs to the next "--" or to the end of the line.
            j = i + 2
            while j < n and text[j] != "\n" and not text.startswith("--", j):
                j += 1
            # Only comments on lines of their own describe what follows them.
            if not tokens or tokens[-1].line != line:
                comments.setdefault(line, []).append(text[i + 2:j].strip())
            i = j + 2 if text.startswith("--", j) else j
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            if j < 0:
                raise SchemaError(path, line, "comment '/*' without its end '*/'")
            line += text.count("\n", i, j)
            i = j + 2
            continue
        if c.isalpha():
            j = i + 1
            while j < n and (text[j].isalnum() or text[j] in "-_"):
                if text.startswith("--", j):
                    break
                j += 1
            word = text[i:j]
            if word.endswith("-"):
                raise SchemaError(path, line, f"name '{word}' ends with a hyphen")
            tokens.append(Token("name", word, line))
            i = j
            continue
        if c.isdigit() or (c == "-" and i + 1 < n and text[i + 1].isdigit()):
            j = i + 1
            while j < n and text[j].isdigit():
                j += 1
            tokens.append(Token("number", text[i:j], line))
            i = j
            continue
        for s in SYMBOLS:
            if text.startswith(s, i):
                tokens.append(Token("symbol", s, line))
                i += len(s)
                break
        else:
            raise SchemaError(path, line, f"unexpected character '{c}'")
    tokens.append(Token("end", "", line))
    return tokens, comments


# ---------------------------------------------------------------------------------------------
# Schema model

class Builtin:
    """A component type of the runtime's own: INTEGER [range], BOOLEAN, NULL, OCTET STRING,
    IA5String [SIZE range], OBJECT IDENTIFIER."""

    def __init__(self, name, line, lo=None, hi=None):
        self.name = name
        self.line = line
        self.lo = lo
        self.hi = hi


class TypeRef:
    def __init__(self, name, line):
        self.name = name
        self.line = line
        self.target = None  # the TypeDef, once resolved


class ListOf:
    def __init__(self, tag, element, line):
        self.tag = tag  # "SEQUENCE" or "SET"
        self.element = element
        self.line = line


class Component:
    """A SEQUENCE component or a CHOICE alternative."""

    def __init__(self, name, type_, optional, extension, line):
        self.name = name
        self.type = type_
        self.optional = optional
        self.extension = extension  # after the extension marker
        self.line = line


class Item:
    def __init__(self, name, value, line):
        self.name = name
        self.stated = value  # None when the item states no value
        self.value = None
        self.line = line


class TypeDef:
    def __init__(self, module, name, kind, line, comment):
        self.module = module
        self.name = name
        self.kind = kind  # "SEQUENCE", "CHOICE", "ENUMERATED"
        self.line = line
        self.comment = comment
        self.extensible = False
        self.members = []  # Components, or Items for ENUMERATED

    @property
    def cls(self):
        return self.name.replace("-", "_")

    @property
    def qualified(self):
        return f"::{self.module.name}::{self.cls}"


class Module:
    def __init__(self, name, path, comment):
        self.name = name
        self.path = path
        self.comment = comment
        self.imports = {}  # type name -> (module name, line)
        self.types = {}  # name -> TypeDef, in schema order
        self.used_modules = []


# ---------------------------------------------------------------------------------------------
# Parser

class Parser:
    def __init__(self, path, text):
        self.path = path
        self.tokens, self.comments = tokenize(text, path)
        self.pos = 0

    def error(self, message, token=None):
        token = token or self.peek()
        return SchemaError(self.path, token.line, message)

    def peek(self, offset=0):
        return self.tokens[min(self.pos + offset, len(self.tokens) - 1)]

    def next(self):
        token = self.peek()
        self.pos += 1
        return token

    def at(self, text):
        token = self.peek()
        return token.kind in ("name", "symbol") and token.text == text

    def accept(self, text):
        if self.at(text):
            return self.next()
        return None

    def expect(self, text, what=None):
        token = self.peek()
        if not self.at(text):
            shown = token.text or "the end of the file"
            raise self.error(f"expected '{text}'{' ' + what if what else ''}, found '{shown}'")
        return self.next()

    def name(self, what):
        token = self.peek()
        if token.kind != "name" or token.text in KEYWORDS:
            shown = token.text or "the end of the file"
            raise self.error(f"expected {what}, found '{shown}'")
        return self.next()

    def number(self, what):
        token = self.peek()
        if token.kind != "number":
            raise self.error(f"expected {what}, found '{token.text}'")
        self.next()
        return int(token.text)

    def comment_before(self, line):
        """The comment lines directly above `line` (blank lines end the block)."""
        lines = []
        at = line - 1
        while at in self.comments:
            lines = self.comments[at] + lines
            at -= 1
        # Lines made of dashes only are rulers, not text.
        return [text for text in lines if text and not re.fullmatch(r"-+", text)]

    def module(self):
        first = self.peek()
        name = self.name("the module name").text
        if not re.fullmatch(r"[A-Z][A-Za-z0-9]*", name):
            raise self.error(f"module name '{name}' must be a C++ namespace name", first)
        module = Module(name, self.path, self.comment_before(first.line))
        self.expect("DEFINITIONS")
        if not self.accept("AUTOMATIC"):
            raise self.error("only AUTOMATIC TAGS modules are supported")
        self.expect("TAGS")
        self.expect("::=")
        self.expect("BEGIN")
        if self.accept("EXPORTS"):
            raise self.error("EXPORTS is not supported")
        if self.accept("IMPORTS"):
            self.imports(module)
        while not self.at("END"):
            if self.peek().kind == "end":
                raise self.error("module ends without 'END'")
            self.assignment(module)
        self.expect("END")
        if self.peek().kind != "end":
            raise self.error(f"text after 'END': '{self.peek().text}'")
        return module

    def imports(self, module):
        while not self.accept(";"):
            names = [self.name("an imported type name")]
            while self.accept(","):
                names.append(self.name("an imported type name"))
            self.expect("FROM", "after the imported names")
            source = self.name("a module name").text
            for token in names:
                if token.text in module.imports:
                    raise self.error(f"'{token.text}' imported twice", token)
                module.imports[token.text] = (source, token.line)

    def assignment(self, module):
        head = self.name("a type assignment")
        name = head.text
        if not re.fullmatch(r"[A-Z][A-Za-z0-9-]*", name):
            raise self.error(f"type name '{name}' must start with a capital letter and hold only "
                             "letters, digits and hyphens", head)
        self.expect("::=", f"after the type name '{name}'")
        token = self.peek()
        comment = self.comment_before(head.line)
        if self.accept("SEQUENCE") or self.accept("SET"):
            if token.text == "SET" or self.at("OF"):
                raise self.error(f"'{name}': only SEQUENCE, CHOICE and ENUMERATED types may be "
                                 "assigned; write lists inline as component types", token)
            type_ = TypeDef(module, name, "SEQUENCE", head.line, comment)
            self.components(type_)
        elif self.accept("CHOICE"):
            type_ = TypeDef(module, name, "CHOICE", head.line, comment)
            self.components(type_)
        elif self.accept("ENUMERATED"):
            type_ = TypeDef(module, name, "ENUMERATED", head.line, comment)
            self.items(type_)
        else:
            raise self.error(f"'{name}': only SEQUENCE, CHOICE and ENUMERATED types may be "
                             f"assigned, found '{token.text}'", token)
        if name in module.types:
            raise self.error(f"type '{name}' defined twice (first at line "
                             f"{module.types[name].line})", head)
        module.types[name] = type_

    def components(self, type_):
        self.expect("{", f"to open '{type_.name}'")
        if self.accept("}"):
            return
        extension = False
        while True:
            if self.at("..."):
                marker = self.next()
                if extension:
                    raise self.error(f"'{type_.name}': a second extension marker is not "
                                     "supported", marker)
                extension = True
                type_.extensible = True
            else:
                token = self.name(f"a component name in '{type_.name}'")
                if not re.fullmatch(r"[a-z][A-Za-z0-9_-]*", token.text):
                    raise self.error(f"component name '{token.text}' must start with a "
                                     "lower-case letter", token)
                component_type = self.component_type()
                optional = bool(self.accept("OPTIONAL"))
                if self.at("DEFAULT"):
                    raise self.error("DEFAULT is not supported")
                if optional and type_.kind == "CHOICE":
                    raise self.error(f"CHOICE alternative '{token.text}' cannot be OPTIONAL",
                                     token)
                type_.members.append(
                    Component(token.text, component_type, optional, extension, token.line))
            if self.accept("}"):
                return
            self.expect(",", f"or '}}' in '{type_.name}'")

    def component_type(self):
        token = self.peek()
        if token.kind != "name":
            raise self.error(f"expected a component type, found '{token.text}'")
        if token.text == "INTEGER":
            self.next()
            if self.accept("("):
                lo = self.number("the lower bound of the range")
                self.expect("..", "in the range")
                hi = self.number("the upper bound of the range")
                self.expect(")", "to close the range")
                return Builtin("INTEGER", token.line, lo, hi)
            return Builtin("INTEGER", token.line)
        if token.text in ("BOOLEAN", "NULL"):
            self.next()
            return Builtin(token.text, token.line)
        if token.text == "OCTET":
            self.next()
            self.expect("STRING", "after OCTET")
            if self.at("("):
                raise self.error("size constraints on OCTET STRING are not supported")
            return Builtin("OCTET STRING", token.line)
        if token.text == "IA5String":
            self.next()
            if self.accept("("):
                self.expect("SIZE", "(only a SIZE constraint may follow IA5String)")
                self.expect("(")
                lo = self.number("the lower size bound")
                self.expect("..", "in the size range")
                hi = self.number("the upper size bound")
                self.expect(")")
                self.expect(")")
                return Builtin("IA5String", token.line, lo, hi)
            return Builtin("IA5String", token.line)
        if token.text == "OBJECT":
            self.next()
            self.expect("IDENTIFIER", "after OBJECT")
            return Builtin("OBJECT IDENTIFIER", token.line)
        if token.text in ("SEQUENCE", "SET"):
            self.next()
            if self.at("(") or self.at("SIZE"):
                raise self.error("size constraints on lists are not supported")
            if not self.at("OF"):
                raise self.error(f"inline {token.text} types are not supported; assign the type "
                                 "at top level and refer to it")
            self.next()
            element = self.component_type()
            if is_inline_string(element):
                raise self.error("a size-constrained IA5String cannot be a list element", token)
            return ListOf(token.text, element, token.line)
        if token.text in KEYWORDS:
            raise self.error(f"component type '{token.text}' is not supported")
        if not token.text[0].isupper():
            raise self.error(f"expected a component type, found '{token.text}'")
        self.next()
        return TypeRef(token.text, token.line)

    def items(self, type_):
        self.expect("{", f"to open '{type_.name}'")
        while True:
            if self.at("..."):
                marker = self.next()
                if type_.extensible:
                    raise self.error(f"'{type_.name}': a second extension marker", marker)
                type_.extensible = True
            else:
                if type_.extensible:
                    raise self.error(f"'{type_.name}': items after the extension marker are "
                                     "not supported")
                token = self.name(f"an item of '{type_.name}'")
                if not re.fullmatch(r"[a-z][A-Za-z0-9_-]*", token.text):
                    raise self.error(f"item '{token.text}' must start with a lower-case letter",
                                     token)
                value = None
                if self.accept("("):
                    value = self.number(f"the value of item '{token.text}'")
                    self.expect(")")
                type_.members.append(Item(token.text, value, token.line))
            if self.accept("}"):
                break
            self.expect(",", f"or '}}' in '{type_.name}'")
        if not type_.members:
            raise self.error(f"ENUMERATED '{type_.name}' has no item")


# ---------------------------------------------------------------------------------------------
# Checks and resolution

# Names a nested scope or an enumerator cannot take: C++ keywords, macros of the C library, the
# namespaces and members that generated class bodies name unqualified, and the members of the
# enumeration classes. Members of the runtime's kinds may be hidden by a nested scope of the
# same name (an alternative `create` hides CHOICE::create in its class); the generated code
# never names them unqualified.
CXX_RESERVED = set("""
alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t
char32_t class compl concept const consteval constexpr constinit const_cast continue co_await
co_return co_yield decltype default delete do double dynamic_cast else enum explicit export
extern false float for friend goto if inline int long mutable namespace new noexcept not not_eq
nullptr operator or or_eq private protected public register reinterpret_cast requires return
short signed sizeof static static_assert static_cast struct switch template this thread_local
throw true try typedef typeid typename union unsigned using virtual void volatile wchar_t while
xor xor_eq final override import module
errno assert offsetof setjmp va_arg va_start va_end
std view messages
theInfo fieldInfos fieldIds fieldNames selectionInfos selectionNames value_type
asInt setFromInt clone
""".split())


def cxx_name(name):
    """The C++ spelling of an identifier: hyphens become underscores."""
    return name.replace("-", "_")


def scope_name(name):
    """A nested scope or enumerator: the C++ spelling, with '_' appended when it is reserved."""
    base = cxx_name(name)
    return base + "_" if base in CXX_RESERVED else base


class Schema:
    def __init__(self, modules):
        self.modules = {}
        for module in modules:
            if module.name in self.modules:
                raise SchemaError(module.path, 1, f"module '{module.name}' also defined in "
                                  f"{self.modules[module.name].path}")
            self.modules[module.name] = module

    def check(self):
        for module in self.modules.values():
            self.check_imports(module)
        for module in self.modules.values():
            used = set()
            for type_ in module.types.values():
                self.check_type(type_, used)
            module.used_modules = sorted(used - {module.name})
        self.check_module_cycles()
        self.check_infinite_values()

    def check_imports(self, module):
        for name, (source, line) in module.imports.items():
            if source == module.name:
                raise SchemaError(module.path, line, f"'{name}' imported from the module itself")
            if source not in self.modules:
                raise SchemaError(module.path, line, f"'{name}' imported from unknown module "
                                  f"'{source}'")
            if name not in self.modules[source].types:
                raise SchemaError(module.path, line, f"module '{source}' defines no type "
                                  f"'{name}'")
            if name in module.types:
                raise SchemaError(module.path, line, f"'{name}' is both imported and defined "
                                  f"at line {module.types[name].line}")
        seen = {}
        for name, type_ in module.types.items():
            if name in self.modules or name == "ASN1":
                raise SchemaError(module.path, type_.line, f"type name '{name}' is taken by a "
                                  "namespace of the generated code")
            cls = type_.cls
            if cls in seen:
                raise SchemaError(module.path, type_.line, f"types '{seen[cls]}' and '{name}' "
                                  f"both give the class name '{cls}'")
            seen[cls] = name

    def resolve(self, module, ref):
        if ref.name in module.types:
            return module.types[ref.name]
        if ref.name in module.imports:
            source = module.imports[ref.name][0]
            return self.modules[source].types[ref.name]
        raise SchemaError(module.path, ref.line, f"undefined type '{ref.name}'")

    def check_component_type(self, module, type_, used):
        if isinstance(type_, TypeRef):
            type_.target = self.resolve(module, type_)
            used.add(type_.target.module.name)
        elif isinstance(type_, ListOf):
            self.check_component_type(module, type_.element, used)
        elif type_.lo is not None:
            lo, hi = type_.lo, type_.hi
            if lo > hi:
                raise SchemaError(module.path, type_.line, f"empty range ({lo}..{hi})")
            if type_.name == "INTEGER":
                if lo < INT32_MIN or hi > UINT32_MAX or (lo < 0 and hi > INT32_MAX):
                    raise SchemaError(module.path, type_.line, f"range ({lo}..{hi}) does not "
                                      "fit one 32-bit word")
            else:
                if lo < 0 or lo > INT32_MAX or hi > UINT32_MAX - 1:
                    raise SchemaError(module.path, type_.line, f"size range ({lo}..{hi}) out of "
                                      "bounds")

    def check_type(self, type_, used):
        module = type_.module
        members = {}
        cxx = {}
        for member in type_.members:
            if member.name in members:
                raise SchemaError(module.path, member.line, f"'{member.name}' appears twice in "
                                  f"'{type_.name}' (first at line {members[member.name].line})")
            members[member.name] = member
            key = cxx_name(member.name)
            if key in cxx:
                raise SchemaError(module.path, member.line, f"'{member.name}' and "
                                  f"'{cxx[key].name}' of '{type_.name}' give the same C++ name "
                                  f"'{key}'")
            cxx[key] = member
        if type_.kind == "ENUMERATED":
            self.number_items(type_)
        else:
            for member in type_.members:
                self.check_component_type(module, member.type, used)
            if type_.kind == "CHOICE" and not any(not m.extension for m in type_.members):
                raise SchemaError(module.path, type_.line, f"CHOICE '{type_.name}' has no root "
                                  "alternative")
        # The generated members of the class must not collide (an item 'x' gives 'is_x', which
        # an item 'is-x' would give as an enumerator, and so on).
        taken = {}
        for member, names in self.member_names(type_):
            for name in names:
                if name in taken:
                    raise SchemaError(module.path, member.line, f"'{member.name}' of "
                                      f"'{type_.name}' gives the C++ member '{name}', as "
                                      f"'{taken[name].name}' does")
                taken[name] = member

    @staticmethod
    def member_names(type_):
        for member in type_.members:
            c = cxx_name(member.name)
            if type_.kind == "ENUMERATED":
                yield member, [scope_name(member.name), f"is_{c}", f"set_{c}"]
            elif type_.kind == "CHOICE":
                yield member, [scope_name(member.name), f"{c}_isSelected", f"get_{c}",
                               f"ref_{c}", f"select_{c}"]
            else:
                names = [f"get_{c}", f"ref_{c}", f"set_{c}"]
                if member.optional or member.extension:
                    names += [f"omit_{c}", f"{c}_isPresent"]
                if is_inline_string(member.type):
                    names.append(scope_name(member.name))
                yield member, names

    @staticmethod
    def number_items(type_):
        module = type_.module
        previous = None
        for item in type_.members:
            implied = 0 if previous is None else previous + 1
            item.value = implied if item.stated is None else item.stated
            if item.value < INT32_MIN or item.value > INT32_MAX:
                raise SchemaError(module.path, item.line, f"value {item.value} of "
                                  f"'{item.name}' does not fit a 32-bit int")
            previous = item.value

    def check_module_cycles(self):
        state = {}

        def visit(name, path):
            if state.get(name) == "done":
                return
            if state.get(name) == "open":
                cycle = " -> ".join(path[path.index(name):] + [name])
                module = self.modules[name]
                raise SchemaError(module.path, 1, f"modules import each other in a cycle: {cycle}")
            state[name] = "open"
            for used in self.modules[name].used_modules:
                visit(used, path + [name])
            state[name] = "done"

        for name in self.modules:
            visit(name, [])

    def check_infinite_values(self):
        """A SEQUENCE whose mandatory components lead back to itself could never be built: its
        constructor would create components without end."""
        state = {}

        def mandatory_targets(type_):
            if type_.kind != "SEQUENCE":
                return []
            return [m.type.target for m in type_.members
                    if isinstance(m.type, TypeRef) and not m.optional and not m.extension
                    and m.type.target.kind == "SEQUENCE"]

        def visit(type_, path):
            key = (type_.module.name, type_.name)
            if state.get(key) == "done":
                return
            if state.get(key) == "open":
                names = [t.name for t in path[path.index(type_):]] + [type_.name]
                raise SchemaError(type_.module.path, type_.line, "mandatory components form a "
                                  "cycle, no value could be built: " + " -> ".join(names))
            state[key] = "open"
            for target in mandatory_targets(type_):
                visit(target, path + [type_])
            state[key] = "done"

        for module in self.modules.values():
            for type_ in module.types.values():
                visit(type_, [])


def is_inline_string(type_):
    return isinstance(type_, Builtin) and type_.name == "IA5String" and type_.lo is not None


# ---------------------------------------------------------------------------------------------
# C++ forms of the component types

class CType:
    """How a component type appears in C++: the typed class (its record is `cls::theInfo`), the
    handles the accessors return, the argument of set_/select_, and how a value is stored."""

    def __init__(self, cls, ref, cref, param, store):
        self.cls = cls
        self.ref = ref
        self.cref = cref
        self.param = param  # None: no value form (NULL)
        self.store = store  # statement storing `v` into handle `c`


def string_literal(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def class_name(target):
    """A generated class as written anywhere: module-qualified, since inside a class body a
    member of the runtime's kind could hide the bare name."""
    return f"{target.module.name}::{target.cls}"


def view_name(target, here):
    """The view names of a generated type, written from module `here`."""
    if target.module.name == here:
        return f"view::{target.cls}"
    return f"{target.module.name}::view::{target.cls}"


def ctype(type_, here, owner=None, member=None):
    """The CType of a component type written in module `here`; `owner` and `member` place an
    inline string subtype."""
    if isinstance(type_, TypeRef):
        target = type_.target
        view = view_name(target, here)
        if target.kind == "ENUMERATED":
            return CType(class_name(target), f"{view}::Ref", f"{view}::ConstRef",
                         f"{class_name(target)}::NamedNumber", "c = v;")
        return CType(class_name(target), f"{view}::Ref", f"{view}::ConstRef",
                     f"{view}::ConstRef", "c.kind() = v.kind();")
    if isinstance(type_, ListOf):
        element = ctype(type_.element, here)
        cls = f"ASN1::{type_.tag}_OF<{element.cls}>"
        return CType(cls, f"{cls}::Ref", f"{cls}::ConstRef", f"{cls}::ConstRef",
                     "c.kind() = v.kind();")
    name = type_.name
    if name == "INTEGER":
        if type_.lo is None:
            return CType("ASN1::INTEGER", "ASN1::INTEGER&", "const ASN1::INTEGER&", "int",
                         "c = v;")
        cls = f"ASN1::Constrained_INTEGER<ASN1::Bounded, {type_.lo}, {type_.hi}u>"
        return CType(cls, f"{cls}::Ref", f"{cls}::ConstRef", "unsigned int", "c = v;")
    if name == "BOOLEAN":
        return CType("ASN1::BOOLEAN", "ASN1::BOOLEAN&", "const ASN1::BOOLEAN&", "bool", "c = v;")
    if name == "NULL":
        return CType("ASN1::Null", "ASN1::Null&", "const ASN1::Null&", None, "")
    if name == "OCTET STRING":
        return CType("ASN1::OCTET_STRING", "ASN1::OCTET_STRING&", "const ASN1::OCTET_STRING&",
                     "const std::vector<char>&", "c = v;")
    if name == "OBJECT IDENTIFIER":
        return CType("ASN1::OBJECT_IDENTIFIER", "ASN1::OBJECT_IDENTIFIER&",
                     "const ASN1::OBJECT_IDENTIFIER&", "const ASN1::OBJECT_IDENTIFIER&",
                     "c = v;")
    if name == "IA5String":
        if type_.lo is None:
            return CType("ASN1::IA5String", "ASN1::AbstractString&",
                         "const ASN1::AbstractString&", "const std::string&", "c.assign(v);")
        cls = f"{class_name(owner)}::{scope_name(member.name)}::value_type"
        return CType(cls, f"{cls}::Ref", f"{cls}::ConstRef", "const std::string&", "c = v;")
    raise AssertionError(name)


# ---------------------------------------------------------------------------------------------
# Emitters

HEADER_NOTE = "// Generated by messages/gen.py from messages/{file}; do not edit.\n"


def comment_block(lines, indent=""):
    # A trailing backslash would join the next line to the comment.
    return "".join(f"{indent}// {text.rstrip(chr(92))}\n" for text in lines)


def describe(type_):
    """The schema notation of a component type, for comments."""
    if isinstance(type_, TypeRef):
        return type_.name
    if isinstance(type_, ListOf):
        return f"{type_.tag} OF {describe(type_.element)}"
    if type_.lo is None:
        return type_.name
    if type_.name == "INTEGER":
        return f"INTEGER ({type_.lo}..{type_.hi})"
    return f"IA5String (SIZE ({type_.lo}..{type_.hi}))"


def kind_class(t):
    return {"SEQUENCE": "ASN1::SEQUENCE", "CHOICE": "ASN1::CHOICE",
            "ENUMERATED": "ASN1::ENUMERATED"}[t.kind]


def optional_ids(t):
    """Per component of a SEQUENCE: None when mandatory, else its optional id: the bit of the
    optional-component bitmap for an OPTIONAL root component, the number of such bits plus
    its position among the additions for an extension addition."""
    root_optional = sum(1 for m in t.members if m.optional and not m.extension)
    ids = []
    root = 0
    additions = 0
    for m in t.members:
        if m.extension:
            ids.append(root_optional + additions)
            additions += 1
        elif m.optional:
            ids.append(root)
            root += 1
        else:
            ids.append(None)
    return ids


class ModuleWriter:
    def __init__(self, schema, module):
        self.schema = schema
        self.module = module
        self.ns = module.name
        self.enums = [t for t in module.types.values() if t.kind == "ENUMERATED"]
        self.constructed = [t for t in module.types.values() if t.kind != "ENUMERATED"]

    def members(self, t):
        """(member, CType) of a constructed type's components or alternatives."""
        return [(m, ctype(m.type, self.ns, t, m)) for m in t.members]

    # ---- declarations header: what other modules' headers need of this one

    def declarations(self):
        m = self.module
        out = [HEADER_NOTE.format(file=os.path.basename(m.path))]
        out.append(f"// Names of module {m.name}: its classes declared, the names of their views, "
                   "and its\n// enumerations, which is all that the headers of other modules "
                   f"need of it. The rest is in\n// messages/{m.name}.h.\n")
        out.append("#pragma once\n\n#include \"messages/support.h\"\n")
        out.append(f"\nnamespace {self.ns} {{\n\n")
        for t in m.types.values():
            out.append(f"class {t.cls};\n")
        out.append("\n// The views of every type, named before the classes are complete.\n"
                   "namespace view {\n")
        for t in m.types.values():
            out.append(f"struct {t.cls} {{\n  class Ref;\n  class ConstRef;\n}};\n")
        out.append("}  // namespace view\n\n")
        for t in self.enums:
            out.append(self.enum_class(t))
        out.append(f"}}  // namespace {self.ns}\n")
        return "".join(out)

    def class_head(self, t):
        kind = kind_class(t)
        out = [comment_block(t.comment)]
        out.append(f"class {t.cls} : public {kind} {{\n public:\n")
        out.append(f"  using Kind = {kind};\n")
        out.append(f"  using Ref = view::{t.cls}::Ref;\n")
        out.append(f"  using ConstRef = view::{t.cls}::ConstRef;\n")
        return out

    def enum_class(self, t):
        out = self.class_head(t)
        c = t.cls
        out.append("\n  enum NamedNumber : int {\n")
        for item in t.members:
            out.append(f"    {scope_name(item.name)} = {item.value},\n")
        out.append("  };\n\n")
        out.append("  static const InfoType theInfo;\n\n")
        out.append(f"  {c}() : ASN1::ENUMERATED(&theInfo) {{}}\n")
        out.append(f"  explicit {c}(NamedNumber value) : ASN1::ENUMERATED(&theInfo) "
                   "{ setFromInt(value); }\n")
        out.append(f"  {c}(const {c}&) = default;\n")
        out.append(f"  {c}& operator=(const {c}&) = default;\n")
        out.append(f"  ~{c}() override = default;\n")
        out.append("  // Stores the value unchanged, also one that no item has.\n")
        out.append(f"  {c}& operator=(NamedNumber value) {{\n    setFromInt(value);\n"
                   "    return *this;\n  }\n")
        out.append("  operator NamedNumber() const { return static_cast<NamedNumber>(asInt()); }\n")
        out.append("  // A copy of the base kind carrying theInfo.\n")
        out.append("  ASN1::ENUMERATED* clone() const {\n"
                   "    return static_cast<ASN1::ENUMERATED*>(ASN1::AbstractData::clone());\n"
                   "  }\n\n")
        for item in t.members:
            x = cxx_name(item.name)
            s = scope_name(item.name)
            out.append(f"  bool is_{x}() const {{ return asInt() == {s}; }}\n")
            out.append(f"  void set_{x}() {{ setFromInt({s}); }}\n")
        out.append("};\n")
        out.append(f"extern const char* const {c}_enum_names__[{len(t.members)}];\n\n")
        out.append(self.enum_views(t))
        return "".join(out)

    @staticmethod
    def enum_views(t):
        """The views of an ENUMERATED type: the generic ones of messages/support.h with the
        item tests and setters of the whole class, so that a value reached through an
        accessor reads and changes as a whole object does."""
        c = t.cls
        q = class_name(t)
        out = [f"class view::{c}::ConstRef : public messages::EnumConstRef<{q}> {{\n"
               " public:\n"
               "  using EnumConstRef::EnumConstRef;\n"]
        for item in t.members:
            out.append(f"  bool is_{cxx_name(item.name)}() const {{ return is({q}::"
                       f"{scope_name(item.name)}); }}\n")
        out.append("};\n\n")
        out.append(f"class view::{c}::Ref : public messages::EnumRef<{q}> {{\n"
                   " public:\n"
                   "  using EnumRef::EnumRef;\n"
                   "  Ref(const Ref&) = default;\n"
                   "  // A view is not re-seated; declared const so that writing a whole object "
                   "through\n  // a temporary view picks the value assignment below.\n"
                   "  const Ref& operator=(const Ref&) const = delete;\n"
                   "  operator ConstRef() const { return ConstRef(kind()); }\n"
                   "  // Store the value unchanged, also one that no item has; the viewed object "
                   "keeps its record.\n"
                   "  const Ref& operator=(NamedNumber value) const {\n"
                   "    kind().setFromInt(value);\n    return *this;\n  }\n"
                   f"  const Ref& operator=(const {q}& value) const {{\n"
                   "    kind().setFromInt(value.asInt());\n    return *this;\n  }\n")
        for item in t.members:
            x = cxx_name(item.name)
            s = scope_name(item.name)
            out.append(f"  bool is_{x}() const {{ return is({q}::{s}); }}\n")
            out.append(f"  void set_{x}() const {{ kind().setFromInt({q}::{s}); }}\n")
        out.append("};\n\n")
        return "".join(out)

    # ---- module header

    def header(self):
        m = self.module
        out = [HEADER_NOTE.format(file=os.path.basename(m.path))]
        out.append(f"// The classes of module {m.name}, one per type, over the runtime's kinds "
                   "(see messages/support.h).\n// The views of another module's types are "
                   "complete once that module's header is included.\n")
        if m.comment:
            out.append("//\n" + comment_block(m.comment))
        out.append(f"#pragma once\n\n#include \"messages/{m.name}_decl.h\"\n")
        for used in m.used_modules:
            out.append(f"#include \"messages/{used}_decl.h\"\n")
        out.append(f"\nnamespace {self.ns} {{\n\n")
        for t in self.constructed:
            out.append(self.constructed_class(t))
        for t in self.constructed:
            out.append(self.view_classes(t))
        out.append(f"}}  // namespace {self.ns}\n")
        return "".join(out)

    def constructed_class(self, t):
        out = self.class_head(t)
        c = t.cls
        members = self.members(t)
        if t.kind == "CHOICE":
            out.append("\n  // One scope per alternative; Id is the alternative's index.\n")
            for k, (m, ct) in enumerate(members):
                s = scope_name(m.name)
                if is_inline_string(m.type):
                    out.append(f"  struct {s} {{\n    enum Id {{ Id = {k} }};\n")
                    out.append(self.string_subtype(m.type, "    "))
                    out.append("  };\n")
                else:
                    out.append(f"  struct {s} {{ enum Id {{ Id = {k} }}; }};\n")
        else:
            for m, ct in members:
                if is_inline_string(m.type):
                    out.append(f"\n  struct {scope_name(m.name)} {{\n")
                    out.append(self.string_subtype(m.type, "    "))
                    out.append("  };\n")
        out.append("\n  static const InfoType theInfo;\n")
        n = len(members)
        if n and t.kind == "SEQUENCE":
            out.append(f"  static const void* const fieldInfos[{n}];\n")
            out.append(f"  static const int fieldIds[{n}];\n")
            out.append(f"  static const char* const fieldNames[{n}];\n")
        elif n:
            out.append(f"  static const void* const selectionInfos[{n}];\n")
            out.append(f"  static const char* const selectionNames[{n}];\n")
        out.append("\n")
        if t.kind == "SEQUENCE":
            out.append("  // Mandatory components made with their default values, OPTIONAL "
                       "ones absent.\n")
            out.append(f"  {c}() : ASN1::SEQUENCE(&theInfo) {{}}\n")
        else:
            out.append("  // Nothing selected.\n")
            out.append(f"  {c}() : ASN1::CHOICE(&theInfo, -1, nullptr) {{}}\n")
            out.append("  // Alternative Id selected, holding a copy of the value.\n")
            for m, ct in members:
                s = scope_name(m.name)
                arg = "const ASN1::Null&" if ct.param is None else f"{ct.param} v"
                out.append(f"  {c}(enum {s}::Id, {arg});\n")
        out.append(f"  {c}(const {c}&) = default;\n")
        out.append(f"  {c}& operator=(const {c}&) = default;\n")
        out.append("  // Deep copies of a value reached through an accessor.\n")
        out.append(f"  explicit {c}(ConstRef v);\n")
        out.append(f"  {c}& operator=(ConstRef v);\n")
        out.append(f"  ~{c}() override = default;\n")
        for m, ct in members:
            out.append("\n" + self.accessor_decls(t, m, ct, whole=True))
        out.append("};\n\n")
        return "".join(out)

    def string_subtype(self, type_, indent):
        i = indent
        return (
            f"{i}// IA5String (SIZE ({type_.lo}..{type_.hi})), made as an AbstractString.\n"
            f"{i}class value_type : public ASN1::AbstractString {{\n"
            f"{i} public:\n"
            f"{i}  using Kind = ASN1::AbstractString;\n"
            f"{i}  class ConstRef : public ASN1::ConstView<ASN1::AbstractString> {{\n"
            f"{i}   public:\n"
            f"{i}    explicit ConstRef(const ASN1::AbstractString& object)\n"
            f"{i}        : ConstView(object) {{}}\n"
            f"{i}    operator const std::string&() const {{ return kind(); }}\n"
            f"{i}  }};\n"
            f"{i}  class Ref : public ASN1::View<ASN1::AbstractString> {{\n"
            f"{i}   public:\n"
            f"{i}    explicit Ref(ASN1::AbstractString& object) : View(object) {{}}\n"
            f"{i}    operator ConstRef() const {{ return ConstRef(kind()); }}\n"
            f"{i}    operator const std::string&() const {{ return kind(); }}\n"
            f"{i}    const Ref& operator=(const std::string& text) const {{\n"
            f"{i}      kind().assign(text);\n"
            f"{i}      return *this;\n"
            f"{i}    }}\n"
            f"{i}  }};\n"
            f"{i}  static const ASN1::AbstractString::InfoType theInfo;\n"
            f"{i}  value_type() : ASN1::AbstractString(&theInfo) {{}}\n"
            f"{i}  explicit value_type(const std::string& text) : "
            f"ASN1::AbstractString(&theInfo, text) {{}}\n"
            f"{i}  value_type& operator=(const std::string& text) {{\n"
            f"{i}    assign(text);\n"
            f"{i}    return *this;\n"
            f"{i}  }}\n"
            f"{i}}};\n")

    def accessor_decls(self, t, m, ct, whole):
        """Declarations of the accessors of one component or alternative. Views declare them
        const (the handle's constness does not reach the value); whole objects do not."""
        x = cxx_name(m.name)
        mut = "" if whole else " const"
        out = []
        if whole:
            note = ""
            if m.optional:
                note = " OPTIONAL"
            elif m.extension:
                note = " (extension addition)" if t.kind == "SEQUENCE" else \
                    " (extension alternative)"
            out.append(f"  // {m.name} {describe(m.type)}{note}\n")
        if t.kind == "SEQUENCE":
            optional = m.optional or m.extension
            if optional:
                out.append(f"  bool {x}_isPresent() const;\n")
            out.append(f"  {ct.cref} get_{x}() const;\n")
            out.append(f"  {ct.ref} ref_{x}(){mut};\n")
            out.append(f"  {ct.ref} set_{x}(){mut};\n")
            if ct.param is not None:
                out.append(f"  {ct.ref} set_{x}({ct.param} v){mut};\n")
            if optional:
                out.append(f"  void omit_{x}(){mut};\n")
        else:
            out.append(f"  bool {x}_isSelected() const;\n")
            out.append(f"  {ct.cref} get_{x}() const;\n")
            out.append(f"  {ct.ref} ref_{x}(){mut};\n")
            out.append(f"  {ct.ref} select_{x}(){mut};\n")
            if ct.param is not None:
                out.append(f"  {ct.ref} select_{x}({ct.param} v){mut};\n")
        return "".join(out)

    def view_classes(self, t):
        kind = kind_class(t)
        members = self.members(t)
        q = class_name(t)
        out = []
        out.append(f"class view::{t.cls}::ConstRef : public ASN1::ConstView<{kind}> {{\n"
                   " public:\n"
                   f"  explicit ConstRef(const {kind}& object) : ConstView(object) {{}}\n"
                   f"  ConstRef(const {q}& object) : ConstView(object) {{}}\n")
        for m, ct in members:
            x = cxx_name(m.name)
            if t.kind == "SEQUENCE":
                if m.optional or m.extension:
                    out.append(f"  bool {x}_isPresent() const;\n")
            else:
                out.append(f"  bool {x}_isSelected() const;\n")
            out.append(f"  {ct.cref} get_{x}() const;\n")
        out.append("};\n\n")
        out.append(f"class view::{t.cls}::Ref : public ASN1::View<{kind}> {{\n"
                   " public:\n"
                   f"  explicit Ref({kind}& object) : View(object) {{}}\n"
                   f"  Ref({q}& object) : View(object) {{}}\n"
                   "  operator ConstRef() const { return ConstRef(kind()); }\n")
        for m, ct in members:
            out.append(self.accessor_decls(t, m, ct, whole=False))
        out.append("};\n\n")
        return "".join(out)

    # ---- source

    def source(self):
        m = self.module
        out = [HEADER_NOTE.format(file=os.path.basename(m.path))]
        out.append(f"#include \"messages/{m.name}.h\"\n")
        for used in m.used_modules:
            out.append(f"#include \"messages/{used}.h\"\n")
        out.append(f"\nnamespace {self.ns} {{\n\n")
        out.append("// ---- records: constant data, complete before any code runs\n\n")
        for t in m.types.values():
            out.append(self.records(t))
        out.append("// ---- accessors\n\n")
        for t in self.constructed:
            out.append(self.accessor_defs(t))
        out.append(f"}}  // namespace {self.ns}\n")
        return "".join(out)

    def records(self, t):
        c = t.cls
        out = []
        if t.kind == "ENUMERATED":
            entries = []
            previous = None
            for item in t.members:
                implied = 0 if previous is None else previous + 1
                # An entry shows its value exactly when the value is not the implied one.
                entries.append(item.name if item.value == implied else f"{item.name}={item.value}")
                previous = item.value
            max_value = max(item.value for item in t.members)
            out.append(f"MESSAGES_CONSTINIT const char* const {c}_enum_names__"
                       f"[{len(entries)}] = {{\n")
            for entry in entries:
                out.append(f"    {string_literal(entry)},\n")
            out.append("};\n")
            out.append(f"MESSAGES_CONSTINIT const ASN1::ENUMERATED::InfoType {c}::theInfo = {{\n"
                       f"    {{&ASN1::ENUMERATED::create, 10}}, {cxx_bool(t.extensible)}, "
                       f"{max_value}, {c}_enum_names__, {len(entries)}}};\n\n")
            return "".join(out)
        members = self.members(t)
        for m, ct in members:
            if is_inline_string(m.type):
                out.append(f"MESSAGES_CONSTINIT const ASN1::AbstractString::InfoType "
                           f"{c}::{scope_name(m.name)}::value_type::theInfo = {{\n"
                           f"    {{{{&ASN1::AbstractString::create, 22}}, ASN1::Bounded, "
                           f"{m.type.lo}, {m.type.hi}u}},\n"
                           "    ASN1::IA5StringSet, 128, 7, 7, 8};\n")
        n = len(members)
        names = "".join(f"    {string_literal(m.name)},\n" for m, _ in members)
        infos = "".join(f"    &{ct.cls}::theInfo,\n" for _, ct in members)
        root = sum(1 for m in t.members if not m.extension)
        if t.kind == "SEQUENCE":
            # fieldIds: -1 for a mandatory root component, the optional id of an OPTIONAL one,
            # 0 for an extension addition (its presence follows from its position).
            ids = [0 if m.extension else (-1 if i is None else i)
                   for m, i in zip(t.members, optional_ids(t))]
            root_optional = sum(1 for m in t.members if m.optional and not m.extension)
            if n:
                out.append(f"MESSAGES_CONSTINIT const void* const {c}::fieldInfos[{n}] = {{\n"
                           f"{infos}}};\n")
                out.append(f"MESSAGES_CONSTINIT const int {c}::fieldIds[{n}] = {{"
                           f"{', '.join(str(i) for i in ids)}}};\n")
                out.append(f"MESSAGES_CONSTINIT const char* const {c}::fieldNames[{n}] = {{\n"
                           f"{names}}};\n")
            tables = "fieldInfos, fieldIds" if n else "nullptr, nullptr"
            out.append(f"MESSAGES_CONSTINIT const ASN1::SEQUENCE::InfoType {c}::theInfo = {{\n"
                       f"    {{&ASN1::SEQUENCE::create, 16}}, {cxx_bool(t.extensible)}, "
                       f"{tables}, {root}, {n - root}, {root_optional},\n"
                       f"    nullptr, nullptr, {'fieldNames' if n else 'nullptr'}}};\n\n")
        else:
            out.append(f"MESSAGES_CONSTINIT const void* const {c}::selectionInfos[{n}] = {{\n"
                       f"{infos}}};\n")
            out.append(f"MESSAGES_CONSTINIT const char* const {c}::selectionNames[{n}] = {{\n"
                       f"{names}}};\n")
            out.append(f"MESSAGES_CONSTINIT const ASN1::CHOICE::InfoType {c}::theInfo = {{\n"
                       f"    {{&ASN1::CHOICE::create, 0}}, {cxx_bool(t.extensible)}, "
                       f"selectionInfos, {root}, {n}, nullptr, selectionNames}};\n\n")
        return "".join(out)

    def accessor_defs(self, t):
        c = t.cls
        v = f"view::{c}"
        kind = kind_class(t)
        out = [f"{c}::{c}(ConstRef v) : {kind}(v.kind()) {{}}\n"
               f"{c}& {c}::operator=(ConstRef v) {{\n"
               f"  {kind}::operator=(v.kind());\n  return *this;\n}}\n"]
        ids = optional_ids(t) if t.kind == "SEQUENCE" else [None] * len(t.members)
        for index, ((m, ct), oid) in enumerate(zip(self.members(t), ids)):
            x = cxx_name(m.name)
            s = scope_name(m.name)
            T = ct.cls
            if t.kind == "SEQUENCE":
                optional = oid is not None
                if optional:
                    out.append(f"bool {v}::ConstRef::{x}_isPresent() const {{\n"
                               f"  return kind().hasOptionalField({oid});\n}}\n")
                out.append(f"{ct.cref} {v}::ConstRef::get_{x}() const {{\n"
                           f"  return messages::field<{T}>(kind(), {index});\n}}\n")
                if optional:
                    out.append(f"bool {v}::Ref::{x}_isPresent() const {{\n"
                               f"  return kind().hasOptionalField({oid});\n}}\n")
                out.append(f"{ct.cref} {v}::Ref::get_{x}() const {{\n"
                           f"  return ConstRef(kind()).get_{x}();\n}}\n")
                out.append(f"{ct.ref} {v}::Ref::ref_{x}() const {{\n"
                           f"  return messages::field<{T}>(kind(), {index});\n}}\n")
                if optional:
                    out.append(f"{ct.ref} {v}::Ref::set_{x}() const {{\n"
                               f"  return messages::include<{T}>(kind(), {oid}, {index});\n}}\n")
                else:
                    out.append(f"{ct.ref} {v}::Ref::set_{x}() const {{\n"
                               f"  return messages::field<{T}>(kind(), {index});\n}}\n")
                if ct.param is not None:
                    out.append(f"{ct.ref} {v}::Ref::set_{x}({ct.param} v) const {{\n"
                               f"  {ct.ref} c = set_{x}();\n  {ct.store}\n  return c;\n}}\n")
                if optional:
                    out.append(f"void {v}::Ref::omit_{x}() const {{\n"
                               f"  kind().removeOptionalField({oid});\n}}\n")
                # Whole objects act through their views.
                if optional:
                    out.append(f"bool {c}::{x}_isPresent() const {{ return ConstRef(*this)."
                               f"{x}_isPresent(); }}\n")
                out.append(f"{ct.cref} {c}::get_{x}() const {{ return ConstRef(*this)."
                           f"get_{x}(); }}\n")
                out.append(f"{ct.ref} {c}::ref_{x}() {{ return Ref(*this).ref_{x}(); }}\n")
                out.append(f"{ct.ref} {c}::set_{x}() {{ return Ref(*this).set_{x}(); }}\n")
                if ct.param is not None:
                    out.append(f"{ct.ref} {c}::set_{x}({ct.param} v) {{ return Ref(*this)."
                               f"set_{x}(v); }}\n")
                if optional:
                    out.append(f"void {c}::omit_{x}() {{ Ref(*this).omit_{x}(); }}\n")
            else:
                out.append(f"bool {v}::ConstRef::{x}_isSelected() const {{\n"
                           f"  return kind().currentSelection() == {index};\n}}\n")
                out.append(f"{ct.cref} {v}::ConstRef::get_{x}() const {{\n"
                           f"  return messages::selected<{T}>(kind());\n}}\n")
                out.append(f"bool {v}::Ref::{x}_isSelected() const {{\n"
                           f"  return kind().currentSelection() == {index};\n}}\n")
                out.append(f"{ct.cref} {v}::Ref::get_{x}() const {{\n"
                           f"  return ConstRef(kind()).get_{x}();\n}}\n")
                out.append(f"{ct.ref} {v}::Ref::ref_{x}() const {{\n"
                           f"  return messages::selected<{T}>(kind());\n}}\n")
                out.append(f"{ct.ref} {v}::Ref::select_{x}() const {{\n"
                           f"  return messages::select<{T}>(kind(), {index});\n}}\n")
                if ct.param is not None:
                    # The value is written into the new object before it replaces the old one.
                    out.append(f"{ct.ref} {v}::Ref::select_{x}({ct.param} v) const {{\n"
                               f"  messages::Alternative made(kind(), {index});\n"
                               f"  {ct.ref} c = ASN1::TypedView<{T}>::view(made.object());\n"
                               f"  {ct.store}\n  made.select();\n  return c;\n}}\n")
                if ct.param is None:
                    out.append(f"{c}::{c}(enum {s}::Id, const ASN1::Null&)\n"
                               f"    : ASN1::CHOICE(&theInfo, -1, nullptr) {{\n"
                               f"  select_{x}();\n}}\n")
                else:
                    out.append(f"{c}::{c}(enum {s}::Id, {ct.param} v)\n"
                               f"    : ASN1::CHOICE(&theInfo, -1, nullptr) {{\n"
                               f"  select_{x}(v);\n}}\n")
                out.append(f"bool {c}::{x}_isSelected() const {{ return ConstRef(*this)."
                           f"{x}_isSelected(); }}\n")
                out.append(f"{ct.cref} {c}::get_{x}() const {{ return ConstRef(*this)."
                           f"get_{x}(); }}\n")
                out.append(f"{ct.ref} {c}::ref_{x}() {{ return Ref(*this).ref_{x}(); }}\n")
                out.append(f"{ct.ref} {c}::select_{x}() {{ return Ref(*this).select_{x}(); }}\n")
                if ct.param is not None:
                    out.append(f"{ct.ref} {c}::select_{x}({ct.param} v) {{ return Ref(*this)."
                               f"select_{x}(v); }}\n")
            out.append("\n")
        return "".join(out)


def cxx_bool(flag):
    return "true" if flag else "false"


# ---------------------------------------------------------------------------------------------
# Test data: a filler per type (every OPTIONAL component and extension addition present) and
# the table of every type.

class TestWriter:
    def __init__(self, schema):
        self.schema = schema
        self.types = [t for m in sorted(schema.modules.values(), key=lambda m: m.name)
                      for t in m.types.values()]

    def write(self):
        out = ["// Generated by messages/gen.py; do not edit.\n"
               "// Test data: fill() for every type's view, filling every OPTIONAL component "
               "and extension\n"
               "// addition, and MESSAGES_TYPES(X), calling X(class, module, name, kind, "
               "alternatives) once per type.\n"
               "// The including file defines the class Filler first.\n\n"]
        for m in sorted(self.schema.modules.values(), key=lambda m: m.name):
            out.append(f"#include \"messages/{m.name}.h\"\n")
        out.append("\nnamespace generated {\n\n")
        for t in self.types:
            out.append(f"void fill(::{t.module.name}::view::{t.cls}::Ref v, Filler& f);\n")
        strings = [(t, m) for t in self.types if t.kind != "ENUMERATED"
                   for m in t.members if is_inline_string(m.type)]
        for t, m in strings:
            out.append(f"void fill({ctype(m.type, None, t, m).ref} v, Filler& f);\n")
        out.append("\n")
        for t in self.types:
            out.append(self.filler(t))
        for t, m in strings:
            out.append(f"void fill({ctype(m.type, None, t, m).ref} v, Filler& f) {{\n"
                       f"  v = {self.value_expr(m.type)};\n}}\n\n")
        out.append("}  // namespace generated\n\n")
        out.append("#define MESSAGES_TYPES(X) \\\n")
        for t in self.types:
            alternatives = len(t.members) if t.kind == "CHOICE" else 1
            out.append(f"  X({t.qualified}, \"{t.module.name}\", \"{t.name}\", {t.kind}, "
                       f"{alternatives}) \\\n")
        for t, m in strings:
            out.append(f"  X({ctype(m.type, None, t, m).cls}, \"{t.module.name}\", "
                       f"\"{t.name}.{m.name}\", STRING, 1) \\\n")
        out.append("\n")
        return "".join(out)

    @staticmethod
    def value_expr(type_):
        """An expression for a value of a kind that has a value form, else None."""
        if isinstance(type_, TypeRef):
            t = type_.target
            if t.kind != "ENUMERATED":
                return None
            # Items whose value the encoder accepts; the largest one comes first.
            values = sorted({i.value for i in t.members if 0 <= i.value}, reverse=True)
            listed = ", ".join(str(v) for v in values)
            return f"static_cast<{t.qualified}::NamedNumber>(f.pick({{{listed}}}))"
        if isinstance(type_, ListOf):
            return None
        name = type_.name
        if name == "INTEGER":
            return "f.integer()" if type_.lo is None else f"f.range({type_.lo}, {type_.hi}u)"
        if name == "BOOLEAN":
            return "f.boolean()"
        if name == "OCTET STRING":
            return "f.octets()"
        if name == "OBJECT IDENTIFIER":
            return "f.oid()"
        if name == "IA5String":
            return "f.text(0, 0)" if type_.lo is None else f"f.text({type_.lo}, {type_.hi})"
        return None  # NULL

    def fill_statement(self, type_, target, depth):
        """Statements filling the object behind handle expression `target` (a constructed type
        or a list)."""
        if isinstance(type_, ListOf):
            e = f"e{depth}"
            element = type_.element
            expr = self.value_expr(element)
            if expr is None:
                inner = "" if is_null(element) else self.fill_statement(element, e, depth + 1)
            elif isinstance(element, Builtin) and element.name == "IA5String":
                inner = f"{e}.assign({expr});"
            else:
                inner = f"{e} = {expr};"
            return (f"{{\n    auto list = {target};\n    list.resize(f.length());\n"
                    f"    for (auto&& {e} : list) {{ {inner} }}\n  }}")
        return f"fill({target}, f);"

    def member_statement(self, m, action):
        """set_/select_ of one component or alternative with a value, through the accessor
        that takes the value where there is one."""
        x = cxx_name(m.name)
        expr = self.value_expr(m.type)
        if expr is not None:
            return f"v.{action}_{x}({expr});"
        if is_null(m.type):
            return f"v.{action}_{x}();"
        return self.fill_statement(m.type, f"v.{action}_{x}()", 0)

    def filler(self, t):
        out = [f"void fill(::{t.module.name}::view::{t.cls}::Ref v, Filler& f) {{\n"]
        if t.kind == "ENUMERATED":
            expr = self.value_expr(TypeRefTo(t))
            out.append(f"  v = {expr};\n}}\n\n")
            return "".join(out)
        out.append("  const Filler::Level level(f);\n")
        if t.kind == "SEQUENCE":
            for m in t.members:
                statement = self.member_statement(m, "set")
                if m.optional or m.extension:
                    out.append(f"  if (f.optionals()) {{\n    {statement}\n  }}\n")
                else:
                    out.append(f"  {statement}\n")
        else:
            # Deep in a value the filler takes an alternative that ends the value.
            simple = next((k for k, m in enumerate(t.members) if not isinstance(m.type, TypeRef)
                           or m.type.target.kind == "ENUMERATED"), 0)
            out.append(f"  switch (f.choose({len(t.members)}, {simple})) {{\n")
            for k, m in enumerate(t.members):
                out.append(f"    case {k}:\n      {self.member_statement(m, 'select')}\n"
                           "      break;\n")
            out.append("  }\n")
        out.append("}\n\n")
        return "".join(out)


def is_null(type_):
    return isinstance(type_, Builtin) and type_.name == "NULL"


class TypeRefTo(TypeRef):
    def __init__(self, target):
        super().__init__(target.name, target.line)
        self.target = target


# ---------------------------------------------------------------------------------------------

def write_file(path, text):
    # Always rewritten, so that the build sees every output newer than its inputs.
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True, help="folder for the generated files")
    parser.add_argument("sources", nargs="+", help="schema sources, one module each")
    args = parser.parse_args(argv)
    try:
        modules = []
        for path in args.sources:
            with open(path, encoding="utf-8") as f:
                module = Parser(path, f.read()).module()
            stem = os.path.splitext(os.path.basename(path))[0]
            if stem != module.name:
                raise SchemaError(path, 1, f"module '{module.name}' must be in a file named "
                                  f"{module.name}.asn")
            modules.append(module)
        schema = Schema(modules)
        schema.check()
    except SchemaError as e:
        print(f"gen.py: error: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"gen.py: error: {e}", file=sys.stderr)
        return 1
    os.makedirs(args.out, exist_ok=True)
    for module in schema.modules.values():
        writer = ModuleWriter(schema, module)
        write_file(os.path.join(args.out, f"{module.name}_decl.h"), writer.declarations())
        write_file(os.path.join(args.out, f"{module.name}.h"), writer.header())
        write_file(os.path.join(args.out, f"{module.name}.cpp"), writer.source())
    write_file(os.path.join(args.out, "test_types.inc"), TestWriter(schema).write())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
