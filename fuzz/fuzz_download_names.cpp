// The name a download is saved under, from whatever a server or page suggests: never empty, at
// most 255 bytes of valid UTF-8 without controls, no path separator, no leading dot, unchanged
// when cleaned again; its numbered alternatives keep to the same rules.
#include <string>

#include <shell/util/downloads.h>

#include "fuzz_check.h"

namespace {

// Valid UTF-8 without C0 controls or DEL (the decoder the cleaner uses is what is under test).
bool plain_utf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (length == 0 || (length == 1 && (c < 0x20 || c == 0x7F)) || (length == 2 && c < 0xC2) ||
            i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

void check_name(const std::string& name) {
    FUZZ_CHECK(!name.empty(), "an empty name");
    FUZZ_CHECK(name.size() <= shell::max_download_name_bytes, "%zu bytes", name.size());
    FUZZ_CHECK(name.find_first_of("/\\") == std::string::npos, "a separator in %s", name.c_str());
    FUZZ_CHECK(plain_utf8(name), "broken UTF-8 or a control in %s", name.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name = shell::clean_download_name(fuzz_text(data, size));
    check_name(name);
    FUZZ_CHECK(name.front() != '.' && name.front() != ' ' && name.back() != ' ', "%s is hidden or spaced", name.c_str());
    FUZZ_CHECK(shell::clean_download_name(name) == name, "%s changes when cleaned again", name.c_str());
    for (int n : {1, 99999}) check_name(shell::numbered_download_name(name, n));
    return 0;
}
