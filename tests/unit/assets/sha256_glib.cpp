/*
 * Hashes the bytes with GLib and returns "sha256-" plus the base64 text of the raw digest, which
 * is rebuilt from GLib's hexadecimal text.
 */
#include "sha256_source.h"

#include <glib.h>

#include <vector>

std::string sha256_source_of(const std::string& bytes) {
    gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256,
                                             reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::vector<guchar> digest;
    for (std::size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
        // Two digits make one byte: "a7" gives 10 * 16 + 7 = 167.
        digest.push_back(static_cast<guchar>(g_ascii_xdigit_value(hex[i]) * 16 + g_ascii_xdigit_value(hex[i + 1])));
    }
    g_free(hex);
    gchar* base64 = g_base64_encode(digest.data(), digest.size());
    std::string source = std::string("sha256-") + base64;
    g_free(base64);
    return source;
}
