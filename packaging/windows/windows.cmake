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
endif()
