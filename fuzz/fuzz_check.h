// What the fuzz targets share: an invariant check that stops the run with a message, and the
// input as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

// A broken invariant is a finding like a crash: print what was expected and abort, so that
// libFuzzer keeps the input.
#define FUZZ_CHECK(condition, ...)                                                    \
    do {                                                                              \
        if (!(condition)) {                                                           \
            std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, \
                         #condition);                                                 \
            std::fprintf(stderr, __VA_ARGS__);                                        \
            std::fputc('\n', stderr);                                                 \
            std::abort();                                                             \
        }                                                                             \
    } while (false)

inline std::string_view fuzz_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The text before the first newline, and the rest after it (nothing when there is no newline).
struct FuzzSplit {
    std::string_view first;
    std::string_view rest;
    bool split = false;
};

inline FuzzSplit fuzz_split_line(std::string_view text) {
    const auto newline = text.find('\n');
    if (newline == std::string_view::npos) return {text, {}, false};
    return {text.substr(0, newline), text.substr(newline + 1), true};
}
