#include <shell/detail/badge_count.h>

namespace shell::detail {

Result<std::optional<std::int64_t>> badge_count_argument(const Json& args) {
    auto it = args.find("count");
    if (it == args.end() || it->is_null()) return std::nullopt;
    auto invalid = [] {
        return std::unexpected(invalid_argument_message(set_badge_count_command, "count",
                                                        "expected a whole number of zero or more, or null to clear"));
    };
    if (!it->is_number_integer()) return invalid();
    if (it->is_number_unsigned()) {
        if (it->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return invalid();
        return it->get<std::int64_t>();
    }
    if (it->get<std::int64_t>() < 0) return invalid();
    return it->get<std::int64_t>();
}

}  // namespace shell::detail
