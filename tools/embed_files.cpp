// Build-time embedder: writes a C++ source that holds files of the source tree, compiled in.
// The start screen's files go in as Brotli streams, with the digests of its scripts and the
// content policy; other files go in unchanged, as bytes (the window icon) or as text (page
// scripts, D-Bus interface descriptions).
//
//   embed_files OUTPUT.cpp --namespace NAME [--include HEADER] [--declarations OUTPUT.h]
//               [--content-policy TEXT [--stored]] [--file KEY PATH]... [--raw FUNCTION PATH]...
//               [--text FUNCTION PATH]...
//
// Everything is defined in namespace NAME. With --content-policy, NAME::builtin_assets() is
// defined: each --file becomes a shell::BuiltinFile keyed KEY in it, and every KEY ending in
// ".js" also contributes "sha256-<base64 of its SHA-256 digest>" to the script hashes; with
// --stored the files go in as they are, for a build whose shell has no Brotli decoder. Each
// --raw defines `std::span<const std::uint8_t> NAME::FUNCTION()` returning the file's bytes;
// each --text defines `std::string_view NAME::FUNCTION()` returning the file's text, followed
// by a NUL that the view leaves out, so that its data() serves where C wants a string (a file
// with a NUL byte of its own is refused). --include names the header that declares the
// functions for their users; --declarations writes such a header (of --raw and --text) itself.

#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int brotli_quality = 11;
constexpr int brotli_window_bits = 22;

struct EmbeddedFile {
    std::string key;
    std::filesystem::path path;
};

struct RawFile {
    std::string function;
    std::filesystem::path path;
};

struct Options {
    std::filesystem::path output;
    std::string name_space;
    std::optional<std::string> include;
    std::optional<std::filesystem::path> declarations;
    std::optional<std::string> content_policy;
    bool stored = false;
    std::vector<EmbeddedFile> files;
    std::vector<RawFile> raw_files;
    std::vector<RawFile> text_files;
};

using Bytes = std::vector<std::uint8_t>;

std::optional<Bytes> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

std::optional<Bytes> brotli_compress(const Bytes& input) {
    Bytes output(BrotliEncoderMaxCompressedSize(input.size()) + 16);
    std::size_t size = output.size();
    if (!BrotliEncoderCompress(brotli_quality, brotli_window_bits, BROTLI_MODE_GENERIC, input.size(),
                               input.data(), &size, output.data())) {
        return std::nullopt;
    }
    output.resize(size);
    return output;
}

// A hash source of the content-security-policy standard, without its quotes.
std::string sha256_hash_source(const Bytes& input) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, input.data(), static_cast<gssize>(input.size()));
    guint8 digest[32];
    gsize digest_size = sizeof digest;
    g_checksum_get_digest(checksum, digest, &digest_size);
    g_checksum_free(checksum);
    gchar* base64 = g_base64_encode(digest, digest_size);
    std::string source = "sha256-";
    source += base64;
    g_free(base64);
    return source;
}

// A C++ string literal; octal escapes cannot run into the characters that follow them.
std::string cpp_literal(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c >= 0x20 && c < 0x7f && c != '?') {
            out += static_cast<char>(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\%03o", c);
            out += escaped;
        }
    }
    out += '"';
    return out;
}

// Text as adjacent string literals, one a line of the text, so that the source stays readable.
void write_text(std::ostringstream& out, const Bytes& bytes) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        end = end == std::string_view::npos ? text.size() : end + 1;
        out << "\n    " << cpp_literal(text.substr(0, end));
        text.remove_prefix(end);
    }
}

bool is_identifier(std::string_view name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

// "a::b_c": identifiers joined by "::".
bool is_namespace(std::string_view name) {
    while (true) {
        std::size_t end = name.find("::");
        if (!is_identifier(name.substr(0, end))) return false;
        if (end == std::string_view::npos) return true;
        name.remove_prefix(end + 2);
    }
}

void write_array(std::ostringstream& out, std::string_view name, const Bytes& bytes) {
    out << "alignas(16) constexpr std::uint8_t " << name << "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0) out << "\n   ";
        char hex[6];
        std::snprintf(hex, sizeof hex, " 0x%02x", bytes[i]);
        out << hex << ',';
    }
    out << "\n};\n";
}

std::optional<Options> parse_arguments(int argc, char** argv) {
    if (argc < 2) return std::nullopt;
    Options options;
    options.output = argv[1];
    for (int i = 2; i < argc; ++i) {
        std::string_view flag = argv[i];
        if (flag == "--content-policy" && i + 1 < argc) {
            options.content_policy = argv[++i];
        } else if (flag == "--stored") {
            options.stored = true;
        } else if (flag == "--namespace" && i + 1 < argc) {
            options.name_space = argv[++i];
        } else if (flag == "--include" && i + 1 < argc) {
            options.include = argv[++i];
        } else if (flag == "--declarations" && i + 1 < argc) {
            options.declarations = argv[++i];
        } else if (flag == "--text" && i + 2 < argc) {
            options.text_files.push_back({argv[i + 1], argv[i + 2]});
            i += 2;
        } else if (flag == "--file" && i + 2 < argc) {
            std::string key = argv[i + 1];
            options.files.push_back({key, argv[i + 2]});
            i += 2;
        } else if (flag == "--raw" && i + 2 < argc) {
            options.raw_files.push_back({argv[i + 1], argv[i + 2]});
            i += 2;
        } else {
            std::fprintf(stderr, "embed_files: unexpected argument '%s'\n", argv[i]);
            return std::nullopt;
        }
    }
    if (!options.content_policy && !options.files.empty()) {
        std::fprintf(stderr, "embed_files: --file needs --content-policy\n");
        return std::nullopt;
    }
    if (!is_namespace(options.name_space)) {
        std::fprintf(stderr, "embed_files: --namespace '%s' is not a namespace name\n", options.name_space.c_str());
        return std::nullopt;
    }
    return options;
}

// The declarations of the --raw and --text functions, for a header of their own.
std::string declarations(const Options& options) {
    std::ostringstream out;
    out << "// Generated by embed_files at build time. Do not edit.\n"
           "#pragma once\n\n"
           "#include <cstdint>\n"
           "#include <span>\n"
           "#include <string_view>\n\n"
           "namespace "
        << options.name_space << " {\n\n";
    for (const auto& raw : options.raw_files) out << "std::span<const std::uint8_t> " << raw.function << "();\n";
    for (const auto& text : options.text_files) out << "std::string_view " << text.function << "();\n";
    out << "\n}  // namespace " << options.name_space << "\n";
    return out.str();
}

std::optional<std::string> generate(const Options& options) {
    std::ostringstream out;
    out << "// Generated by embed_files at build time. Do not edit.\n";
    if (options.include) out << "#include <" << *options.include << ">\n";
    if (options.declarations) out << "#include \"" << options.declarations->filename().string() << "\"\n";
    out << "\n#include <cstdint>\n"
           "#include <span>\n"
           "#include <string_view>\n\n"
           "namespace {\n\n";

    std::vector<std::string> script_hashes;
    std::ostringstream table;
    for (std::size_t i = 0; i < options.files.size(); ++i) {
        const auto& file = options.files[i];
        if (file.key.empty() || file.key[0] != '/') {
            std::fprintf(stderr, "embed_files: key '%s' must begin with '/'\n", file.key.c_str());
            return std::nullopt;
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (options.files[j].key == file.key) {
                std::fprintf(stderr, "embed_files: key '%s' given twice\n", file.key.c_str());
                return std::nullopt;
            }
        }
        auto bytes = read_file(file.path);
        if (!bytes) {
            std::fprintf(stderr, "embed_files: cannot read %s\n", file.path.c_str());
            return std::nullopt;
        }
        auto compressed = options.stored ? bytes : brotli_compress(*bytes);
        if (!compressed) {
            std::fprintf(stderr, "embed_files: cannot compress %s\n", file.path.c_str());
            return std::nullopt;
        }
        if (file.key.ends_with(".js")) script_hashes.push_back(sha256_hash_source(*bytes));

        std::string name = "file_" + std::to_string(i);
        out << "// " << file.key << ": " << bytes->size() << " bytes, " << compressed->size()
            << " compressed\n";
        write_array(out, name, *compressed);
        out << '\n';
        table << "    {" << cpp_literal(file.key) << ", {" << name << ", sizeof " << name << "}, "
              << bytes->size() << "},\n";
    }
    if (!options.files.empty()) {
        out << "constexpr shell::BuiltinFile files[] = {\n" << table.str() << "};\n\n";
    }

    // The functions of --raw and --text, with their names checked once for both.
    std::vector<std::string> functions;
    auto read_function = [&](const RawFile& file) -> std::optional<Bytes> {
        if (!is_identifier(file.function)) {
            std::fprintf(stderr, "embed_files: '%s' is not a function name\n", file.function.c_str());
            return std::nullopt;
        }
        for (const auto& other : functions) {
            if (other == file.function) {
                std::fprintf(stderr, "embed_files: function '%s' given twice\n", file.function.c_str());
                return std::nullopt;
            }
        }
        functions.push_back(file.function);
        auto bytes = read_file(file.path);
        if (!bytes) std::fprintf(stderr, "embed_files: cannot read %s\n", file.path.c_str());
        return bytes;
    };

    std::vector<bool> raw_empty;
    for (std::size_t i = 0; i < options.raw_files.size(); ++i) {
        const auto& raw = options.raw_files[i];
        auto bytes = read_function(raw);
        if (!bytes) return std::nullopt;
        raw_empty.push_back(bytes->empty());
        if (bytes->empty()) continue;
        out << "// " << raw.function << ": " << bytes->size() << " bytes\n";
        write_array(out, "raw_" + std::to_string(i), *bytes);
        out << '\n';
    }
    std::vector<std::size_t> text_sizes;
    for (std::size_t i = 0; i < options.text_files.size(); ++i) {
        const auto& text = options.text_files[i];
        auto bytes = read_function(text);
        if (!bytes) return std::nullopt;
        if (std::find(bytes->begin(), bytes->end(), 0) != bytes->end()) {
            std::fprintf(stderr, "embed_files: %s holds a NUL byte, which text can't\n", text.path.c_str());
            return std::nullopt;
        }
        text_sizes.push_back(bytes->size());
        out << "// " << text.function << ": " << bytes->size() << " bytes\n"
            << "constexpr char text_" << i << "[] =";
        if (bytes->empty()) out << " \"\"";
        write_text(out, *bytes);
        out << ";\n\n";
    }
    out << "}  // namespace\n\n"
           "namespace "
        << options.name_space << " {\n";
    if (options.content_policy) {
        out << "\nshell::Assets builtin_assets() {\n"
               "    shell::Assets assets;\n";
        if (!options.files.empty()) out << "    assets.files = files;\n";
        out << "    assets.content_policy = " << cpp_literal(*options.content_policy) << ";\n";
        for (const auto& hash : script_hashes) {
            out << "    assets.script_hashes.push_back(" << cpp_literal(hash) << ");\n";
        }
        out << "    return assets;\n"
               "}\n";
    }
    for (std::size_t i = 0; i < options.raw_files.size(); ++i) {
        const auto& raw = options.raw_files[i];
        out << "\nstd::span<const std::uint8_t> " << raw.function << "() {";
        // An empty file has no array: a zero-length array is not valid C++.
        if (raw_empty[i]) {
            out << " return {}; }\n";
        } else {
            out << " return raw_" << i << "; }\n";
        }
    }
    for (std::size_t i = 0; i < options.text_files.size(); ++i) {
        out << "\nstd::string_view " << options.text_files[i].function << "() { return {text_" << i << ", "
            << text_sizes[i] << "}; }\n";
    }
    out << "\n}  // namespace " << options.name_space << "\n";
    return out.str();
}

bool write_output(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "embed_files: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    auto options = parse_arguments(argc, argv);
    if (!options) {
        std::fprintf(stderr,
                     "usage: embed_files OUTPUT.cpp --namespace NAME [--include HEADER] "
                     "[--declarations OUTPUT.h] [--content-policy TEXT [--stored]] [--file KEY PATH]... "
                     "[--raw FUNCTION PATH]... [--text FUNCTION PATH]...\n");
        return 2;
    }
    auto text = generate(*options);
    if (!text) return 1;
    if (options->declarations && !write_output(*options->declarations, declarations(*options))) return 1;
    return write_output(options->output, *text) ? 0 : 1;
}
