# How the test folders register their tests. tests/CMakeLists.txt includes this file before it
# adds the folders, so every folder can call these functions.
include(GoogleTest)

# Runs a command on a virtual display and a session bus of its own (see the script).
set(TOVENMARK_RUN_WITH_DISPLAY "${CMAKE_CURRENT_LIST_DIR}/run-with-display")
# The loopback stand-in of the server, which the tests start themselves.
set(TOVENMARK_TEST_SERVER_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/test_server.py")
# The system's Python, which has the GObject bindings (python3-gi) and the accessibility library.
find_program(TOVENMARK_SYSTEM_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)

# tovenmark_find_tools(<result> <what> [PYTHON] <tool>... [TARGETS <target>...])
# Sets <result> to whether every target is built and every tool (and the system's Python, with
# PYTHON) is installed. A missing target leaves the tests out without a word (the build says
# what it leaves out); a missing tool says that <what> are left out.
function(tovenmark_find_tools result what)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "TARGETS")
  set(${result} TRUE PARENT_SCOPE)
  foreach(target IN LISTS arg_TARGETS)
    if(NOT TARGET ${target})
      set(${result} FALSE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  foreach(tool IN LISTS arg_UNPARSED_ARGUMENTS)
    if(tool STREQUAL "PYTHON")
      set(variable TOVENMARK_SYSTEM_PYTHON)
      set(tool python3)
    else()
      string(MAKE_C_IDENTIFIER "TOVENMARK_TOOL_${tool}" variable)
      find_program(${variable} ${tool})
    endif()
    if(NOT ${variable})
      message(WARNING "${what} left out: ${tool} is missing (scripts/setup installs it)")
      set(${result} FALSE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# The command prefix that runs a test on what it needs: DISPLAY, a display and a session bus of
# its own (the bus starts no service on demand unless SERVICES_ON_DEMAND is given); BUS, only a
# session bus of its own. A Windows program on a display runs under Wine on it (run-with-wine
# --keep-display).
function(tovenmark_test_runner out)
  cmake_parse_arguments(PARSE_ARGV 1 arg "DISPLAY;BUS;SERVICES_ON_DEMAND" "" "")
  if(arg_DISPLAY)
    set(runner "${TOVENMARK_RUN_WITH_DISPLAY}")
    if(arg_SERVICES_ON_DEMAND)
      list(APPEND runner --services-on-demand)
    endif()
    if(WIN32)
      list(APPEND runner "${CMAKE_CROSSCOMPILING_EMULATOR}" --keep-display)
    endif()
  elseif(arg_BUS)
    find_program(TOVENMARK_DBUS_RUN_SESSION dbus-run-session REQUIRED)
    set(runner "${TOVENMARK_DBUS_RUN_SESSION}" --)
  else()
    set(runner "")
  endif()
  set(${out} "${runner}" PARENT_SCOPE)
endfunction()

# tovenmark_discover_tests(<target> [DISPLAY | BUS] [SERVICES_ON_DEMAND] [PREFIX <prefix>]
#                          [LABELS <label>...] [ENVIRONMENT <NAME=value>...] [TIMEOUT <seconds>])
# Registers every test of a googletest program, each in a process of its own (GLib reads the
# home and XDG folders once a process), on what it needs (see tovenmark_test_runner). Tests on a
# display draw without compositing, which a virtual display doesn't have.
function(tovenmark_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "DISPLAY;BUS;SERVICES_ON_DEMAND" "PREFIX;TIMEOUT" "LABELS;ENVIRONMENT")
  # The runner reads DISPLAY, BUS and SERVICES_ON_DEMAND among the rest.
  tovenmark_test_runner(runner ${ARGN})
  set(environment ${arg_ENVIRONMENT})
  set(extra_properties "")
  if(arg_DISPLAY AND WIN32)
    # Wine's programs on displays share the one prefix of run-with-wine --keep-display, whose
    # desktop stays on one display at a time.
    list(APPEND extra_properties RESOURCE_LOCK wine_display)
  elseif(arg_DISPLAY)
    list(PREPEND environment WEBKIT_DISABLE_COMPOSITING_MODE=1)
  endif()
  # gtest_discover_tests splits a list-valued property into words (ENVIRONMENT "A=1;B=2" would
  # set neither), so the variables go on the command line through env, and the labels on the
  # folder, whose tests all get them.
  if(environment)
    find_program(TOVENMARK_ENV env REQUIRED)
    list(PREPEND runner "${TOVENMARK_ENV}" ${environment})
  endif()
  if(runner)
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${runner}")
  endif()
  if(NOT arg_LABELS)
    message(FATAL_ERROR "tovenmark_discover_tests(${target}): give the tests LABELS")
  endif()
  set_property(DIRECTORY APPEND PROPERTY LABELS ${arg_LABELS})
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 240)
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_PREFIX "${arg_PREFIX}"
    PROPERTIES TIMEOUT ${arg_TIMEOUT} ${extra_properties})
endfunction()

# tovenmark_program_test(<name> <script> [WATCHER] [ARGS <argument>...] [LABELS <label>...]
#                        [TIMEOUT <seconds>])
# A Python script that drives the built program as a user starts it, on a display and the
# ordinary session bus of its own (which starts the accessibility bus that the scripts read
# pages through). The script gets --program and --test-server, --watcher with the panel's
# StatusNotifierWatcher stand-in when WATCHER is given, then ARGS.
function(tovenmark_program_test name script)
  cmake_parse_arguments(PARSE_ARGV 2 arg "WATCHER" "TIMEOUT" "ARGS;LABELS")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 240)
  endif()
  set(watcher "")
  if(arg_WATCHER)
    set(watcher --watcher "$<TARGET_FILE:status-notifier-watcher-standin>")
  endif()
  add_test(NAME ${name}
           COMMAND "${TOVENMARK_RUN_WITH_DISPLAY}" --services-on-demand "${TOVENMARK_SYSTEM_PYTHON}" "${script}"
                   --program "$<TARGET_FILE:tovenmark-desktop>"
                   --test-server "${TOVENMARK_TEST_SERVER_SCRIPT}"
                   ${watcher} ${arg_ARGS})
  set_tests_properties(${name} PROPERTIES
    LABELS "${arg_LABELS}"
    ENVIRONMENT "WEBKIT_DISABLE_COMPOSITING_MODE=1;PYTHONDONTWRITEBYTECODE=1"
    TIMEOUT ${arg_TIMEOUT})
endfunction()

# tovenmark_test_program(<target> SOURCES <file>... LIBRARIES <library>... [DEPENDS <target>...]
#                        <the options of tovenmark_discover_tests>)
# A googletest program with its own main (link GTest::gtest_main for the usual one), built from
# SOURCES and LIBRARIES after DEPENDS (programs its tests start), and its tests registered.
function(tovenmark_test_program target)
  set(flags DISPLAY BUS SERVICES_ON_DEMAND)
  set(values PREFIX TIMEOUT)
  set(lists LABELS ENVIRONMENT)
  cmake_parse_arguments(PARSE_ARGV 1 arg "${flags}" "${values}" "SOURCES;LIBRARIES;DEPENDS;${lists}")
  add_executable(${target} ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE ${arg_LIBRARIES})
  if(arg_DEPENDS)
    add_dependencies(${target} ${arg_DEPENDS})
  endif()
  # The options of tovenmark_discover_tests, passed on as they came.
  set(options "")
  foreach(flag IN LISTS flags)
    if(arg_${flag})
      list(APPEND options ${flag})
    endif()
  endforeach()
  foreach(keyword IN LISTS values lists)
    if(DEFINED arg_${keyword})
      list(APPEND options ${keyword} ${arg_${keyword}})
    endif()
  endforeach()
  tovenmark_discover_tests(${target} ${options})
endfunction()
