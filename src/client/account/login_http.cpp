// Reading one request line by line through a fixed buffer, routing it, answering it.
#include "client/account/login_http.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "core/json_parse.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace vb::account::login {

bool PageSettings::configured() const {
    const auto value = parse_json(firebase_config);
    if (!value || !value->is_object()) return false;
    const auto key = value->find("apiKey");
    return key != value->end() && key->is_string() && !key->get<std::string>().empty();
}

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trim_ascii(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// A Content-Length value: decimal digits only; anything else, or too large a number, is 0.
std::size_t content_length(std::string_view text) {
    text = trim_ascii(text);
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return 0;
    return value;
}

// The connection read through one buffer, the way a buffered reader does it.
class Reader {
public:
    explicit Reader(Link& link) : link_(link) {}

    enum class Line { Read, End, TooLong, Failed };

    // Appends the next line, its "\n" included, to `line`; at the end of the stream the last
    // unterminated piece, or nothing (`End`). `budget` is what the head may still use.
    Line read_line(std::string& line, std::size_t& budget) {
        for (;;) {
            if (start_ == end_) {
                const auto filled = fill();
                if (!filled) return Line::Failed;
                if (*filled == 0) return line.empty() ? Line::End : Line::Read;
            }
            const char* from = buffer_.data() + start_;
            const char* stop = buffer_.data() + end_;
            const char* newline = std::find(from, stop, '\n');
            const char* take_to = newline == stop ? stop : newline + 1;
            const auto taken = static_cast<std::size_t>(take_to - from);
            if (taken > budget) return Line::TooLong;
            budget -= taken;
            line.append(from, taken);
            start_ += taken;
            if (newline != stop) return Line::Read;
        }
    }

    // Reads and throws away what comes, until the stream ends or fails, or `limit` bytes.
    void discard(std::size_t limit) {
        for (;;) {
            const std::size_t n = end_ - start_;
            if (n >= limit) return;
            limit -= n;
            const auto filled = fill();
            if (!filled || *filled == 0) return;
        }
    }

    // Exactly `count` bytes, or nothing when the stream ends or fails first.
    std::optional<std::string> read_exact(std::size_t count) {
        std::string out;
        out.reserve(count);
        while (out.size() < count) {
            if (start_ == end_) {
                const auto filled = fill();
                if (!filled || *filled == 0) return std::nullopt;
            }
            const std::size_t n = std::min(count - out.size(), end_ - start_);
            out.append(buffer_.data() + start_, n);
            start_ += n;
        }
        return out;
    }

private:
    // The end of the stream is final: the link is not read again after it. (Asio's epoll
    // reactor, as shipped with Boost 1.74, parks a second read after an end of stream that
    // arrived through the reactor until the deadline, as no new readiness event ever comes.)
    std::optional<std::size_t> fill() {
        start_ = 0;
        end_ = 0;
        if (ended_) return 0;
        const auto n = link_.read_some(buffer_);
        if (n) end_ = std::min(*n, buffer_.size());
        if (n == 0u) ended_ = true;
        return n;
    }

    Link& link_;
    bool ended_ = false;
    std::array<char, read_buffer_bytes> buffer_{};
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

// The first two whitespace-separated words of the request line.
std::pair<std::string_view, std::string_view> method_and_target(std::string_view line) {
    std::string_view words[2];
    for (std::string_view& word : words) {
        while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
        std::size_t n = 0;
        while (n < line.size() && !is_space(line[n])) ++n;
        word = line.substr(0, n);
        line.remove_prefix(n);
    }
    return {words[0], words[1]};
}

bool unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Fills the template's placeholders in one pass, so a filled-in value is never read again.
std::string fill(std::string_view text, std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
    std::string out;
    while (!text.empty()) {
        std::size_t best = text.size();
        const std::pair<std::string_view, std::string_view>* which = nullptr;
        for (const auto& value : values) {
            const std::size_t at = text.find(value.first);
            if (at < best) {
                best = at;
                which = &value;
            }
        }
        out.append(text.substr(0, best));
        if (which == nullptr) break;
        out.append(which->second);
        text.remove_prefix(best + which->first.size());
    }
    return out;
}

}  // namespace

std::string response(std::string_view status, std::string_view content_type, std::string_view body) {
    return cat("HTTP/1.1 ", status, "\r\nContent-Type: ", content_type, "\r\nContent-Length: ", body.size(),
               "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n", body);
}

bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

bool has_state(std::string_view query, std::string_view state) {
    constexpr std::string_view key = "state=";
    bool found = false;
    // Every part is looked at, so the time taken says nothing about which one matched.
    for (;;) {
        const std::size_t amp = query.find('&');
        const std::string_view part = query.substr(0, amp);
        if (part.starts_with(key)) found |= same_secret(part.substr(key.size()), state);
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return found;
}

std::string clean_token(std::string_view bytes) {
    const std::u32string text = utf8::code_points(bytes);
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && unicode_space(text[first])) ++first;
    while (last > first && unicode_space(text[last - 1])) --last;
    std::string out;
    out.reserve(last - first);
    for (std::size_t i = first; i < last; ++i) utf8::append(out, text[i]);
    return out;
}

std::string head_too_large() {
    return response("431 Request Header Fields Too Large", "text/plain", "request header fields too large");
}

void handle(Link& link, std::string_view state, const PageSettings& settings, net::Queue<std::string>& tokens) {
    Reader reader(link);
    std::size_t budget = max_head_bytes;
    // The client may still be sending the head: the answer goes out and the connection stays
    // open for what comes (within a bound), so that closing it with unread bytes does not reset
    // it before the client has read the answer.
    const auto refuse_head = [&] {
        if (!link.write_all(head_too_large())) return;
        link.end_writing();
        reader.discard(max_discarded_bytes);
    };

    // 1-2. The request line, then header lines up to the blank line or the end of the stream.
    std::string request_line;
    if (const auto read = reader.read_line(request_line, budget); read == Reader::Line::Failed) {
        return;
    } else if (read == Reader::Line::TooLong) {
        return refuse_head();
    }
    std::size_t length = 0;
    for (;;) {
        std::string header;
        const auto read = reader.read_line(header, budget);
        if (read == Reader::Line::Failed) return;
        if (read == Reader::Line::TooLong) return refuse_head();
        if (read == Reader::Line::End || header == "\r\n") break;
        constexpr std::string_view name = "content-length:";
        if (header.size() >= name.size()) {
            std::string lowered = header.substr(0, name.size());
            std::ranges::transform(lowered, lowered.begin(),
                                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
            if (lowered == name) length = content_length(std::string_view(header).substr(name.size()));
        }
    }

    // 3. Method, path and the state among the query's parts.
    const auto [method, target] = method_and_target(request_line);
    const std::size_t question = target.find('?');
    const std::string_view path = target.substr(0, question);
    const std::string_view query =
        question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);
    const bool state_ok = has_state(query, state);

    // 4. The route.
    const std::string forbidden = response("403 Forbidden", "text/plain", "forbidden");
    if (method == "GET" && path == "/") {
        link.write_all(state_ok ? response("200 OK", "text/html; charset=utf-8", page(state, settings)) : forbidden);
    } else if (method == "POST" && path == "/token") {
        if (!state_ok || length == 0 || length > max_token_bytes) {
            link.write_all(forbidden);
            return;
        }
        const std::optional<std::string> body = reader.read_exact(length);
        if (!body) return;
        tokens.push(clean_token(*body));
        link.write_all(response("200 OK", "text/plain", "signed in"));
    } else {
        link.write_all(response("404 Not Found", "text/plain", "not found"));
    }
}

// ---- The page -------------------------------------------------------------------------------------

std::string page(std::string_view state, const PageSettings& settings) {
    static constexpr std::string_view page_template = R"page(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Sign in to Volbrand</title>
<style>
  body { margin: 0; min-height: 100vh; display: grid; place-items: center; background: #0f1115; color: #e8e8ea; font: 16px system-ui, sans-serif; }
  main { text-align: center; padding: 24px; }
  h1 { font-size: 40px; margin: 0 0 8px; letter-spacing: 1px; }
  h1 span { color: #f7852a; }
  p { color: #a9abb3; }
  button { margin-top: 16px; padding: 14px 28px; font-size: 17px; border: none; border-radius: 8px; background: #f7852a; color: #111; font-weight: 600; cursor: pointer; }
  button:disabled { opacity: 0.5; cursor: default; }
</style>
</head>
<body>
<main>
  <h1>VOLB<span>RAND</span></h1>
  <p id="status">Sign in with your Google account to play.</p>
  <button id="go">Sign in with Google</button>
</main>
<script type="module">
  import { initializeApp } from "__SDK_APP__";
  import { getAuth, GoogleAuthProvider, signInWithPopup } from "__SDK_AUTH__";

  const auth = getAuth(initializeApp(__FIREBASE_CONFIG__));
  const status = document.getElementById("status");
  const go = document.getElementById("go");

  go.addEventListener("click", async () => {
    go.disabled = true;
    status.textContent = "Waiting for Google...";
    try {
      const signedIn = await signInWithPopup(auth, new GoogleAuthProvider());
      const idToken = await signedIn.user.getIdToken();
      const reply = await fetch("/token?state=__STATE__", { method: "POST", body: idToken });
      if (!reply.ok) throw new Error("the game did not accept the sign-in");
      status.textContent = "Signed in. You can close this tab and go back to the game.";
      go.style.display = "none";
    } catch (error) {
      status.textContent = "Sign-in did not finish: " + error.message;
      go.disabled = false;
    }
  });
</script>
</body>
</html>
)page";
    return fill(page_template, {{"__SDK_APP__", settings.sdk_app},
                                {"__SDK_AUTH__", settings.sdk_auth},
                                {"__FIREBASE_CONFIG__", settings.firebase_config},
                                {"__STATE__", state}});
}

}  // namespace vb::account::login
