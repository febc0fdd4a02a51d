// The built-in files' "decoder" when they are compiled in as they are, in a build without a
// Brotli library (TOVENMARK_COMPRESS_BUILTIN_FILES off): the entry's bytes are the file's, and
// they must be exactly as many as recorded.
#include <shell/assets.h>

namespace shell {

std::optional<std::string> decompress_builtin(const BuiltinFile& file) {
    if (file.compressed.size() != file.size) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(file.compressed.data()), file.compressed.size());
}

}  // namespace shell
