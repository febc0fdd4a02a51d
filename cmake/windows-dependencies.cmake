# The libraries of a Windows build (cmake/mingw-w64.cmake), which the system's packages don't
# provide for Windows: the header-only JSON library from the build machine's headers, GoogleTest
# built from its sources with the cross compiler, and the web view's SDK, which
# scripts/build-windows fetches from its NuGet package. Included by the top-level CMakeLists.txt
# in place of the Linux build's find_package calls.
include_guard(GLOBAL)

# The JSON library: only its own folder of headers is put on the include path, never the build
# machine's /usr/include as a whole (whose C library headers would shadow the target's).
find_path(TOVENMARK_JSON_HEADERS nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH)
if(NOT EXISTS "${TOVENMARK_JSON_HEADERS}/nlohmann/json.hpp")
  message(FATAL_ERROR "nlohmann/json.hpp not found in TOVENMARK_JSON_HEADERS (scripts/setup --windows installs it)")
endif()
set(json_include "${CMAKE_BINARY_DIR}/dependencies/json/include")
file(MAKE_DIRECTORY "${json_include}")
file(CREATE_LINK "${TOVENMARK_JSON_HEADERS}/nlohmann" "${json_include}/nlohmann" SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE "${json_include}")

# GoogleTest, built here; its CMake files name the libraries as its package does (GTest::gtest).
if(TOVENMARK_BUILD_TESTS)
  if(NOT EXISTS "${TOVENMARK_GOOGLETEST_SOURCES}/CMakeLists.txt")
    message(FATAL_ERROR "GoogleTest's sources not found in TOVENMARK_GOOGLETEST_SOURCES (\"${TOVENMARK_GOOGLETEST_SOURCES}\"; scripts/setup --windows installs them)")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory("${TOVENMARK_GOOGLETEST_SOURCES}" "${CMAKE_BINARY_DIR}/dependencies/googletest" EXCLUDE_FROM_ALL SYSTEM)
endif()

# The web view's SDK: the native folder of the NuGet package Microsoft.Web.WebView2 (its headers
# in include/, the loader in x64/). The backend that will use it is not there yet, so a build
# without a backend only checks a folder it was given.
set(TOVENMARK_WEBVIEW2_SDK "" CACHE PATH
    "The native folder (build/native) of the NuGet package Microsoft.Web.WebView2; scripts/build-windows sets it")
if(TOVENMARK_WEBVIEW2_SDK)
  set(TOVENMARK_WEBVIEW2_LOADER "${TOVENMARK_WEBVIEW2_SDK}/x64/WebView2Loader.dll")
  foreach(file "${TOVENMARK_WEBVIEW2_SDK}/include/WebView2.h" "${TOVENMARK_WEBVIEW2_LOADER}")
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "TOVENMARK_WEBVIEW2_SDK (\"${TOVENMARK_WEBVIEW2_SDK}\") lacks ${file}")
    endif()
  endforeach()
  add_library(webview2_sdk INTERFACE IMPORTED GLOBAL)
  target_include_directories(webview2_sdk SYSTEM INTERFACE "${TOVENMARK_WEBVIEW2_SDK}/include")
  message(STATUS "WebView2 SDK: ${TOVENMARK_WEBVIEW2_SDK}")
elseif(NOT TOVENMARK_BACKEND STREQUAL "none")
  message(FATAL_ERROR "a Windows program needs the WebView2 SDK: set TOVENMARK_WEBVIEW2_SDK (scripts/build-windows does)")
endif()

# The tests' few POSIX calls, for Windows (tests/support/win32/posix.h): in front of every
# source that uses GoogleTest.
if(TOVENMARK_BUILD_TESTS)
  set(TOVENMARK_TEST_POSIX_SHIMS "${CMAKE_SOURCE_DIR}/tests/support/win32/posix.h")
  target_compile_options(gtest INTERFACE -include "${TOVENMARK_TEST_POSIX_SHIMS}")
endif()
# The tests of a test program are listed by running it under Wine, which may take longer than a
# build step's discovery allows while the machine is busy: they are listed when ctest runs, and
# may take a minute (cmake/windows/GoogleTest.cmake).
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
list(PREPEND CMAKE_MODULE_PATH "${CMAKE_CURRENT_LIST_DIR}/windows")
