// The saved session: the service's session token with the server address it belongs to, in
// "volbrand/session.json" under the per-user data folder, so that a player who signed in
// once is signed in again on the next start. The token is a credential: the file is only
// ever readable by its owner, and the token is never printed.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vb::account {

// The file's content.
struct Saved {
    std::string server;
    std::string token;
};

class SessionStore {
public:
    explicit SessionStore(std::filesystem::path file) : file_(std::move(file)) {}

    // The store in the user's data folder, or nothing when the system names no such folder.
    static std::optional<SessionStore> default_location();

    const std::filesystem::path& file() const { return file_; }

    // The token saved for exactly this server address, or nothing (a missing, unreadable or
    // malformed file, or one saved for another address, all mean no session).
    std::optional<std::string> load(std::string_view server) const;

    // Writes the session, replacing any earlier one whole: the new content goes to a
    // temporary file in the same folder (owner-only from its creation) that then takes the
    // file's place, so an interrupted save leaves the old session intact. The error is a
    // description of what failed.
    std::expected<void, std::string> save(std::string_view server, std::string_view token) const;

    // Deletes the file; never reports anything.
    void clear() const;

private:
    std::filesystem::path file_;
};

// The file's exact text: {"server":...,"token":...}, compact, no trailing newline.
std::string encode_saved(const Saved& saved);

}  // namespace vb::account
