#ifndef INFRA_HTML_STATS_H
#define INFRA_HTML_STATS_H

// Fills a text template (usually an HTML page) from a statistics tree. Plain text is copied;
// %name% is replaced by the value of the innermost open object that defines it (left as it stands
// when none does); <!--GEN.name--> ... <!--GEN.end--> is generated once for the sub-object of that
// name, once per element of the list of that name, or not at all. A list section rereads its
// body, so the input must support tellg and seekg. The template is outside input: whatever it
// holds, the generator copies or drops it and returns; it never reads beyond the input.

#include "infra/stat_object.h"

#include <cstddef>
#include <istream>
#include <list>
#include <ostream>
#include <string>

namespace Stat {
namespace Html {

class GeneratorV1 {
public:
    struct Token {
        enum Type { Section = 0, Value = 1, EndOfInput = 2 };
        Type type = EndOfInput;
        std::string name;
    };

    // Deepest section nesting followed; a template nesting deeper ends the generation.
    static constexpr unsigned maxDepth = 100;
    // Longest marker text withheld while it is being recognised; a longer one is plain text.
    static constexpr std::size_t maxMarker = 65536;

    GeneratorV1(Object& root, std::ostream& out, std::istream& in);
    GeneratorV1(GeneratorV1 const&) = delete;
    GeneratorV1& operator=(GeneratorV1 const&) = delete;

    // Copies the template to the output. False only when the template cannot be followed: it
    // nests sections deeper than maxDepth, or a list section needs a rewind the input refuses.
    // The output then holds what was generated up to that point.
    bool generate();

private:
    using State = void (GeneratorV1::*)(char);

    bool generate_body();
    Token parse();
    void section(std::string const& name);
    void value(std::string const& name);
    void sub_object(std::string const& name);
    void sub_object(Object& obj);
    void ignore_object();
    void stop();

    void put(char c);
    void put(std::string const& text);

    void next_input(State state);
    void next_output(State state);
    void next_state(State input, State output);
    void on_change_input_state();
    void on_change_output_state();
    void flush();
    bool inMarker() const;

    // Template scanner: one handler per input state, then one per output state.
    void pinput_initial(char c);
    void pinput_section_open(char c);
    void pinput_section_comment1(char c);
    void pinput_section_comment2(char c);
    void pinput_section_obj_begin1(char c);
    void pinput_section_obj_begin2(char c);
    void pinput_section_obj_begin3(char c);
    void pinput_section_obj_begin4(char c);
    void pinput_section_body(char c);
    void pinput_section_obj_name(char c);
    void pinput_section_obj_name_end1(char c);
    void pinput_section_obj_name_end2(char c);
    void pinput_value_open(char c);
    void pinput_value_body(char c);
    void pinput_delayed_initial(char c);

    void poutput_pass(char c);
    void poutput_capture(char c);
    void poutput_ignore(char c);

    Object& mRoot;
    std::ostream& mOut;
    std::istream& mIn;
    std::list<Object*> mStack;  // objects of the open sections, outermost (root) first
    Object* mCurrent;           // the last of mStack
    int mIgnoreDepth = 0;       // open sections whose output is suppressed

    State mInputState;
    State mOutputState;
    Token mToken;
    bool mTokenReady = false;
    std::string mCaptured;  // template text withheld while a possible marker is read

    bool mEnded = false;   // the input is exhausted or refused: every open level ends
    bool mFailed = false;  // ended because the template could not be followed
};

bool generateV1(Object& root, std::ostream& out, std::istream& in);

}  // namespace Html
}  // namespace Stat

#endif
