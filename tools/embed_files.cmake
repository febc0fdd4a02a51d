# The embedder program (embed_files.cpp), built for the machine that runs the build: by
# tools/CMakeLists.txt in a native build, by tools/host/CMakeLists.txt in a cross build.
pkg_check_modules(EMBED_BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(EMBED_GLIB REQUIRED IMPORTED_TARGET glib-2.0)

add_executable(embed_files "${CMAKE_CURRENT_LIST_DIR}/embed_files.cpp")
target_compile_features(embed_files PRIVATE cxx_std_23)
target_link_libraries(embed_files PRIVATE PkgConfig::EMBED_BROTLIENC PkgConfig::EMBED_GLIB)
