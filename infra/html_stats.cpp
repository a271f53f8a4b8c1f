#include "infra/html_stats.h"

#include <memory>

namespace Stat {
namespace Html {

namespace {

// Stands in for whatever a suppressed section would have shown: it answers nothing, so the
// section's body, nested sections included, is read through without output.
class UnknownObject : public Object {
public:
    Value statistics_value(std::string const&) const override { return Value(); }
    Object* statistics_object(std::string const&) const override { return nullptr; }
    std::unique_ptr<IteratorBase> statistics_iterator(std::string const&) const override { return nullptr; }
};

}  // namespace

bool generateV1(Object& root, std::ostream& out, std::istream& in) {
    GeneratorV1 generator(root, out, in);
    return generator.generate();
}

GeneratorV1::GeneratorV1(Object& root, std::ostream& out, std::istream& in)
    : mRoot(root),
      mOut(out),
      mIn(in),
      mStack(1, &root),
      mCurrent(&root),
      mInputState(&GeneratorV1::pinput_initial),
      mOutputState(&GeneratorV1::poutput_pass) {}

bool GeneratorV1::generate() {
    mIgnoreDepth = 0;
    generate_body();
    return !mFailed;
}

bool GeneratorV1::generate_body() {
    while (!mEnded) {
        Token const token = parse();
        switch (token.type) {
        case Token::EndOfInput:
            return true;
        case Token::Section:
            if (token.name == "end") return true;  // closes the section being generated
            section(token.name);
            break;
        case Token::Value:
            value(token.name);
            break;
        }
    }
    return true;
}

void GeneratorV1::section(std::string const& name) {
    std::unique_ptr<IteratorBase> list = mCurrent->statistics_iterator(name);
    if (!list) {
        sub_object(name);
        return;
    }
    if (!list->valid()) {
        ignore_object();
        return;
    }
    // The body is reread from just after the opening for every further element.
    std::streampos const body = mIn.tellg();
    sub_object(list->current());
    if (!list->next()) return;
    while (!mEnded && list->valid()) {
        if (body == std::streampos(-1) || !mIn.seekg(body)) {
            mFailed = true;
            stop();
            return;
        }
        sub_object(list->current());
        list->next();
    }
}

void GeneratorV1::value(std::string const& name) {
    for (auto object = mStack.rbegin(); object != mStack.rend(); ++object) {
        Value const found = (*object)->statistics_value(name);
        if (found) {
            put(found.text);
            return;
        }
    }
    put(mCaptured);  // nobody defines it: the reference stays as written
}

void GeneratorV1::sub_object(std::string const& name) {
    if (Object* object = mCurrent->statistics_object(name))
        sub_object(*object);
    else
        ignore_object();
}

void GeneratorV1::sub_object(Object& obj) {
    // Each level costs stack; a template nesting without end must not exhaust it.
    if (mStack.size() > maxDepth) {
        mFailed = true;
        stop();
        return;
    }
    mStack.push_back(&obj);
    mCurrent = &obj;
    generate_body();
    mStack.pop_back();
    mCurrent = mStack.back();
}

void GeneratorV1::ignore_object() {
    UnknownObject unknown;
    ++mIgnoreDepth;
    sub_object(unknown);
    --mIgnoreDepth;
}

void GeneratorV1::stop() { mEnded = true; }

void GeneratorV1::put(char c) {
    if (mIgnoreDepth == 0) mOut.put(c);
}

void GeneratorV1::put(std::string const& text) {
    if (mIgnoreDepth == 0) mOut.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// ---- Template scanner

GeneratorV1::Token GeneratorV1::parse() {
    mToken = Token();
    mTokenReady = false;
    for (;;) {
        std::istream::int_type const next = mIn.get();
        if (std::istream::traits_type::eq_int_type(next, std::istream::traits_type::eof())) break;
        char const c = std::istream::traits_type::to_char_type(next);
        // The output handler runs in the state the input handler left, so a character that
        // starts a marker is withheld with it.
        (this->*mInputState)(c);
        (this->*mOutputState)(c);
        if (mTokenReady) return mToken;
    }
    // A marker cut short by the end of the template is template text, not a marker.
    if (inMarker()) put(mCaptured);
    next_state(&GeneratorV1::pinput_initial, &GeneratorV1::poutput_pass);
    stop();
    return Token();
}

void GeneratorV1::next_input(State state) {
    mInputState = state;
    on_change_input_state();
}

void GeneratorV1::next_output(State state) {
    mOutputState = state;
    on_change_output_state();
}

void GeneratorV1::next_state(State input, State output) {
    next_input(input);
    next_output(output);
}

void GeneratorV1::on_change_input_state() {}

void GeneratorV1::on_change_output_state() {
    if (mOutputState == &GeneratorV1::poutput_capture) mCaptured.clear();
}

// Not a marker after all: what was withheld is written, and the rest of the tag passes.
void GeneratorV1::flush() {
    put(mCaptured);
    next_state(&GeneratorV1::pinput_section_body, &GeneratorV1::poutput_pass);
}

bool GeneratorV1::inMarker() const {
    return mOutputState == &GeneratorV1::poutput_capture && mInputState != &GeneratorV1::pinput_delayed_initial;
}

void GeneratorV1::pinput_initial(char c) {
    if (c == '<')
        next_state(&GeneratorV1::pinput_section_open, &GeneratorV1::poutput_capture);
    else if (c == '%')
        next_state(&GeneratorV1::pinput_value_open, &GeneratorV1::poutput_capture);
}

void GeneratorV1::pinput_section_open(char c) {
    if (c == '!')
        next_input(&GeneratorV1::pinput_section_comment1);
    else
        flush();
}

void GeneratorV1::pinput_section_comment1(char c) {
    if (c == '-')
        next_input(&GeneratorV1::pinput_section_comment2);
    else
        flush();
}

void GeneratorV1::pinput_section_comment2(char c) {
    if (c == '-') {
        mToken.name.clear();
        mToken.type = Token::Section;
        next_input(&GeneratorV1::pinput_section_obj_begin1);
    } else {
        flush();
    }
}

void GeneratorV1::pinput_section_obj_begin1(char c) {
    if (c == 'G')
        next_input(&GeneratorV1::pinput_section_obj_begin2);
    else
        flush();
}

void GeneratorV1::pinput_section_obj_begin2(char c) {
    if (c == 'E')
        next_input(&GeneratorV1::pinput_section_obj_begin3);
    else
        flush();
}

void GeneratorV1::pinput_section_obj_begin3(char c) {
    if (c == 'N')
        next_input(&GeneratorV1::pinput_section_obj_begin4);
    else
        flush();
}

void GeneratorV1::pinput_section_obj_begin4(char c) {
    if (c == '.')
        next_input(&GeneratorV1::pinput_section_obj_name);
    else
        flush();
}

void GeneratorV1::pinput_section_body(char c) {
    if (c == '>') next_input(&GeneratorV1::pinput_initial);
}

void GeneratorV1::pinput_section_obj_name(char c) {
    if (c == '-')
        next_input(&GeneratorV1::pinput_section_obj_name_end1);
    else
        mToken.name += c;
}

void GeneratorV1::pinput_section_obj_name_end1(char c) {
    if (c == '-') {
        next_input(&GeneratorV1::pinput_section_obj_name_end2);
    } else {
        mToken.name += '-';
        mToken.name += c;
        next_input(&GeneratorV1::pinput_section_obj_name);
    }
}

// Whatever follows the name's two hyphens up to the '>' is dropped.
void GeneratorV1::pinput_section_obj_name_end2(char c) {
    if (c == '>') {
        mTokenReady = true;
        next_input(&GeneratorV1::pinput_delayed_initial);
    }
}

void GeneratorV1::pinput_value_open(char c) {
    if (c == '%') {
        // "%%" stands for itself: both percent signs are written.
        put('%');
        next_state(&GeneratorV1::pinput_initial, &GeneratorV1::poutput_pass);
    } else {
        mToken.name.assign(1, c);
        mToken.type = Token::Value;
        next_input(&GeneratorV1::pinput_value_body);
    }
}

void GeneratorV1::pinput_value_body(char c) {
    if (c == '%') {
        mTokenReady = true;
        next_input(&GeneratorV1::pinput_delayed_initial);
    } else {
        mToken.name += c;
    }
}

// The first character after a marker: output passes again, and the character may itself start
// the next marker.
void GeneratorV1::pinput_delayed_initial(char c) {
    next_state(&GeneratorV1::pinput_initial, &GeneratorV1::poutput_pass);
    pinput_initial(c);
}

void GeneratorV1::poutput_pass(char c) { put(c); }

void GeneratorV1::poutput_capture(char c) {
    mCaptured += c;
    // No name is this long: give the text back rather than withhold an unbounded amount.
    if (mCaptured.size() >= maxMarker && inMarker()) {
        put(mCaptured);
        next_state(&GeneratorV1::pinput_initial, &GeneratorV1::poutput_pass);
    }
}

void GeneratorV1::poutput_ignore(char) {}

}  // namespace Html
}  // namespace Stat
