# CMake's GoogleTest module for the Windows build, found first through CMAKE_MODULE_PATH
# (cmake/windows-dependencies.cmake): the same functions, except that listing a test program's
# tests may take up to a minute, as Wine starting on a busy machine can, where the module's
# default allows five seconds. A folder's own DISCOVERY_TIMEOUT still wins.
include_guard(GLOBAL)
include("${CMAKE_ROOT}/Modules/GoogleTest.cmake")

function(gtest_discover_tests target)
  _gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 ${ARGN})
endfunction()
