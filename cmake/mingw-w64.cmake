# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (scripts/setup --windows installs
# it; scripts/build-windows uses this file). The posix-threads flavour of the compiler is the
# one whose C++ library has std::thread, std::mutex and std::condition_variable.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TOVENMARK_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TOVENMARK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOVENMARK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TOVENMARK_MINGW_TRIPLET}-windres)

# Headers and libraries of the target only, never the build machine's; programs (the build-time
# tools) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TOVENMARK_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config would otherwise answer with the build machine's libraries.
set(ENV{PKG_CONFIG_LIBDIR} "${CMAKE_FIND_ROOT_PATH}/lib/pkgconfig")

# Every program carries its C and C++ run time and the threads library inside, so that it runs
# from any folder (and under Wine) without DLLs of the compiler beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Windows 10 (version 1903 and later, which ships ICU as icu.dll) is the oldest system targeted.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT}")

# What the build takes from the build machine's Debian packages: GoogleTest's sources (package
# googletest), built with this compiler, and the header-only JSON library (nlohmann-json3-dev).
set(TOVENMARK_GOOGLETEST_SOURCES "/usr/src/googletest" CACHE PATH "GoogleTest's sources, built for Windows")
set(TOVENMARK_JSON_HEADERS "/usr/include" CACHE PATH "The folder that holds nlohmann/json.hpp")

# Programs built for Windows run under Wine here: ctest runs the tests through it, and so does
# the discovery of a test program's tests.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../tests/support/run-with-wine"
    CACHE FILEPATH "Runs a Windows program on this machine")
