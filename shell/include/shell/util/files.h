// A utility beside the shell's API: the file operations the program and the shell's services
// share.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <shell/result.h>

namespace shell {

// Far above any file the program keeps (its settings and records are a few hundred bytes).
inline constexpr std::size_t small_file_limit = 1 << 20;

// The whole content of a regular file of at most `limit` bytes. Anything else fails, with the
// operating system's description or a sentence of its own: a missing or unreadable file, a
// folder, a pipe, a device (also through a link), a longer file, a read error. Never blocks on a
// pipe nobody writes to, never reads more than `limit` + 1 bytes.
Result<std::string> read_small_file(const std::filesystem::path& path,
                                                        std::size_t limit = small_file_limit);

// Replaces the file with exactly these bytes, or leaves it as it was: the bytes go to a new file
// in the same folder, are flushed to the disk and the new file is renamed over the old one.
// A link is followed, and the file it leads to is the one replaced (in that file's folder). The
// new file keeps the permissions of the file it replaces; a first file gets the usual ones for
// the process's umask. Only a regular file is replaced, never a folder, pipe or device. A
// file-size limit of the process makes the write fail with the system's text, rather than end
// the process. Fails with the operating system's description of the failure.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace shell
