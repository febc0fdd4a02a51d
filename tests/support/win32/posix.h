// The few POSIX calls of the test support and the portable tests that Windows' C library lacks,
// for the Windows build's tests only: cmake/windows-dependencies.cmake puts this header in
// front of every source that uses GoogleTest, and of the test support's own.
#pragma once

// Only C headers: this one comes before everything else a source includes.
#include <direct.h>
#include <errno.h>
#include <process.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

// (process.h declares it only once the system's headers have set the kind of program up.)
extern "C" __declspec(dllimport) int __cdecl _getpid(void);

inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && getenv(name)) return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

// Windows' C library has no unset variable apart from an empty one, which _putenv_s removes.
inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }

// Replaces the trailing XXXXXX of the pattern with letters of a folder that it makes, as POSIX's.
inline char* mkdtemp(char* pattern) {
    const size_t length = strlen(pattern);
    if (length < 6 || strcmp(pattern + length - 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return nullptr;
    }
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // Distinct between processes (the process id) and between calls (a count), with the clock.
    static unsigned counter = 0;
    unsigned long long value = (static_cast<unsigned long long>(_getpid()) << 32) ^ (++counter * 2654435761u) ^
                               static_cast<unsigned long long>(clock());
    for (int attempt = 0; attempt < 100; ++attempt, value = value * 6364136223846793005ull + 1442695040888963407ull) {
        unsigned long long rest = value;
        for (size_t i = length - 6; i < length; ++i, rest /= 36) pattern[i] = letters[rest % 36];
        if (_mkdir(pattern) == 0) return pattern;
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}
