#include <shell/util/json.h>

#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace shell {
namespace {

// Builds the document as nlohmann's own DOM parser does, with two differences: it stops at the
// first limit the text goes past, and it finds an earlier member of the same name through an
// index of each open object, where the ordered object would compare the new key with every key
// before it (which makes an object of many keys quadratic to read).
class BoundedDocument final : public nlohmann::json_sax<Json> {
public:
    BoundedDocument(const JsonLimits& limits, DuplicateKeys duplicates) : limits_(limits), duplicates_(duplicates) {}

    Json result;
    std::optional<JsonError> error;

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool value) override { return put(Json(value)); }
    bool number_integer(number_integer_t value) override { return put(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return put(Json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return put(Json(value)); }
    bool string(string_t& value) override { return put(Json(std::move(value))); }
    bool binary(binary_t&) override { return fail(JsonError::Kind::not_json, "the text is not JSON"); }

    bool start_object(std::size_t) override { return open(Json::object()); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& key) override {
        if (++keys_ > limits_.keys) {
            return fail(JsonError::Kind::past_a_limit, "there are more than " + std::to_string(limits_.keys) + " keys");
        }
        Open& object = stack_.back();
        auto& members = static_cast<Json::object_t::Container&>(object.value->get_ref<Json::object_t&>());
        if (auto earlier = object.index.find(key); earlier != object.index.end()) {
            if (duplicates_ == DuplicateKeys::refused_at_top_level && stack_.size() == 1) {
                return fail(JsonError::Kind::duplicate_key, "the key \"" + key + "\" occurs twice");
            }
            pending_ = &members[earlier->second].second;
            *pending_ = nullptr;
            return true;
        }
        object.index.emplace(key, members.size());
        members.emplace_back(std::move(key), nullptr);
        pending_ = &members.back().second;
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
        // A limit stops the parser with a parse error too; the limit's text is the one to keep.
        if (!error) error = JsonError{JsonError::Kind::not_json, "the text is not valid JSON (at byte " + std::to_string(position) + ")"};
        return false;
    }

private:
    struct Open {
        Json* value;
        std::unordered_map<std::string, std::size_t> index;  // of an object: member name to place
    };

    bool fail(JsonError::Kind kind, std::string text) {
        error = JsonError{kind, std::move(text)};
        return false;
    }

    // Places a value where the parser is: the document itself, the pending member or the next
    // array element. The place stays valid while the value is open, since its container grows
    // only once the value is closed.
    Json* place(Json value) {
        if (stack_.empty()) {
            result = std::move(value);
            return &result;
        }
        Json& container = *stack_.back().value;
        if (container.is_object()) {
            *pending_ = std::move(value);
            return pending_;
        }
        container.get_ref<Json::array_t&>().push_back(std::move(value));
        return &container.get_ref<Json::array_t&>().back();
    }
    bool put(Json value) {
        place(std::move(value));
        return true;
    }
    bool open(Json container) {
        if (stack_.size() >= limits_.depth) {
            return fail(JsonError::Kind::past_a_limit,
                        "arrays and objects are nested deeper than " + std::to_string(limits_.depth) + " levels");
        }
        stack_.push_back(Open{place(std::move(container)), {}});
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    const JsonLimits& limits_;
    DuplicateKeys duplicates_;
    std::vector<Open> stack_;
    Json* pending_ = nullptr;
    std::size_t keys_ = 0;
};

}  // namespace

std::expected<Json, JsonError> parse_json(std::string_view text, const JsonLimits& limits, DuplicateKeys duplicates) {
    if (text.size() > limits.bytes) {
        return std::unexpected(JsonError{JsonError::Kind::past_a_limit,
                                         "the text is longer than " + std::to_string(limits.bytes) + " bytes"});
    }
    BoundedDocument document(limits, duplicates);
    const bool parsed = Json::sax_parse(text.begin(), text.end(), &document, Json::input_format_t::json,
                                        /*strict=*/true);
    if (!parsed) {
        return std::unexpected(document.error.value_or(JsonError{JsonError::Kind::not_json, "the text is not valid JSON"}));
    }
    return std::move(document.result);
}

}  // namespace shell
