/*
 * Starts the host under test as a child whose standard input and output are anonymous pipes, and
 * speaks its framed protocol: a 4-byte length in native byte order, then that many bytes of JSON.
 * Start builds the pipes and a watchdog thread; StartAsChrome passes the extension caller and
 * insists the first message is a hello event. Each Read arms a deadline shared with the watchdog,
 * which kills the host with code 98 once it passes. Call sends a request and reads until the reply
 * carrying its id, keeping other messages in events; the destructor kills a host still running
 * with code 99.
 */
#include "host_process.h"

#include "nphost.h"
#include "protocol.h"

#ifndef QUORVAN_HOST_EXE
#error QUORVAN_HOST_EXE names the host under test
#endif

namespace bridgetest {

namespace {

// Returns the argument as is when it is non-empty and has no space, tab or quote; otherwise wraps
// it in quotes and puts a backslash before each quote, so a b becomes "a b" and an empty argument
// becomes "".
std::wstring QuoteArg(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    for (wchar_t c : arg) {
        if (c == L'"') out += L'\\';
        out += c;
    }
    return out + L"\"";
}

}  // namespace

// The caller string StartAsChrome passes as the host's only argument.
std::wstring ChromeCaller() {
    return L"chrome-extension://" + nphost::FromUtf8(bridge::kChromeExtensionId) + L"/";
}

std::wstring HostPath() {
    return nphost::WindowsPath(nphost::FromUtf8(QUORVAN_HOST_EXE));
}

HostProcess::~HostProcess() {
    if (process_ != nullptr && Wait(0) == STILL_ACTIVE) TerminateProcess(process_, 99);
    // The stop event must be set before the wait below, or the watchdog keeps looping and the
    // infinite wait never returns.
    if (stop_ != nullptr) SetEvent(stop_);
    if (watchdog_ != nullptr) {
        WaitForSingleObject(watchdog_, INFINITE);
        CloseHandle(watchdog_);
    }
    for (HANDLE h : {toChild_, fromChild_, process_, stop_}) {
        if (h != nullptr) CloseHandle(h);
    }
}

bool HostProcess::Start(const std::wstring& program, const std::vector<std::wstring>& args) {
    // Under Wine the first window of a prefix starts its desktop process, which inherits the
    // Unix descriptors of the process that started it: started by the host, it would hold the
    // host's stdout open for good, and the end of the host's output would never be seen. This
    // process starts it instead.
    GetDesktopWindow();
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE childIn = nullptr, childOut = nullptr;
    // childIn and childOut are the inheritable ends for the host; the parent's ends are then made
    // non-inheritable so the host does not hold them, otherwise closing toChild_ would never give
    // the host end of input.
    if (!CreatePipe(&childIn, &toChild_, &inherit, 0) || !CreatePipe(&fromChild_, &childOut, &inherit, 0)) return false;
    SetHandleInformation(toChild_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(fromChild_, HANDLE_FLAG_INHERIT, 0);
    std::wstring commandLine = QuoteArg(program);
    for (const std::wstring& a : args) commandLine += L" " + QuoteArg(a);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info = {};
    const BOOL started = CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &info);
    // The parent's copies of the host's ends are closed in every case, so reads from fromChild_
    // fail once the host exits.
    CloseHandle(childIn);
    CloseHandle(childOut);
    if (!started) return false;
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    pid_ = info.dwProcessId;
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    watchdog_ = CreateThread(nullptr, 0, Watchdog, this, 0, &id);
    // Fails if the watchdog thread cannot be created, even though the host is already running.
    return watchdog_ != nullptr;
}

bool HostProcess::StartAsChrome() {
    if (!Start(HostPath(), {ChromeCaller()})) return false;
    json::Value hello;
    return ReadJson(&hello) && hello.Find("event") != nullptr && hello.Find("event")->text == "hello";
}

DWORD WINAPI HostProcess::Watchdog(LPVOID parameter) {
    auto* self = static_cast<HostProcess*>(parameter);
    while (WaitForSingleObject(self->stop_, 100) == WAIT_TIMEOUT) {
        const LONG deadline = self->deadline_;
        // A deadline of 0 means disarmed; the signed difference survives tick wraparound, e.g.
        // deadline 0xFFFFFFF0 and now 0x10 gives 0x20, which is past.
        if (deadline != 0 && static_cast<LONG>(GetTickCount() - static_cast<DWORD>(deadline)) > 0) {
            TerminateProcess(self->process_, 98);
            return 0;
        }
    }
    return 0;
}

bool HostProcess::WriteRaw(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        // WriteFile may take part of the buffer, so this loops until every byte is written.
        if (!WriteFile(toChild_, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr))
            return false;
        done += written;
    }
    return true;
}

bool HostProcess::Send(const std::string& body) {
    const uint32_t length = static_cast<uint32_t>(body.size());
    return WriteRaw(std::string(reinterpret_cast<const char*>(&length), sizeof(length)) + body);
}

bool HostProcess::Read(std::string* body, DWORD timeoutMs) {
    // A timeout of 0 would store 0, which means disarmed, so it becomes 1 ms; 5000 arms the
    // deadline at now plus 5000 ticks.
    InterlockedExchange(&deadline_, static_cast<LONG>(GetTickCount() + (timeoutMs ? timeoutMs : 1)));
    auto readFully = [&](char* into, size_t size) {
        size_t done = 0;
        while (done < size) {
            DWORD got = 0;
            // Zero bytes means the host closed its output, for instance after the watchdog killed
            // it.
            if (!ReadFile(fromChild_, into + done, static_cast<DWORD>(size - done), &got, nullptr) || got == 0)
                return false;
            done += got;
        }
        return true;
    };
    uint32_t length = 0;
    // Lengths above 1 MiB fail before anything is allocated.
    bool ok = readFully(reinterpret_cast<char*>(&length), sizeof(length)) && length <= 1024 * 1024;
    if (ok) {
        body->assign(length, '\0');
        ok = length == 0 || readFully(&(*body)[0], length);
    }
    // Disarmed on success and failure alike.
    InterlockedExchange(&deadline_, 0);
    return ok;
}

bool HostProcess::ReadJson(json::Value* value, DWORD timeoutMs) {
    std::string body, why;
    return Read(&body, timeoutMs) && json::Parse(body.data(), body.size(), value, &why);
}

bool HostProcess::Call(const std::string& request, const std::string& id, json::Value* reply, DWORD timeoutMs) {
    if (!Send(request)) return false;
    for (;;) {
        json::Value message;
        if (!ReadJson(&message, timeoutMs)) return false;
        const json::Value* got = message.Find("id");
        // Only a string id equal to the one sent ends the loop; every other message is kept in
        // events in arrival order.
        if (got != nullptr && got->type == json::Value::String && got->text == id) {
            *reply = std::move(message);
            return true;
        }
        events.push_back(std::move(message));
    }
}

void HostProcess::CloseInput() {
    // Closing the write end is how the host sees end of input and quits.
    if (toChild_ != nullptr) CloseHandle(toChild_);
    toChild_ = nullptr;
}

DWORD HostProcess::Wait(DWORD timeoutMs) {
    // STILL_ACTIVE stands both for a timeout and for a process never started.
    if (process_ == nullptr || WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process_, &code);
    return code;
}

std::string Quote(const std::string& text) {
    std::string out;
    json::AppendString(out, text);
    return out;
}

std::string Request(const std::string& id, const std::string& origin, const std::string& method,
                    const std::string& argsJson) {
    // argsJson is inserted verbatim, so it must already be a JSON array.
    return "{\"id\":" + Quote(id) + ",\"origin\":" + Quote(origin) + ",\"method\":" + Quote(method) +
           ",\"args\":" + argsJson + "}";
}

}  // namespace bridgetest
