// Parsing speed of shell::url::Url on the benchmark's address list; prints nanoseconds per address.
// Usage: bench_url ADDRESS_FILE
// Relative references are resolved the way Node's URL resolves them (the base string is parsed for
// each address), and once more against a base that was parsed beforehand.
#include <shell/url.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using shell::url::Url;
using Clock = std::chrono::steady_clock;

struct Entry {
    std::string input;
    std::optional<std::string> base;
    std::optional<Url> parsed_base;
};

std::vector<Entry> read_entries(const char* path) {
    std::vector<Entry> entries;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.front() == '#') continue;
        Entry entry;
        const auto tab = line.find('\t');
        entry.input = line.substr(0, tab);
        if (tab != std::string::npos) {
            entry.base = line.substr(tab + 1);
            entry.parsed_base = Url::parse(*entry.base);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// One pass over the list; the checksum keeps the work from being optimised away.
std::size_t round(const std::vector<Entry>& entries, bool base_parsed_beforehand) {
    std::size_t sum = 0;
    for (const Entry& entry : entries) {
        std::optional<Url> url;
        if (!entry.base) {
            url = Url::parse(entry.input);
        } else if (base_parsed_beforehand) {
            url = Url::parse(entry.input, &*entry.parsed_base);
        } else {
            const auto base = Url::parse(*entry.base);
            url = Url::parse(entry.input, &*base);
        }
        sum += url->href().size();
    }
    return sum;
}

// Nanoseconds per address: the best of several trials of at least 100 ms each, after a warm-up
// (on a shared machine the fastest trial is the one least disturbed by other work).
double measure(const std::vector<Entry>& entries, bool base_parsed_beforehand, std::size_t& checksum) {
    const auto warmup_end = Clock::now() + std::chrono::milliseconds(200);
    while (Clock::now() < warmup_end) checksum += round(entries, base_parsed_beforehand);
    std::vector<double> trials;
    for (int t = 0; t < 7; ++t) {
        std::size_t rounds = 0;
        const auto start = Clock::now();
        auto now = start;
        while (now - start < std::chrono::milliseconds(100)) {
            checksum += round(entries, base_parsed_beforehand);
            ++rounds;
            now = Clock::now();
        }
        const double ns = std::chrono::duration<double, std::nano>(now - start).count();
        trials.push_back(ns / static_cast<double>(rounds * entries.size()));
    }
    return *std::min_element(trials.begin(), trials.end());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s ADDRESS_FILE\n", argv[0]);
        return 2;
    }
    const auto entries = read_entries(argv[1]);
    if (entries.empty()) {
        std::fprintf(stderr, "no addresses in %s\n", argv[1]);
        return 2;
    }
    for (const Entry& entry : entries) {
        if ((entry.base && !entry.parsed_base) ||
            !Url::parse(entry.input, entry.parsed_base ? &*entry.parsed_base : nullptr)) {
            std::fprintf(stderr, "does not parse: %s\n", entry.input.c_str());
            return 1;
        }
    }
    std::size_t checksum = 0;
    const double ns = measure(entries, false, checksum);
    const double ns_parsed_base = measure(entries, true, checksum);
    std::printf("shell::url::Url: %zu addresses, %.1f ns per address (%.1f with bases parsed beforehand) (checksum %zu)\n",
                entries.size(), ns, ns_parsed_base, checksum % 1000);
    std::printf("ns_per_address=%.1f\n", ns);
    return 0;
}
