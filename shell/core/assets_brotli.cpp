// The built-in files' decoder when they are compiled in Brotli-compressed
// (TOVENMARK_COMPRESS_BUILTIN_FILES): the system's libbrotlidec.
#include <shell/assets.h>

#include <brotli/decode.h>

namespace shell {

std::optional<std::string> decompress_builtin(const BuiltinFile& file) {
    BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!decoder) return std::nullopt;

    // The stream must end exactly at the recorded size: one byte of room more shows a stream
    // that would run past it.
    std::string out(file.size + 1, '\0');
    std::size_t available_in = file.compressed.size();
    const std::uint8_t* next_in = file.compressed.data();
    std::size_t available_out = out.size();
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data());
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
    BrotliDecoderDestroyInstance(decoder);

    const std::size_t written = out.size() - available_out;
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0 || written != file.size) {
        return std::nullopt;
    }
    out.resize(written);
    return out;
}

}  // namespace shell
