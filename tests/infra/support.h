#ifndef TESTS_INFRA_SUPPORT_H
#define TESTS_INFRA_SUPPORT_H

// Helpers of the infra tests: a private temporary directory and the capture of a standard stream.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace testsupport {

// A fresh directory made with mkdtemp, removed with its contents at the end of the test.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "infra-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        mPath = pattern;
    }
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(mPath, ignored);
    }

    // Writes the bytes to a file of the directory and returns its path.
    std::string write(std::string const& name, std::string const& bytes) const {
        std::string const path = (mPath / name).string();
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + path);
        return path;
    }
    std::string path(std::string const& name) const { return (mPath / name).string(); }

private:
    std::filesystem::path mPath;
};

// Redirects a stream (std::cerr, std::clog, std::cout) into a buffer for the lifetime of the object.
class Capture {
public:
    explicit Capture(std::ostream& stream) : mStream(stream), mOld(stream.rdbuf(mBuffer.rdbuf())) {}
    Capture(Capture const&) = delete;
    Capture& operator=(Capture const&) = delete;
    ~Capture() { mStream.rdbuf(mOld); }

    std::string str() const { return mBuffer.str(); }

private:
    std::ostream& mStream;
    std::ostringstream mBuffer;
    std::streambuf* mOld;
};

}  // namespace testsupport

#endif
