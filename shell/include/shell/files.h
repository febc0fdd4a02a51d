// File operations the program and the shell's services share.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace shell {

// Replaces the file with exactly these bytes, or leaves it as it was: the bytes go to a new file
// in the same folder, are flushed to the disk and the new file is renamed over the old one.
// Fails with the operating system's description of the failure.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace shell
