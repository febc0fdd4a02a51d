# Text files of the source tree compiled into a target by embed_files (page scripts, D-Bus
# interface descriptions), so that they are kept as files of their own and not copied into
# string literals:
#
#   tovenmark_embed_text(<target> <name> NAMESPACE <namespace> FILES <function> <file> ...)
#
# defines `std::string_view <namespace>::<function>()` for each file (its text, with a NUL after
# it that the view leaves out), declared in the generated header "<name>.h", which the target's
# own sources include. Relative file names are taken from the calling folder.
include_guard(GLOBAL)

function(tovenmark_embed_text target name)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "NAMESPACE" "FILES")
  list(LENGTH arg_FILES count)
  math(EXPR odd "${count} % 2")
  if(count EQUAL 0 OR odd OR NOT arg_NAMESPACE OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tovenmark_embed_text(${target} ${name}): needs NAMESPACE and FILES <function> <file> pairs")
  endif()
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/embedded")
  file(MAKE_DIRECTORY "${dir}")
  set(source "${dir}/${name}.cpp")
  set(header "${dir}/${name}.h")
  set(arguments)
  set(inputs)
  while(arg_FILES)
    list(POP_FRONT arg_FILES function file)
    cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND arguments --text "${function}" "${file}")
    list(APPEND inputs "${file}")
  endwhile()
  add_custom_command(
    OUTPUT "${source}" "${header}"
    COMMAND embed_files "${source}" --namespace "${arg_NAMESPACE}" --declarations "${header}" ${arguments}
    DEPENDS embed_files ${inputs}
    COMMENT "Embedding ${name}"
    VERBATIM)
  target_sources(${target} PRIVATE "${source}" "${header}")
  target_include_directories(${target} PRIVATE "${dir}")
endfunction()
