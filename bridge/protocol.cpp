/*
 * Decides whether a request may be served, by checking that the Quorvan extension started the host
 * and that a page origin is allowed, and builds the JSON messages the host writes. ServedOrigin
 * matches the scheme prefix in any case, passes the rest to SplitAuthority and rebuilds the origin
 * from the lower-cased parts. The reply builders share AppendId, which opens the object with the
 * id, and each adds its own member and closing braces. All text goes through json::AppendString.
 */
#include "protocol.h"

#include "json.h"

namespace bridge {

namespace {

// ASCII only: every other byte, including each byte of a multi-byte UTF-8 sequence, passes
// unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool HostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// host[:port] after the scheme, lower-cased into *host and *port ("" when none). IPv6 hosts
// in brackets are taken as they stand.
bool SplitAuthority(const std::string& rest, std::string* host, std::string* port) {
    size_t i = 0;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        // The brackets must hold at least two characters, so "[]" and "[:]" are refused; the
        // brackets stay part of the host.
        if (close == std::string::npos || close < 3) return false;
        for (size_t k = 1; k < close; ++k) {
            const char c = Lower(rest[k]);
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.')) return false;
        }
        i = close + 1;
    } else {
        while (i < rest.size() && rest[i] != ':') {
            if (!HostChar(Lower(rest[i]))) return false;
            ++i;
        }
        if (i == 0) return false;
    }
    host->clear();
    for (size_t k = 0; k < i; ++k) *host += Lower(rest[k]);
    port->clear();
    if (i == rest.size()) return true;
    // After the host only ':' and one to five digits may follow. The colon is kept in *port so
    // that the caller can append it as it is: "Example.COM:8443" gives host "example.com" and port
    // ":8443".
    if (rest[i] != ':' || i + 1 == rest.size() || rest.size() - i - 1 > 5) return false;
    for (size_t k = i + 1; k < rest.size(); ++k) {
        if (rest[k] < '0' || rest[k] > '9') return false;
    }
    *port = rest.substr(i);
    return true;
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    size_t i = 0;
    for (; prefix[i] != '\0'; ++i) {
        // prefix must already be lower case, because only text is lowered.
        if (i >= text.size() || Lower(text[i]) != prefix[i]) return false;
    }
    return true;
}

void AppendId(std::string& out, const std::string* id) {
    // Leaves the object open, so each caller appends its own member and the closing brace.
    out += "{\"id\":";
    if (id != nullptr) {
        json::AppendString(out, *id);
    } else {
        out += "null";
    }
}

}  // namespace

bool ServedOrigin(const std::string& origin, std::string* canonical) {
    if (origin.size() > kMaxOrigin) return false;
    std::string scheme;
    if (StartsWithNoCase(origin, "https://")) {
        scheme = "https://";
    } else if (StartsWithNoCase(origin, "http://")) {
        scheme = "http://";
    } else {
        return false;
    }
    std::string host, port;
    if (!SplitAuthority(origin.substr(scheme.size()), &host, &port)) return false;
    // Plain http is served only for these two hosts, compared after lower-casing, so a bracketed
    // IPv6 loopback is refused.
    if (scheme == "http://" && host != "localhost" && host != "127.0.0.1") return false;
    *canonical = scheme + host + port;
    return true;
}

bool StartedByExtension(const std::string* args, size_t count) {
    // Exact comparison: another id, a missing trailing slash or a change of case fails.
    if (count >= 1 && args[0] == std::string("chrome-extension://") + kChromeExtensionId + "/") return true;
    return count >= 2 && args[1] == kFirefoxExtensionId;
}

std::string HelloEvent(const char* version) {
    std::string out = "{\"event\":\"hello\",\"version\":";
    json::AppendString(out, version, std::char_traits<char>::length(version));
    return out + "}";
}

std::string TextReply(const std::string* id, const char* text, size_t length) {
    std::string out;
    AppendId(out, id);
    out += ",\"result\":";
    // The length is explicit, so text may hold zero bytes.
    json::AppendString(out, text, length);
    return out + "}";
}

std::string IntegerReply(const std::string* id, int32_t value) {
    std::string out;
    AppendId(out, id);
    return out + ",\"result\":" + std::to_string(value) + "}";
}

std::string ErrorReply(const std::string* id, const char* code, const char* message) {
    std::string out;
    AppendId(out, id);
    out += ",\"error\":{\"code\":";
    json::AppendString(out, code, std::char_traits<char>::length(code));
    out += ",\"message\":";
    json::AppendString(out, message, std::char_traits<char>::length(message));
    // Closes both the error object and the reply.
    return out + "}}";
}

std::string KeyEvent(int pullOut, const std::string& callback, const std::string& origin) {
    std::string out = "{\"event\":\"ukey\",\"pullOut\":" + std::to_string(pullOut) + ",\"callback\":";
    json::AppendString(out, callback);
    out += ",\"origin\":";
    json::AppendString(out, origin);
    return out + "}";
}

}  // namespace bridge
