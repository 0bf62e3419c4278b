// The saved session file: reading it forgivingly, writing it privately and atomically.
#include "client/account/session.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/json_parse.hpp"
#include "core/utf8.hpp"
#include "platform/platform.hpp"

namespace vb::account {
namespace {

// Far more than any session needs; a larger file is not a session of ours.
constexpr std::uintmax_t max_file_bytes = 64 * 1024;

}  // namespace

std::optional<SessionStore> SessionStore::default_location() {
    const std::optional<std::filesystem::path> folder = platform::user_data_dir();
    if (!folder) return std::nullopt;
    return SessionStore(*folder / "volbrand" / "session.json");
}

std::string encode_saved(const Saved& saved) {
    // nlohmann's objects sort their members; the file's order is fixed, so it is written out.
    auto string = [](const std::string& text) {
        return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    return "{\"server\":" + string(saved.server) + ",\"token\":" + string(saved.token) + "}";
}

std::optional<std::string> SessionStore::load(std::string_view server) const {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file_, error);
    if (error || size > max_file_bytes) return std::nullopt;
    std::ifstream in(file_, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;

    // The JSON reader refuses text that is not UTF-8.
    const auto value = parse_json(text);
    if (!value || !value->is_object()) return std::nullopt;
    const auto saved_server = value->find("server");
    const auto token = value->find("token");
    if (saved_server == value->end() || !saved_server->is_string()) return std::nullopt;
    if (token == value->end() || !token->is_string()) return std::nullopt;
    if (saved_server->get_ref<const std::string&>() != server) return std::nullopt;
    return token->get<std::string>();
}

std::expected<void, std::string> SessionStore::save(std::string_view server, std::string_view token) const {
    std::error_code error;
    std::filesystem::create_directories(file_.parent_path(), error);
    if (error) {
        return std::unexpected("cannot create " + utf8::path_text(file_.parent_path()) + ": " + error.message());
    }
    return platform::replace_private_file(file_, encode_saved({std::string(server), std::string(token)}));
}

void SessionStore::clear() const {
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
}

}  // namespace vb::account
