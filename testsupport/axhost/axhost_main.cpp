// axhost [--progid ID] [--size WIDTHxHEIGHT] [--shot FILE.png] [--monitor PKCS11.dll --tool
// SOFTTOKEN.exe] [--timeout SECONDS]: embeds a control in the platform's ATL host (a window of
// class "AtlAxWin" named by the ProgID, Quorvan.Sign by default), as a page developer's
// container would, and tells what the container got: the control's window and its styles.
// With --shot it saves a picture of the window once the control has painted. With --monitor it
// connects to the control's default event interface (found through its class information, as
// Internet Explorer does), calls StartUKeyMonitoring(null, 200, PKCS11.dll) by name, pulls the
// software USB key out and puts it back with the tool, and prints each event as it arrives.
// Exit codes: 0 all as asked, 1 something did not happen (the message says what), 64 usage.
#include <windows.h>
#include <ocidl.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "ax_host.h"
#include "dialog_user.h"

namespace {

int Usage() {
    std::fputs("usage: axhost [--progid ID] [--size WIDTHxHEIGHT] [--shot FILE.png] "
               "[--monitor PKCS11.dll --tool SOFTTOKEN.exe] [--timeout SECONDS]\n",
               stderr);
    return 64;
}

int Fail(const char* what) {
    std::fprintf(stderr, "axhost: %s\n", what);
    return 1;
}

// The control has painted when its window shows the rectangle's black corner.
bool Painted(HWND window) {
    dialoguser::Picture picture;
    return dialoguser::CaptureWindow(window, &picture) && picture.width > 2 && picture.At(0, 0) == 0 &&
           picture.At(picture.width - 1, picture.height - 1) == 0;
}

// Calls a method of the control by name, as a page's script does.
HRESULT CallByName(IUnknown* control, const wchar_t* name, std::vector<VARIANT> args) {
    IDispatch* dispatch = nullptr;
    HRESULT hr = control->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
    if (FAILED(hr)) return hr;
    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    hr = dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (SUCCEEDED(hr)) {
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());  // DISPPARAMS holds them last first
        DISPPARAMS params = {reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
        hr = dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    }
    dispatch->Release();
    return hr;
}

DWORD RunTool(const std::wstring& tool, const wchar_t* action) {
    std::wstring command = L"\"" + tool + L"\" " + action;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        return 255;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 255;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

int Run(const std::wstring& progId, int width, int height, const std::wstring& shot, const std::wstring& p11,
        const std::wstring& tool, DWORD timeoutMs) {
    if (!axhost::InitAtlHost()) return Fail("atl.dll has no AtlAxWin window class");
    axhost::CHostFrame frame;
    if (!frame.Create(progId.c_str(), 40, 40, width + 20, height + 20)) return Fail("the host window was not made");
    IUnknown* control = nullptr;
    if (FAILED(frame.Control(IID_IUnknown, reinterpret_cast<void**>(&control)))) {
        return Fail("the host holds no control (is the class registered?)");
    }
    HWND window = frame.ControlWindow();
    if (window == nullptr) {
        control->Release();
        return Fail("the control made no window of its own");
    }
    RECT client = {};
    GetClientRect(window, &client);
    std::printf("AtlAxWin hosts %ls: its own child window, %ldx%ld, style 0x%08lX, extended style 0x%08lX\n",
                progId.c_str(), client.right, client.bottom, static_cast<unsigned long>(GetWindowLongW(window, GWL_STYLE)),
                static_cast<unsigned long>(GetWindowLongW(window, GWL_EXSTYLE)));
    int rc = 0;
    if (!axhost::PumpUntil([&] { return Painted(window); }, timeoutMs)) {
        rc = Fail("the control did not paint");
    } else if (!shot.empty()) {
        if (dialoguser::SaveScreenshot(frame.Frame(), shot)) {
            std::printf("picture of the embedded control: %ls\n", shot.c_str());
        } else {
            rc = Fail("the picture was not saved");
        }
    }

    if (rc == 0 && !p11.empty()) {
        IID events = GUID_NULL;
        std::vector<std::string> log;
        axhost::CEventSink* sink = nullptr;
        if (FAILED(axhost::DefaultSourceInterface(control, &events))) {
            rc = Fail("the control's class information names no event interface");
        } else {
            sink = new axhost::CEventSink(events, "CallBack", &log);
            if (FAILED(axhost::Connect(control, events, sink))) rc = Fail("the event sink could not connect");
        }
        VARIANT none, delay, library;
        VariantInit(&none);
        V_VT(&none) = VT_NULL;
        VariantInit(&delay);
        V_VT(&delay) = VT_I4;
        V_I4(&delay) = 200;
        VariantInit(&library);
        V_VT(&library) = VT_BSTR;
        V_BSTR(&library) = SysAllocString(p11.c_str());
        if (rc == 0 && FAILED(CallByName(control, L"StartUKeyMonitoring", {none, delay, library}))) {
            rc = Fail("StartUKeyMonitoring failed");
        }
        VariantClear(&library);
        if (rc == 0) std::printf("StartUKeyMonitoring(null, 200, \"%ls\")\n", p11.c_str());
        const wchar_t* actions[] = {L"remove", L"insert"};
        for (size_t i = 0; rc == 0 && i < 2; ++i) {
            if (RunTool(tool, actions[i]) != 0) {
                rc = Fail("the softtoken tool failed");
                break;
            }
            const DWORD start = GetTickCount();
            if (!axhost::PumpUntil([&] { return log.size() > i; }, timeoutMs)) {
                rc = Fail("no event came");
                break;
            }
            // The monitor polls every 200 ms: the event comes within one pause and a poll.
            std::printf("softtoken %ls -> %s, %lu ms after the tool ended\n", actions[i], log[i].c_str(),
                        static_cast<unsigned long>(GetTickCount() - start));
        }
        if (sink != nullptr) {
            axhost::Disconnect(control, events, sink);
            sink->Release();
        }
    }
    control->Release();
    frame.Destroy();
    return rc;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return Usage();
    std::wstring progId = L"Quorvan.Sign", shot, p11, tool;
    int width = 300, height = 80;
    DWORD timeoutMs = 30000;
    for (int i = 1; i < argc; ++i) {
        const std::wstring option = argv[i];
        if (i + 1 >= argc) return Usage();
        const std::wstring value = argv[++i];
        if (option == L"--progid") {
            progId = value;
        } else if (option == L"--size") {
            if (std::swscanf(value.c_str(), L"%dx%d", &width, &height) != 2 || width < 20 || height < 20 ||
                width > 2000 || height > 2000) {
                return Usage();
            }
        } else if (option == L"--shot") {
            shot = value;
        } else if (option == L"--monitor") {
            p11 = value;
        } else if (option == L"--tool") {
            tool = value;
        } else if (option == L"--timeout") {
            wchar_t* end = nullptr;
            const double seconds = std::wcstod(value.c_str(), &end);
            if (*end != L'\0' || seconds <= 0 || seconds > 3600) return Usage();
            timeoutMs = static_cast<DWORD>(seconds * 1000);
        } else {
            return Usage();
        }
    }
    LocalFree(argv);
    if (p11.empty() != tool.empty()) return Usage();

    if (FAILED(OleInitialize(nullptr))) return Fail("OLE could not be initialised");
    const int rc = Run(progId, width, height, shot, p11, tool, timeoutMs);
    OleUninitialize();
    return rc;
}
