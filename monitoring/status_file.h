#ifndef MONITORING_STATUS_FILE_H
#define MONITORING_STATUS_FILE_H
// Internal to monitoring: how the status files under /var/monitoring/ are written, their
// directories made and emptied. The server runs as root and the directory is read by other
// local programs, so a file is never written through whatever name is in its place: its new
// text goes to a fresh file in the same directory, which is then renamed over the old name (a
// symbolic link planted there is replaced, its target left alone).

#include <cstddef>
#include <functional>
#include <string>

namespace Monitoring {

// Directories are made searchable and readable by everyone, writable by the server alone.
constexpr unsigned directoryMode = 0755;
// Status files are readable by everyone.
constexpr unsigned fileMode = 0644;

// The longest name one directory entry may have.
constexpr std::size_t nameMax = 255;

// The step at which a write failed: making the temporary file, setting its mode, writing its
// text, closing it, or renaming it into place.
enum class WriteFailure { none, create, chmod, write, close, rename };

// The step's name as a log line gives it ("create", "chmod", "write", "close", "rename").
char const* StepName(WriteFailure step);

// `text` becomes the whole content of `path`. On failure errno says why, and `failure` where.
bool ReplaceFile(std::string const& path, std::string const& text, WriteFailure& failure);

// A directory with directoryMode; false with errno.
bool MakeDirectory(std::string const& path);
// True when the path names a directory (a link to one counts).
bool DirectoryExists(std::string const& path);

// Removes every entry directly in `directory` (ending in '/') whose name `take` accepts: files
// and links go, a directory only when it is empty. `before` is told each name before it goes.
void RemoveEntries(std::string const& directory, std::function<bool(std::string const&)> const& take,
                   std::function<void(std::string const&)> const& before = nullptr);

// A name from the controller that may become one component of a path: not empty, not "." or
// "..", at most nameMax characters, and only of letters, digits, '_', '-' and '.'.
bool SafeName(std::string const& name);

} // namespace Monitoring

#endif
