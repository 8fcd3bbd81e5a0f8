// QuorvanHost.exe as the browser runs it: a child process whose stdin and stdout are pipes of
// this process, spoken to in native-messaging frames. A watchdog ends a child that keeps a
// read waiting past its deadline, so that a hung host fails the test instead of stalling it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "json.h"

namespace bridgetest {

// The origin argument Chrome passes to a host it starts for the Quorvan extension.
std::wstring ChromeCaller();

class HostProcess {
public:
    HostProcess() = default;
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // Starts program with args (quoted as needed); false when it cannot be started.
    bool Start(const std::wstring& program, const std::vector<std::wstring>& args);
    // Starts the host under test as Chrome would, and reads its hello.
    bool StartAsChrome();

    // Writes bytes as they are (a frame of one's own making, or part of one).
    bool WriteRaw(const std::string& bytes);
    // Writes one frame: the length in native byte order, then body.
    bool Send(const std::string& body);
    // One frame's body; false when the output ended (or the watchdog fired) first.
    bool Read(std::string* body, DWORD timeoutMs = 60000);
    // Read, parsed; a frame that is not JSON fails the read.
    bool ReadJson(json::Value* value, DWORD timeoutMs = 60000);
    // Sends a request and reads messages until the reply with that id; events that come in
    // between are kept in events.
    bool Call(const std::string& request, const std::string& id, json::Value* reply, DWORD timeoutMs = 60000);
    std::vector<json::Value> events;

    // Closes the host's stdin, as a browser does when the connection goes.
    void CloseInput();
    // The exit code once the process has ended, or STILL_ACTIVE after timeoutMs.
    DWORD Wait(DWORD timeoutMs = 60000);
    DWORD pid() const { return pid_; }

private:
    static DWORD WINAPI Watchdog(LPVOID self);
    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
    HANDLE toChild_ = nullptr;
    HANDLE fromChild_ = nullptr;
    HANDLE watchdog_ = nullptr;
    HANDLE stop_ = nullptr;
    volatile LONG deadline_ = 0;  // GetTickCount value; 0 while no read waits
};

// A request text: {"id":ID,"origin":ORIGIN,"method":METHOD,"args":ARGS} with ARGS as JSON text.
std::string Request(const std::string& id, const std::string& origin, const std::string& method,
                    const std::string& argsJson);
// A JSON string of the given UTF-8 bytes.
std::string Quote(const std::string& text);

// The host under test (a Windows path).
std::wstring HostPath();

}  // namespace bridgetest
