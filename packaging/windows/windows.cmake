# The Windows executable: a GUI program (no console window opens with it) carrying the version
# record, the application icon and the manifest of tovenmark.rc. Included by the packaging folder
# when the build targets Windows; the resource script is generated there (TOVENMARK_WINDOWS_RC).

if(NOT TARGET tovenmark-desktop)
  return()
endif()

set_target_properties(tovenmark-desktop PROPERTIES WIN32_EXECUTABLE ON)
target_sources(tovenmark-desktop PRIVATE "${TOVENMARK_WINDOWS_RC}")
set_property(SOURCE "${TOVENMARK_WINDOWS_RC}" APPEND PROPERTY OBJECT_DEPENDS
  "${TOVENMARK_WINDOWS_ICON}" "${TOVENMARK_WINDOWS_MANIFEST}")

# With MSVC: the program keeps main() as its entry under the GUI subsystem, and the manifest comes
# from the resource script only (the linker would otherwise generate and embed one of its own
# under the same resource id).
if(MSVC)
  target_link_options(tovenmark-desktop PRIVATE /ENTRY:mainCRTStartup /MANIFEST:NO)
else()
  # A Release build, which the installer carries, keeps no symbols: a user's program has no use
  # for them (a statically linked one has many), and they are most of its size.
  target_link_options(tovenmark-desktop PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
endif()

# The installer, tovenmark-desktop-<version>-setup.exe in the build folder: the windows-installer
# target (scripts/package-windows) makes it with NSIS's makensis from installer.nsi, out of the
# program, the web engine's loader beside it and the application icon.
find_program(TOVENMARK_MAKENSIS makensis)
if(NOT TOVENMARK_MAKENSIS)
  message(STATUS "The Windows installer is left out: makensis is missing (scripts/setup --windows installs it)")
  return()
endif()
if(NOT TOVENMARK_WEBVIEW2_LOADER)
  message(STATUS "The Windows installer is left out: the web engine's loader is unknown (TOVENMARK_WEBVIEW2_SDK)")
  return()
endif()
set(TOVENMARK_WINDOWS_INSTALLER "${CMAKE_BINARY_DIR}/${TOVENMARK_PACKAGE_NAME}-${TOVENMARK_VERSION}-setup.exe")
set(installer_script "${CMAKE_CURRENT_LIST_DIR}/installer.nsi")
add_custom_command(OUTPUT "${TOVENMARK_WINDOWS_INSTALLER}"
  COMMAND "${TOVENMARK_MAKENSIS}" -V2 -INPUTCHARSET UTF8
          "-DVERSION=${TOVENMARK_VERSION}"
          "-DPROGRAM=$<TARGET_FILE:tovenmark-desktop>"
          "-DLOADER=${TOVENMARK_WEBVIEW2_LOADER}"
          "-DICON=${TOVENMARK_WINDOWS_ICON}"
          "-DPUBLISHER=${TOVENMARK_PUBLISHER}"
          "-DIDENTIFIER=${TOVENMARK_IDENTIFIER}"
          "-DOUTFILE=${TOVENMARK_WINDOWS_INSTALLER}"
          "${installer_script}"
  DEPENDS tovenmark-desktop "${installer_script}" "${TOVENMARK_WEBVIEW2_LOADER}" "${TOVENMARK_WINDOWS_ICON}"
  COMMENT "Making the Windows installer ${TOVENMARK_PACKAGE_NAME}-${TOVENMARK_VERSION}-setup.exe"
  VERBATIM)
add_custom_target(windows-installer DEPENDS "${TOVENMARK_WINDOWS_INSTALLER}")
