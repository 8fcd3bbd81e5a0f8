#include "install_app.h"

#include <commctrl.h>
#include <ole2.h>

#include <cstring>
#include <string>

#include "extract_resource.h"

namespace {

const char kDllFileName[] = "\\npQuorvan.dll";
const char kHostFileName[] = "\\QuorvanHost.exe";
const char kChromeAppPathsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe";
const char kChromePluginFile[] = "\\plugins\\npQuorvan.dll";
const char kFirefoxPluginKey[] = "Software\\MozillaPlugins\\@quorvan.com/SignPlugin";
// GBK: "Orvalen签名控件安装成功。" and "提示信息".
const char kDoneText[] = "Orvalen\xC7\xA9\xC3\xFB\xBF\xD8\xBC\xFE\xB0\xB2\xD7\xB0\xB3\xC9\xB9\xA6\xA1\xA3";
const char kDoneCaption[] = "\xCC\xE1\xCA\xBE\xD0\xC5\xCF\xA2";

// The folders come in MAX_PATH buffers; a folder whose name does not fit there (a TMP whose
// name takes more than 260 bytes in the system code page) is no folder at all, rather than
// whatever the buffer happens to hold.
std::string SystemFolder() {
    char folder[MAX_PATH];
    const UINT n = GetSystemDirectoryA(folder, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::string(folder, n) : std::string();
}

std::string TempFolder() {
    char folder[MAX_PATH];
    const DWORD n = GetTempPathA(MAX_PATH, folder);
    return n > 0 && n < MAX_PATH ? std::string(folder, n) : std::string();
}

// Writes the outside installer to the temporary folder, runs it, waits for it while the user
// goes through its own dialogs (its exit code does not matter), and deletes the copy.
void RunOutsideInstaller(const std::string& tempFolder, const char* resourceName, const char* fileName) {
    if (tempFolder.empty()) return;
    const std::string path = tempFolder + "\\" + fileName;
    // Only a copy written by this run is started: without the resource, a file that someone
    // else left under that name must not run with the administrator's rights.
    if (ExtractResource(resourceName, "EXE", path.c_str())) {
        STARTUPINFOA startup = {};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_SHOWNORMAL;
        PROCESS_INFORMATION process = {};
        if (CreateProcessA(path.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                           &process)) {
            WaitForSingleObject(process.hProcess, INFINITE);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
    }
    DeleteFileA(path.c_str());
}

// Chrome finds NPAPI plug-ins in the "plugins" folder of its installation folder; the folder
// is not created when Chrome has none.
void CopyForChrome(const std::string& dllPath) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kChromeAppPathsKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    char folder[MAX_PATH];
    DWORD size = sizeof(folder);
    if (RegQueryValueExA(key, "Path", nullptr, nullptr, reinterpret_cast<BYTE*>(folder), &size) == ERROR_SUCCESS) {
        // A string value holds the bytes it was written with, not always a terminating zero.
        const size_t length = strnlen(folder, size);
        if (length + sizeof(kChromePluginFile) <= sizeof(folder)) {
            const std::string target = std::string(folder, length) + kChromePluginFile;
            CopyFileA(dllPath.c_str(), target.c_str(), FALSE);
        }
    }
    RegCloseKey(key);
}

// Firefox reads the plug-in's path from its MozillaPlugins entry.
void RegisterForFirefox(const std::string& dllPath) {
    HKEY key = nullptr;
    if (RegCreateKeyA(HKEY_LOCAL_MACHINE, kFirefoxPluginKey, &key) != ERROR_SUCCESS) return;
    RegSetValueExA(key, "Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(dllPath.c_str()),
                   static_cast<DWORD>(dllPath.size() + 1));
    RegCloseKey(key);
}

// Today's browsers reach the same methods through their extension and the native-messaging
// host: the host goes beside the DLL and registers itself machine-wide for Chrome, Edge and
// Firefox. An installer built without the host skips the step.
void InstallBrowserHost(const std::string& systemFolder) {
    const std::string path = systemFolder + kHostFileName;
    if (!ExtractResource("QUORVANHOST.EXE", "EXE", path.c_str())) return;
    std::string command = "\"" + path + "\" --register --machine";
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (CreateProcessA(path.c_str(), &command[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                       &startup, &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}

// The ActiveX control registers itself. Success is announced only when it did: a failed
// registration is not reported as an installation that succeeded.
void RegisterControl(const std::string& dllPath) {
    HMODULE dll = LoadLibraryA(dllPath.c_str());
    if (!dll) return;
    typedef HRESULT(STDAPICALLTYPE * RegisterServerFunction)();
    auto registerServer = reinterpret_cast<RegisterServerFunction>(
        reinterpret_cast<void*>(GetProcAddress(dll, "DllRegisterServer")));
    if (registerServer && SUCCEEDED(registerServer())) {
        MessageBoxA(nullptr, kDoneText, kDoneCaption, MB_OK | MB_ICONINFORMATION);
    }
    FreeLibrary(dll);
}

}  // namespace

BOOL CQuorvanInstallApp::InitInstance() {
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    // A COM server's DllRegisterServer may run its registry scripts through the platform's
    // registrar, itself a COM object: COM is initialised on this thread, as regsvr32 does.
    const HRESULT ole = OleInitialize(nullptr);

    const std::string systemFolder = SystemFolder();
    const std::string dllPath = systemFolder.empty() ? std::string() : systemFolder + kDllFileName;
    // When the DLL cannot be written (a browser has the old one loaded), the steps below copy
    // and register the file that is there.
    if (!dllPath.empty()) ExtractResource("QUORVAN.DLL", "DLL", dllPath.c_str());

    const std::string tempFolder = TempFolder();
    RunOutsideInstaller(tempFolder, "EPASS3003-SIMPCHINESE.EXE", "ePass3003-SimpChinese.exe");
    RunOutsideInstaller(tempFolder, "VCREDIST_X86.EXE", "vcredist_x86.exe");

    if (!dllPath.empty()) {
        CopyForChrome(dllPath);
        RegisterForFirefox(dllPath);
        InstallBrowserHost(systemFolder);
        RegisterControl(dllPath);
    }

    if (SUCCEEDED(ole)) OleUninitialize();
    return TRUE;
}
