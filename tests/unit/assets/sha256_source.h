// A script's hash source of the content policy, computed in the test from the file on disk,
// independently of the embedder: with GLib on Linux (sha256_glib.cpp), with the system's
// cryptography on Windows (sha256_win32.cpp).
#pragma once

#include <string>

std::string sha256_source_of(const std::string& bytes);
