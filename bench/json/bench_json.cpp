// Time to read objects of many keys and deep nestings: shell::parse_json, which checks repeated
// keys through an index, against nlohmann's reader of ordered objects, which compares every new
// key with all keys before it. Prints one line per size; it judges nothing.
#include <chrono>
#include <cstdio>
#include <string>

#include <shell/util/json.h>

namespace {

std::string object_of(int keys) {
    std::string text = "{";
    for (int i = 0; i < keys; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    return text + "}";
}

template <class F>
double milliseconds(F&& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    // Wide enough that nothing is refused: this compares the reading itself.
    const shell::JsonLimits unlimited{.bytes = std::size_t{1} << 30, .depth = 1 << 20, .keys = std::size_t{1} << 30};
    std::printf("%10s %10s %16s %16s\n", "keys", "bytes", "parse_json ms", "ordered_json ms");
    for (int keys : {1'000, 10'000, 50'000, 100'000}) {
        const std::string text = object_of(keys);
        std::size_t read = 0;
        const double ours = milliseconds([&] { read += shell::parse_json(text, unlimited)->size(); });
        const double theirs = milliseconds([&] { read += shell::Json::parse(text).size(); });
        std::printf("%10d %10zu %16.1f %16.1f\n", keys, text.size(), ours, theirs);
        if (read != 2u * static_cast<std::size_t>(keys)) return 1;
    }
    // What a command body past the limits costs: refused at the limit.
    const std::string body = object_of(100'000);
    const double refused = milliseconds([&] { (void)shell::parse_json(body, {.bytes = 16 << 20}); });
    std::printf("a 100000-key body refused at 10000 keys: %.1f ms\n", refused);
    const std::string deep(1 << 20, '[');
    const double shallow = milliseconds([&] { (void)shell::parse_json(deep, {.bytes = 16 << 20}); });
    std::printf("a megabyte of '[' refused at depth 64: %.3f ms\n", shallow);
    return 0;
}
