#ifndef TESTS_SUPPORT_STREAM_CAPTURE_H
#define TESTS_SUPPORT_STREAM_CAPTURE_H
// One of the standard streams (std::clog, std::cerr) written into a buffer for the life of the
// object, and given back to what it wrote to before.

#include <ostream>
#include <sstream>
#include <string>

namespace testsupport {

class StreamCapture {
public:
    explicit StreamCapture(std::ostream& stream) : stream(stream), saved(stream.rdbuf(text.rdbuf())) {}
    StreamCapture(StreamCapture const&) = delete;
    StreamCapture& operator=(StreamCapture const&) = delete;
    ~StreamCapture() { stream.rdbuf(saved); }

    std::string str() const { return text.str(); }
    void clear() { text.str(""); }

    // What came since the last take, and the buffer emptied.
    std::string Take()
    {
        std::string const taken = text.str();
        clear();
        return taken;
    }

private:
    std::ostream& stream;
    std::ostringstream text;
    std::streambuf* saved;
};

} // namespace testsupport

#endif
