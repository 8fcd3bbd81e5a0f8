// The native-messaging protocol between the browser extension and QuorvanHost.exe: names,
// limits, the checks on who calls and for which web origin, and the messages the host writes.
// docs/bridge.md describes it for the extension and for page developers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bridge {

// The host's name in the browsers' host manifests, and the extension that may start it.
constexpr char kHostName[] = "com.quorvan.signing";
constexpr char kFirefoxExtensionId[] = "signing@quorvan.com";
// The Chrome/Edge extension id of the development key (bridge/extension/dev-key.pub.b64).
constexpr char kChromeExtensionId[] = "llpiibbfenaogekgfcljdaejcmfbfmke";

// A request longer than this is refused with TOO_LARGE and ends the connection.
constexpr uint32_t kMaxRequest = 1024 * 1024;
// Every message the host writes is shorter than this (the browsers accept up to 1 MiB).
constexpr size_t kMaxReply = 1000 * 1000;
// Longest id the host echoes, and longest origin it serves.
constexpr size_t kMaxId = 256;
constexpr size_t kMaxOrigin = 300;

// Error codes of a reply.
constexpr char kUnknownMethod[] = "UNKNOWN_METHOD";
constexpr char kFailed[] = "FAILED";
constexpr char kBadRequest[] = "BAD_REQUEST";
constexpr char kInsecureOrigin[] = "INSECURE_ORIGIN";
constexpr char kDenied[] = "DENIED";
constexpr char kTooLarge[] = "TOO_LARGE";

// True when the host serves pages of origin: https://HOST[:PORT], or http://localhost[:PORT]
// and http://127.0.0.1[:PORT] for development. canonical receives the origin with scheme and
// host in lower case, the form the host keys its per-origin state by and shows the user.
bool ServedOrigin(const std::string& origin, std::string* canonical);

// True when the command line is a browser starting the host for the Quorvan extension:
// Chrome and Edge pass "chrome-extension://ID/" first, Firefox the manifest path and then the
// add-on id. args are the arguments after the program name, UTF-8.
bool StartedByExtension(const std::string* args, size_t count);

// The messages the host writes (UTF-8 JSON, without the length prefix). A null id (no id
// could be read from the request) is written as JSON null.
std::string HelloEvent(const char* version);
std::string TextReply(const std::string* id, const char* text, size_t length);
std::string IntegerReply(const std::string* id, int32_t value);
std::string ErrorReply(const std::string* id, const char* code, const char* message);
// A key event: pullOut 1 when the key was pulled out, 0 when it was put back; callback is the
// page function named by StartUKeyMonitoring and origin the page that started the monitor.
std::string KeyEvent(int pullOut, const std::string& callback, const std::string& origin);

}  // namespace bridge
