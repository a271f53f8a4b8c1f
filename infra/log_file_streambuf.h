#ifndef INFRA_LOG_FILE_STREAMBUF_H
#define INFRA_LOG_FILE_STREAMBUF_H

// A stream buffer that writes its text into one log file per hour of day, <directory>/YYYY_MM_DD-HH.log,
// each line led by "MM:SS:uuuuu: " of the moment its first characters were written. The file is
// buffered: text reaches the disk when the file buffer fills, at the change of hour and at the end.

#include <ctime>
#include <fstream>
#include <memory>
#include <streambuf>
#include <string>

class LogFileStreamBuf : public std::streambuf {
public:
    // Opens the file of the current hour at once; a file that does not open swallows the text
    // until the next change of hour.
    explicit LogFileStreamBuf(std::string const& directory);
    LogFileStreamBuf(LogFileStreamBuf const&) = delete;
    LogFileStreamBuf& operator=(LogFileStreamBuf const&) = delete;
    // Writes what is still held, then closes the file.
    ~LogFileStreamBuf() override;

protected:
    // Takes ownership of an area made with new char[size]; a size of 1 or less is ignored and the
    // area stays the caller's.
    std::streambuf* setbuf(char* area, std::streamsize size) override;
    int sync() override;
    int_type overflow(int_type c) override;

private:
    void NewFile(std::tm const& local);
    void write(char const* from, char const* to);

    std::filebuf mFile;
    std::string mDirectory;
    int mHour = -1;
    bool mMidLine = false;
    std::unique_ptr<char[]> mArea;
};

#endif
