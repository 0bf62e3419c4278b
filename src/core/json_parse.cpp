// Strict JSON reading: the library's parser drives our own value builder, which refuses a
// member name that its object already holds and nesting past a fixed depth.
#include "core/json_parse.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include "core/text.hpp"

namespace vb {
namespace {

using json = nlohmann::json;

// Builds the value from the parser's events, as the library's own builder does, with the
// two checks added. Every event returns false to stop the parser at the first problem.
class StrictBuilder {
public:
    bool null() { return place(json(nullptr)); }
    bool boolean(bool value) { return place(json(value)); }
    bool number_integer(json::number_integer_t value) { return place(json(value)); }
    bool number_unsigned(json::number_unsigned_t value) { return place(json(value)); }
    bool number_float(json::number_float_t value, const json::string_t&) { return place(json(value)); }
    bool string(json::string_t& value) { return place(json(std::move(value))); }
    bool binary(json::binary_t& value) { return place(json::binary(value)); }

    bool start_object(std::size_t) { return open(json::object()); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(json::string_t& name) {
        json& object = *open_.back();
        if (object.contains(name)) {
            error_ = cat("repeated member `", name, "`");
            return false;
        }
        member_ = &object[std::move(name)];
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        // The library prefixes its texts with "[json.exception.parse_error.101] "; the rest
        // says what went wrong and where.
        std::string_view text = e.what();
        if (text.starts_with('[')) {
            if (const auto end = text.find("] "); end != std::string_view::npos) {
                text.remove_prefix(end + 2);
            }
        }
        error_ = std::string(text);
        return false;
    }

    json take_root() { return std::move(root_); }
    std::string take_error() { return std::move(error_); }

private:
    // Puts a finished value where the parser is: the root, the end of the open array, or
    // the member whose name came last.
    json* put(json value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json& container = *open_.back();
        if (container.is_array()) {
            container.push_back(std::move(value));
            return &container.back();
        }
        *member_ = std::move(value);
        return member_;
    }

    bool place(json value) {
        put(std::move(value));
        return true;
    }

    bool open(json empty) {
        if (open_.size() >= json_max_depth) {
            error_ = cat("nesting deeper than ", json_max_depth, " levels");
            return false;
        }
        open_.push_back(put(std::move(empty)));
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    json root_;
    std::vector<json*> open_;  // the arrays and objects being filled, outermost first
    json* member_ = nullptr;   // the member of the innermost object that the next value fills
    std::string error_;
};

}  // namespace

std::expected<nlohmann::json, std::string> parse_json(std::string_view text) {
    StrictBuilder builder;
    if (!json::sax_parse(text.begin(), text.end(), &builder)) {
        return std::unexpected(builder.take_error());
    }
    return builder.take_root();
}

}  // namespace vb
