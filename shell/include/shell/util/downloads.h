// Where a download is saved and under which name: the name a server or page suggests, made
// safe for a file of its own in the downloads folder, and the file operations that never
// overwrite what the folder holds.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <shell/result.h>

namespace shell {

// The longest file name the common file systems take, in bytes.
inline constexpr std::size_t max_download_name_bytes = 255;

// The suggested name as the name of a file in the downloads folder: only its last path
// component (both "/" and "\" separate), valid UTF-8 (broken sequences become "_"), without
// control characters (tabs and line breaks become spaces), without leading dots and without
// spaces around it, at most max_download_name_bytes bytes, cut between characters and keeping
// the extension where that leaves room for a name before it; "download" when nothing is left.
std::string clean_download_name(std::string_view suggested);

// The n-th alternative of a clean name, for n >= 1: "invoice (n).pdf", "archive (n).tar.gz",
// "notes (n)"; shortened before the number where the whole would be too long.
std::string numbered_download_name(std::string_view name, int n);

// Whether opening the saved file with the desktop's default program for it would run code that
// came with it: a program, a script, a launcher, an installer package or a Java archive, by its
// name's extension ("report.sh", "tool.desktop", "app.jar", case ignored) or by its first bytes
// (an ELF or PE program, a "#!" script). Such a file is shown in its folder, never opened.
bool download_runs_code(std::string_view name, std::string_view first_bytes);

// A new, empty file of the owner's in `folder` for a download to be written to, under a hidden
// temporary name of its own; short enough that the web engine may add a suffix of its own.
Result<std::filesystem::path> create_download_file(const std::filesystem::path& folder);

// Moves the finished temporary file into `folder` under `name`, or under the first of
// numbered_download_name(name, 1), (2), ... that is free at that moment. An existing file is
// never replaced, also one that appears while this runs. Returns where the file went; on
// failure the temporary file is left where it is, for the caller to remove.
Result<std::filesystem::path> move_download_into_place(const std::filesystem::path& temporary,
                                                                          const std::filesystem::path& folder,
                                                                          std::string_view name);

}  // namespace shell
