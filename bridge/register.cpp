/*
 * Installs or removes the host's browser registration under HKCU or HKLM. RegisterHost finds the
 * running program's folder and writes there one JSON manifest for Chrome and Edge and one for
 * Firefox. It then sets the default value of each browser's NativeMessagingHosts key to the full
 * path of its manifest, once per registry view that Views returns. Removal runs the other way,
 * keys first and then files. Each path stops at the first failure with a message from Describe,
 * and steps already done are not undone.
 */
#include "register.h"

#include <windows.h>

#include <vector>

#include "json.h"
#include "protocol.h"
#include "textconv.h"

namespace {

// The last part of each key path must match bridge::kHostName; these names spell it out rather
// than use the constant.
const wchar_t* const kChromeKeys[] = {
    L"Software\\Google\\Chrome\\NativeMessagingHosts\\com.quorvan.signing",
    L"Software\\Microsoft\\Edge\\NativeMessagingHosts\\com.quorvan.signing",
};
const wchar_t kFirefoxKey[] = L"Software\\Mozilla\\NativeMessagingHosts\\com.quorvan.signing";

std::wstring ProgramPath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        // When the path was cut short, GetModuleFileNameW returns the full buffer size, so only an
        // n below the size means the whole path. Otherwise the buffer doubles (260, 520, 1040 and
        // so on) until the path fits. A result of 0 gives an empty path, which the caller reports.
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::wstring();
        if (n < buffer.size()) return std::wstring(buffer.data(), n);
        buffer.resize(buffer.size() * 2);
    }
}

// The browsers take a path relative to the manifest's folder, so the manifest names only the
// program file, which lies beside it.
std::string Manifest(const std::string& programFile, bool firefox) {
    std::string out = "{\n  \"name\": ";
    // sizeof counts the terminating zero, hence the - 1.
    json::AppendString(out, bridge::kHostName, sizeof(bridge::kHostName) - 1);
    out += ",\n  \"description\": \"Quorvan signing for web pages\",\n  \"path\": ";
    json::AppendString(out, programFile);
    out += ",\n  \"type\": \"stdio\",\n";
    if (firefox) {
        out += "  \"allowed_extensions\": [";
        json::AppendString(out, bridge::kFirefoxExtensionId, sizeof(bridge::kFirefoxExtensionId) - 1);
    } else {
        out += "  \"allowed_origins\": [";
        // The same string that StartedByExtension expects as the first argument.
        const std::string origin = std::string("chrome-extension://") + bridge::kChromeExtensionId + "/";
        json::AppendString(out, origin);
    }
    return out + "]\n}\n";
}

bool WriteWholeFile(const std::wstring& path, const std::string& content) {
    // CREATE_ALWAYS replaces an existing manifest; share mode 0 keeps others from opening it while
    // it is written.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    // A short write counts as a failure, and so does a failing close.
    const bool ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
                    written == content.size();
    return CloseHandle(file) && ok;
}

// HKLM\Software has a 32-bit and a 64-bit view on 64-bit Windows, and browsers of either kind
// look in their own: machine-wide keys go into both. HKCU\Software is one view.
bool Is64BitWindows() {
    // A 64-bit process runs only on 64-bit Windows. A 32-bit one asks whether it runs under WOW64,
    // looking the function up at run time, so a system without it counts as 32-bit.
    if (sizeof(void*) == 8) return true;
    using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
    auto isWow64 = reinterpret_cast<IsWow64ProcessFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsWow64Process")));
    BOOL wow64 = FALSE;
    return isWow64 != nullptr && isWow64(GetCurrentProcess(), &wow64) && wow64;
}

std::vector<REGSAM> Views(bool machine) {
    if (machine && Is64BitWindows()) return {KEY_WOW64_64KEY, KEY_WOW64_32KEY};
    // View 0 uses the default view, for HKCU and for HKLM on 32-bit Windows.
    return {0};
}

LONG SetDefaultValue(HKEY root, REGSAM view, const wchar_t* key, const std::wstring& value) {
    HKEY handle = nullptr;
    // Creates the key, or opens it when it exists, with the view flag chosen by Views.
    LONG rc = RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &handle, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    // A null value name sets the key's default value. The size is in bytes and includes the
    // terminating zero: a 40-character path gives 82 bytes.
    rc = RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
    return rc;
}

// RegDeleteKeyExW (for a registry view) exists from Windows XP x64 on; 32-bit XP has one view
// and RegDeleteKeyW.
LONG DeleteKey(HKEY root, REGSAM view, const wchar_t* key) {
    using RegDeleteKeyExFn = LONG(WINAPI*)(HKEY, LPCWSTR, REGSAM, DWORD);
    auto deleteEx = reinterpret_cast<RegDeleteKeyExFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"advapi32.dll"), "RegDeleteKeyExW")));
    // Without RegDeleteKeyExW the view is ignored, which matches a system that has one view.
    const LONG rc = deleteEx != nullptr ? deleteEx(root, key, view, 0) : RegDeleteKeyW(root, key);
    // A key that is not there counts as removed, so unregistering twice succeeds.
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

std::wstring Describe(const wchar_t* what, const std::wstring& where, DWORD error) {
    return std::wstring(what) + L" " + where + L" (error " + std::to_wstring(error) + L").";
}

}  // namespace

bool RegisterHost(bool unregister, bool machine, std::wstring* message) {
    const std::wstring program = ProgramPath();
    const size_t slash = program.find_last_of(L"\\/");
    if (program.empty() || slash == std::wstring::npos) {
        *message = L"Cannot tell where QuorvanHost.exe is.";
        return false;
    }
    // The folder keeps its trailing separator, so the manifest names can be appended directly.
    const std::wstring folder = program.substr(0, slash + 1);
    const std::wstring chromeManifest = folder + kChromeManifestName;
    const std::wstring firefoxManifest = folder + kFirefoxManifestName;
    const HKEY root = machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    const std::wstring rootName = machine ? L"HKLM" : L"HKCU";

    if (unregister) {
        for (REGSAM view : Views(machine)) {
            for (const wchar_t* key : kChromeKeys) {
                // The helpers return Win32 codes, where ERROR_SUCCESS is 0, so any non-zero code
                // is a failure.
                if (const LONG rc = DeleteKey(root, view, key)) {
                    *message = Describe(L"Could not remove", rootName + L"\\" + key, rc);
                    return false;
                }
            }
            if (const LONG rc = DeleteKey(root, view, kFirefoxKey)) {
                *message = Describe(L"Could not remove", rootName + L"\\" + kFirefoxKey, rc);
                return false;
            }
        }
        for (const std::wstring& path : {chromeManifest, firefoxManifest}) {
            // A manifest that is already gone is no error.
            if (!DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
                *message = Describe(L"Could not remove", path, GetLastError());
                return false;
            }
        }
        *message = L"Unregistered " + std::wstring(L"com.quorvan.signing") + L" (" + rootName + L").";
        return true;
    }

    const std::wstring file = program.substr(slash + 1);
    // Only the file name goes into the manifest, as UTF-8, while the registry holds the manifest's
    // full path.
    const std::string programFile = WideToUtf8(file.data(), file.size());
    // Both manifests are written before any key that points at them.
    if (!WriteWholeFile(chromeManifest, Manifest(programFile, false))) {
        *message = Describe(L"Could not write", chromeManifest, GetLastError());
        return false;
    }
    if (!WriteWholeFile(firefoxManifest, Manifest(programFile, true))) {
        *message = Describe(L"Could not write", firefoxManifest, GetLastError());
        return false;
    }
    for (REGSAM view : Views(machine)) {
        for (const wchar_t* key : kChromeKeys) {
            if (const LONG rc = SetDefaultValue(root, view, key, chromeManifest)) {
                *message = Describe(L"Could not write", rootName + L"\\" + key, rc);
                return false;
            }
        }
        if (const LONG rc = SetDefaultValue(root, view, kFirefoxKey, firefoxManifest)) {
            *message = Describe(L"Could not write", rootName + L"\\" + kFirefoxKey, rc);
            return false;
        }
    }
    *message = L"Registered com.quorvan.signing for Chrome, Edge and Firefox (" + rootName + L"): " + chromeManifest +
               L", " + firefoxManifest + L".";
    return true;
}
