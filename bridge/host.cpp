// QuorvanHost.exe: the native-messaging host through which today's browsers reach the page
// methods. The browser starts it for the Quorvan extension and talks to it over stdin and
// stdout: each message is a 4-byte length in native byte order and that many bytes of UTF-8
// JSON. One process serves one connection, one request at a time, by the same method table
// as the plug-in. docs/bridge.md is the protocol's reference.
//
// Threads: the main thread owns everything: it runs the operations and their dialogs, and its
// message loop (nested in the dialogs' own loops while they are open) receives the complete
// frames that the reader thread posts, and the key monitor's WM_UKEY_EVENT. Frames that come
// while a call runs wait in a queue, so calls never nest.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "consent.h"
#include "cspsign.h"
#include "json.h"
#include "method_table.h"
#include "protocol.h"
#include "register.h"
#include "shared_state.h"
#include "textconv.h"
#include "ukey_monitor.h"
#include "version.h"

namespace {

// Exit codes.
constexpr int kExitDone = 0;       // the browser closed the connection
constexpr int kExitBadStream = 2;  // a request too large, or the input ended inside a message
constexpr int kExitNotExtension = 3;
constexpr int kExitInternal = 70;
constexpr int kExitUsage = 64;

// From the reader thread to the main thread; lParam is an Input* that the receiver owns.
constexpr UINT WM_HOST_INPUT = WM_APP + 1;
// Frames read ahead of the call that runs: a page that floods the host while a dialog is open
// makes the reader wait, not the memory grow.
constexpr LONG kReadAhead = 64;

struct Input {
    enum Kind { Frame, Closed, Truncated, TooLarge };
    Kind kind = Frame;
    std::string body;  // Frame
};

struct HostState {
    HWND window = nullptr;
    HANDLE input = nullptr;
    HANDLE output = nullptr;
    CRITICAL_SECTION writeLock;
    HANDLE readSlots = nullptr;  // semaphore: frames the reader may still hand over
    std::deque<std::unique_ptr<Input>> pending;
    bool busy = false;    // a request is being served (perhaps inside a dialog's loop)
    bool ending = false;  // the host has decided to end; nothing more is served
    // Per web origin, for this run: its signing cache and its answer to the consent question.
    std::map<std::string, std::unique_ptr<SigningCacheState>> caches;
    std::map<std::string, bool> consent;
    std::string monitorOrigin;  // the origin whose StartUKeyMonitoring started the monitor
};
HostState g;

void End(int code) {
    if (!g.ending) {
        g.ending = true;
        PostQuitMessage(code);
    }
}

// One message to stdout, whole or not at all as far as this process can tell. A failed write
// means the browser has gone.
void WriteMessage(const std::string& message) {
    EnterCriticalSection(&g.writeLock);
    const uint32_t length = static_cast<uint32_t>(message.size());
    bool ok = true;
    const char* parts[2] = {reinterpret_cast<const char*>(&length), message.data()};
    const size_t sizes[2] = {sizeof(length), message.size()};
    for (int i = 0; i < 2 && ok; ++i) {
        size_t done = 0;
        while (ok && done < sizes[i]) {
            DWORD written = 0;
            ok = WriteFile(g.output, parts[i] + done, static_cast<DWORD>(sizes[i] - done), &written, nullptr) &&
                 written > 0;
            done += written;
        }
    }
    LeaveCriticalSection(&g.writeLock);
    if (!ok) End(kExitDone);
}

// Reads exactly size bytes unless the input ends first; returns how many were read.
size_t ReadFully(char* into, size_t size) {
    size_t done = 0;
    while (done < size) {
        DWORD got = 0;
        const DWORD ask = size - done > 0x10000 ? 0x10000 : static_cast<DWORD>(size - done);
        if (!ReadFile(g.input, into + done, ask, &got, nullptr) || got == 0) break;
        done += got;
    }
    return done;
}

bool Post(Input* input) {
    // The main thread's queue is never near full (the reader runs at most kReadAhead frames
    // ahead), but a refused post must not lose the frame or its memory silently.
    while (!PostMessageW(g.window, WM_HOST_INPUT, 0, reinterpret_cast<LPARAM>(input))) {
        if (!IsWindow(g.window)) {
            delete input;
            return false;
        }
        Sleep(10);
    }
    return true;
}

// The reader thread: cuts stdin into frames and hands each to the main thread.
DWORD WINAPI ReadFrames(LPVOID) {
    try {
        for (;;) {
            std::unique_ptr<Input> input(new Input());
            uint32_t length = 0;
            const size_t header = ReadFully(reinterpret_cast<char*>(&length), sizeof(length));
            if (header < sizeof(length)) {
                input->kind = header == 0 ? Input::Closed : Input::Truncated;
                Post(input.release());
                return 0;
            }
            if (length > bridge::kMaxRequest) {
                // The rest of the stream cannot be cut into frames any more.
                input->kind = Input::TooLarge;
                Post(input.release());
                return 0;
            }
            WaitForSingleObject(g.readSlots, INFINITE);
            input->body.resize(length);
            if (ReadFully(&input->body[0], length) < length) {
                input->kind = Input::Truncated;
                input->body.clear();
                Post(input.release());
                return 0;
            }
            if (!Post(input.release())) return 0;
        }
    } catch (...) {
        // No memory for a frame: end as if the input had been cut off.
        auto* input = new (std::nothrow) Input();
        if (input != nullptr) {
            input->kind = Input::Truncated;
            Post(input);
        }
        return 0;
    }
}

SigningCacheState* CacheFor(const std::string& origin) {
    std::unique_ptr<SigningCacheState>& cache = g.caches[origin];
    if (!cache) {
        cache.reset(new SigningCacheState());
        cache->requester = origin;
    }
    return cache.get();
}

// The calls of one origin sign with that origin's cache, shown in its dialogs.
class SelectedCache {
public:
    explicit SelectedCache(SigningCacheState* cache) : previous_(UseSigningCache(cache)) {}
    ~SelectedCache() { UseSigningCache(previous_); }
    SelectedCache(const SelectedCache&) = delete;
    SelectedCache& operator=(const SelectedCache&) = delete;

private:
    SigningCacheState* previous_;
};

// Asked once per origin and run; the answer, either way, holds for the rest of the run.
bool Consented(const std::string& origin) {
    const auto known = g.consent.find(origin);
    if (known != g.consent.end()) return known->second;
    const bool allowed = AskConsent(origin);
    g.consent[origin] = allowed;
    return allowed;
}

// JSON values as the method table takes them: a string is text (its UTF-8 bytes), an integer
// in the 32-bit range is Int32, anything else counts as a missing or mistyped argument.
ScriptArg ToScriptArg(const json::Value& v) {
    if (v.type == json::Value::String) return ScriptArg::FromText(v.text.data(), static_cast<uint32_t>(v.text.size()));
    if (v.type == json::Value::Number && v.isInt32) return ScriptArg::FromInt(v.int32);
    return ScriptArg();
}

std::string Serve(const std::string& body) {
    using namespace bridge;
    json::Value request;
    std::string why;
    if (!json::Parse(body.data(), body.size(), &request, &why)) return ErrorReply(nullptr, kBadRequest, why.c_str());
    if (request.type != json::Value::Object) return ErrorReply(nullptr, kBadRequest, "The request is not a JSON object.");
    const json::Value* idValue = request.Find("id");
    if (idValue == nullptr || idValue->type != json::Value::String || idValue->text.size() > kMaxId)
        return ErrorReply(nullptr, kBadRequest, "The request has no id (a text of at most 256 bytes).");
    const std::string* id = &idValue->text;
    const json::Value* origin = request.Find("origin");
    const json::Value* method = request.Find("method");
    const json::Value* args = request.Find("args");
    if (origin == nullptr || origin->type != json::Value::String)
        return ErrorReply(id, kBadRequest, "The request has no origin.");
    if (method == nullptr || method->type != json::Value::String)
        return ErrorReply(id, kBadRequest, "The request has no method.");
    if (args != nullptr && args->type != json::Value::Array)
        return ErrorReply(id, kBadRequest, "The request's args are not an array.");
    std::string canonical;
    if (!ServedOrigin(origin->text, &canonical))
        return ErrorReply(id, kInsecureOrigin, "Only https:// pages, and http://localhost or http://127.0.0.1, are served.");

    const MethodRow* row = method->text.find('\0') == std::string::npos ? FindMethod(method->text.c_str()) : nullptr;
    if (row == nullptr) return ErrorReply(id, kUnknownMethod, "Unknown method!");
    if (row->changesKeys && !Consented(canonical))
        return ErrorReply(id, kDenied, "The user did not allow this site to manage the certificates and keys.");

    ScriptArg prepared[kMaxMethodArgs];
    uint32_t count = 0;
    if (args != nullptr) {
        for (; count < kMaxMethodArgs && count < args->items.size(); ++count) prepared[count] = ToScriptArg(args->items[count]);
    }
    MethodContext context;
    context.window = g.window;
    const bool monitorWasOff = SharedState.MonitorThread == nullptr;
    CallResult result;
    {
        SelectedCache selected(CacheFor(canonical));
        row->handler(context, prepared, count, result);
    }
    std::unique_ptr<char[]> text(result.text);
    if (monitorWasOff && SharedState.MonitorThread != nullptr) g.monitorOrigin = canonical;
    if (!result.success) return ErrorReply(id, kFailed, "The call failed.");
    // A text result ends at its first zero byte, as the plug-in hands it to the browser.
    std::string reply = text ? TextReply(id, text.get(), strnlen(text.get(), result.textLength))
                             : IntegerReply(id, result.integer);
    if (reply.size() >= kMaxReply) return ErrorReply(id, kTooLarge, "The result is larger than a reply may be.");
    return reply;
}

// Sent to every dialog this thread has open when the browser has gone: nobody is left to
// answer to, and the call returns as if the user had cancelled.
BOOL CALLBACK CancelDialog(HWND window, LPARAM) {
    wchar_t className[16] = {};
    GetClassNameW(window, className, 16);
    if (std::wcscmp(className, L"#32770") == 0) PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return TRUE;
}

void Drain() {
    if (g.busy) return;  // the call that runs takes the rest once it returns
    g.busy = true;
    while (!g.pending.empty() && !g.ending) {
        std::unique_ptr<Input> input = std::move(g.pending.front());
        g.pending.pop_front();
        switch (input->kind) {
        case Input::Frame: {
            ReleaseSemaphore(g.readSlots, 1, nullptr);
            std::string reply;
            try {
                reply = Serve(input->body);
            } catch (...) {
                reply = bridge::ErrorReply(nullptr, bridge::kFailed, "The host ran out of memory.");
            }
            WriteMessage(reply);
            break;
        }
        case Input::TooLarge:
            WriteMessage(bridge::ErrorReply(nullptr, bridge::kTooLarge,
                                            "The request is larger than 1 MiB; the host ends the connection."));
            End(kExitBadStream);
            break;
        case Input::Truncated:
            WriteMessage(bridge::ErrorReply(nullptr, bridge::kBadRequest, "The input ended inside a message."));
            End(kExitBadStream);
            break;
        case Input::Closed:
            End(kExitDone);
            break;
        }
    }
    g.busy = false;
}

LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    try {
        if (message == WM_HOST_INPUT) {
            std::unique_ptr<Input> input(reinterpret_cast<Input*>(lParam));
            if (input->kind == Input::Closed || input->kind == Input::Truncated) {
                // The browser closed the connection: requests still waiting have nobody to
                // answer, and an open dialog nobody to ask for.
                for (const auto& waiting : g.pending) {
                    if (waiting->kind == Input::Frame) ReleaseSemaphore(g.readSlots, 1, nullptr);
                }
                g.pending.clear();
                if (g.busy) EnumThreadWindows(GetCurrentThreadId(), CancelDialog, 0);
            }
            g.pending.push_back(std::move(input));
            Drain();
            return 0;
        }
        if (message == WM_UKEY_EVENT) {
            WriteMessage(bridge::KeyEvent(wParam != 0 ? 1 : 0, SharedState.CallbackFunctionName, g.monitorOrigin));
            return 0;
        }
    } catch (...) {
        End(kExitInternal);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Console messages in the console's code page.
void Print(FILE* stream, const std::wstring& text) {
    const UINT page = GetConsoleOutputCP() != 0 ? GetConsoleOutputCP() : CP_ACP;
    const int n = WideCharToMultiByte(page, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 1 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(page, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
    std::fprintf(stream, "%s\n", out.c_str());
}

const wchar_t kUsage[] =
    L"QuorvanHost " QUORVAN_VERSION_W L" - the Quorvan native-messaging host for Chrome, Edge and Firefox.\n"
    L"The browsers start it for the Quorvan extension; run by hand it only registers itself:\n"
    L"  QuorvanHost --register [--machine]    write the host manifests beside this program and\n"
    L"                                        register them for Chrome, Edge and Firefox\n"
    L"                                        (HKCU; HKLM for every user with --machine)\n"
    L"  QuorvanHost --unregister [--machine]  remove both again\n"
    L"Exit codes: 0 done, 1 registration failed, 2 the browser sent a request too large or cut\n"
    L"off, 3 not started by the Quorvan extension, 64 usage, 70 internal error.";

int Registration(const std::vector<std::string>& args) {
    const bool unregister = args[0] == "--unregister";
    bool machine = false;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] != "--machine") {
            Print(stderr, kUsage);
            return kExitUsage;
        }
        machine = true;
    }
    std::wstring message;
    const bool ok = RegisterHost(unregister, machine, &message);
    Print(ok ? stdout : stderr, message);
    return ok ? 0 : 1;
}

int ServeConnection() {
    // Binary streams: nothing may turn a 0x0A of a length into CR LF.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    g.input = GetStdHandle(STD_INPUT_HANDLE);
    g.output = GetStdHandle(STD_OUTPUT_HANDLE);
    InitializeCriticalSection(&g.writeLock);
    // The operations run on this thread as on a browser's: in a single-threaded apartment.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = HostWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"QuorvanHostWindow";
    RegisterClassW(&windowClass);
    // A message-only window: the target of the frames and of the key monitor's events.
    g.window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               windowClass.hInstance, nullptr);
    g.readSlots = CreateSemaphoreW(nullptr, kReadAhead, kReadAhead, nullptr);
    if (g.window == nullptr || g.readSlots == nullptr) return kExitInternal;

    WriteMessage(bridge::HelloEvent(QUORVAN_VERSION));
    DWORD threadId = 0;
    HANDLE reader = CreateThread(nullptr, 0, ReadFrames, nullptr, 0, &threadId);
    if (reader == nullptr) return kExitInternal;
    CloseHandle(reader);

    MSG message;
    BOOL got;
    while ((got = GetMessageW(&message, nullptr, 0, 0)) != 0 && got != -1) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return got == 0 ? static_cast<int>(message.wParam) : kExitInternal;
}

int Run() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 1; argv != nullptr && i < argc; ++i) args.push_back(WideToUtf8(argv[i], wcslen(argv[i])));
    if (argv != nullptr) LocalFree(argv);

    if (!args.empty() && (args[0] == "--register" || args[0] == "--unregister")) return Registration(args);
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "/?") {
        Print(stderr, kUsage);
        return kExitUsage;
    }
    if (!bridge::StartedByExtension(args.data(), args.size())) {
        Print(stderr, L"QuorvanHost serves the Quorvan extension only; it was started by something else.");
        return kExitNotExtension;
    }
    return ServeConnection();
}

}  // namespace

int main() {
    try {
        return Run();
    } catch (...) {
        std::fputs("QuorvanHost: internal error\n", stderr);
        return kExitInternal;
    }
}
