// The installer as it runs on a machine where the control has never been installed: every case
// runs in a Wine prefix made for it alone (fresh_prefix.sh), starts an installer program as a
// user would and answers its message box as a user would.
//
// Programs: QUORVAN_INSTALLER is the release installer (this build's npQuorvan.dll, no outside
// installer); the tests' own builds carry stand-ins instead: QUORVAN_INSTALLER_STANDINS a
// DllRegisterServer that records its call, a driver package that ends as if its user cancelled
// it (exit 1602) and a runtime redistributable, both recording their start; and
// QUORVAN_INSTALLER_NOREGISTER a DLL without DllRegisterServer and no outside installer.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "installer_run.h"
#include "nphost.h"

namespace {

const char kFirefoxKey[] = "Software\\MozillaPlugins\\@quorvan.com/SignPlugin";
const char kChromeKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe";
const char kDriverFile[] = "ePass3003-SimpChinese.exe";
const char kRedistFile[] = "vcredist_x86.exe";

std::string SystemFolder() {
    char folder[MAX_PATH] = {};
    GetSystemDirectoryA(folder, MAX_PATH);
    return folder;
}

std::string SystemDll() {
    return SystemFolder() + "\\npQuorvan.dll";
}

std::string TempFolder() {  // ends in a backslash
    char folder[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, folder);
    return folder;
}

bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

::testing::AssertionResult SameBytes(const std::string& path, const std::string& expectedFile) {
    const std::vector<BYTE> actual = certtest::ReadBytes(path);
    const std::vector<BYTE> expected = certtest::ReadBytes(expectedFile);
    if (expected.empty()) return ::testing::AssertionFailure() << "cannot read " << expectedFile;
    if (actual == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path << " (" << actual.size() << " bytes) is not " << expectedFile << " ("
                                         << expected.size() << " bytes)";
}

bool KeyExists(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// A registry value as stored: its type and all its bytes.
struct RawValue {
    bool found = false;
    DWORD type = REG_NONE;
    std::string bytes;
    std::string Text() const { return std::string(bytes.c_str()); }
};

RawValue ReadValue(HKEY root, const std::string& path, const char* name) {
    RawValue value;
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return value;
    DWORD size = 0;
    if (RegQueryValueExA(key, name, nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS) {
        value.bytes.resize(size);
        value.found = RegQueryValueExA(key, name, nullptr, &value.type,
                                       reinterpret_cast<BYTE*>(&value.bytes[0]), &size) == ERROR_SUCCESS;
        value.bytes.resize(size);
    }
    RegCloseKey(key);
    return value;
}

bool SetValue(const std::string& path, const char* name, DWORD type, const std::string& bytes) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const bool set = !name || RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                                             static_cast<DWORD>(bytes.size())) == ERROR_SUCCESS;
    RegCloseKey(key);
    return set;
}

// Paths as the file system sees them: full form, any case, no doubled separators.
bool SamePath(const std::string& a, const std::string& b) {
    char fullA[1024] = {}, fullB[1024] = {};
    return GetFullPathNameA(a.c_str(), 1024, fullA, nullptr) && GetFullPathNameA(b.c_str(), 1024, fullB, nullptr) &&
           _stricmp(fullA, fullB) == 0;
}

// Whether both paths name one file, however each is spelled (a 32-bit program may see the system
// folder as system32 or as SysWOW64).
bool SameFile(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION info[2] = {};
    const std::string* paths[2] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
        HANDLE file = CreateFileA(paths[i]->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        const BOOL ok = GetFileInformationByHandle(file, &info[i]);
        CloseHandle(file);
        if (!ok) return false;
    }
    return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
           info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
}

// Creates the folder and its parents; long paths too.
bool MakeFolders(const std::string& path) {
    for (size_t at = path.find('\\', 3); ; at = path.find('\\', at + 1)) {
        const std::wstring part = L"\\\\?\\" + nphost::FromUtf8(path.substr(0, at));
        if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
        if (at == std::string::npos) return true;
    }
}

// Every file of that name on drive C:, found through long paths (some cases make them).
void FindFiles(const std::wstring& folder, const std::wstring& name, std::vector<std::string>& found) {
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((L"\\\\?\\" + folder + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring child = folder + L"\\" + entry.cFileName;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (wcscmp(entry.cFileName, L".") && wcscmp(entry.cFileName, L"..") &&
                !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                FindFiles(child, name, found);
        } else if (_wcsicmp(entry.cFileName, name.c_str()) == 0) {
            char narrow[2048] = {};
            WideCharToMultiByte(CP_ACP, 0, child.c_str(), -1, narrow, sizeof(narrow), nullptr, nullptr);
            found.push_back(narrow);
        }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
}

// Copies of the DLL outside the Windows folder, where only the system copy belongs.
std::vector<std::string> DllCopiesOutsideWindows() {
    std::vector<std::string> all, outside;
    FindFiles(L"C:", L"npQuorvan.dll", all);
    for (const std::string& path : all) {
        if (_strnicmp(path.c_str(), "C:\\windows\\", 11) != 0) outside.push_back(path);
    }
    return outside;
}

bool ExportsRegisterServer(const char* dll) {
    HMODULE module = LoadLibraryExA(dll, nullptr, DONT_RESOLVE_DLL_REFERENCES);
    const bool exported = module && GetProcAddress(module, "DllRegisterServer");
    if (module) FreeLibrary(module);
    return exported;
}

// The stand-ins' call log: one record per line, fields separated by tabs.
using Record = std::vector<std::string>;

std::string Field(const Record& record, const std::string& key) {
    for (const std::string& field : record) {
        if (field.compare(0, key.size() + 1, key + "=") == 0) return field.substr(key.size() + 1);
    }
    return "(no " + key + ")";
}

std::string Show(const std::vector<Record>& log) {
    std::string text;
    for (const Record& record : log) {
        for (const std::string& field : record) text += field + " | ";
        text += "\n";
    }
    return text;
}

// Runs the installer as a user would: it must end by itself, with exit code 0, and show no
// window other than message boxes.
InstallerRun Install(const char* program) {
    InstallerRun run = RunInstaller(program);
    EXPECT_TRUE(run.ended) << program << " did not end";
    EXPECT_EQ(run.exitCode, 0u);
    for (const std::wstring& caption : run.otherWindows)
        ADD_FAILURE() << "the installer showed a window that is no message box: " << nphost::ToUtf8(caption);
    return run;
}

void ExpectDoneMessageOnce(const InstallerRun& run) {
    ASSERT_EQ(run.boxes.size(), 1u) << "the installer must show its final message exactly once";
    EXPECT_TRUE(IsDoneMessage(run.boxes[0])) << Describe(run.boxes[0]);
}

class FreshPrefix : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(Exists(SystemDll())) << "this case needs a prefix of its own (tests/installer/fresh_prefix.sh)";
        ASSERT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kFirefoxKey)) << "this case needs a prefix of its own";
        log_ = TempFolder() + "installer-standins.log";
        DeleteFileA(log_.c_str());
        SetEnvironmentVariableA("QUORVAN_STANDIN_LOG", log_.c_str());
    }

    std::vector<Record> Log() const {
        const std::vector<BYTE> bytes = certtest::ReadBytes(log_);
        std::istringstream lines(std::string(bytes.begin(), bytes.end()));
        std::vector<Record> records;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            Record record;
            for (std::string field; std::getline(fields, field, '\t');) record.push_back(field);
            records.push_back(record);
        }
        return records;
    }

    // What every run leaves, whatever else happened: the carried DLL (or the one that was in
    // use) in the system folder, and Firefox's entry naming it, REG_SZ, zero-terminated.
    static void ExpectDllAndFirefoxEntry(const std::string& dll) {
        EXPECT_TRUE(SameBytes(SystemDll(), dll));
        const RawValue path = ReadValue(HKEY_LOCAL_MACHINE, kFirefoxKey, "Path");
        ASSERT_TRUE(path.found) << "no Path under HKLM\\" << kFirefoxKey;
        EXPECT_EQ(path.type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(path.bytes, SystemDll() + std::string(1, '\0'));
    }

    static void ExpectNoOutsideInstallerLeft() {
        EXPECT_FALSE(Exists(TempFolder() + kDriverFile));
        EXPECT_FALSE(Exists(TempFolder() + kRedistFile));
    }

    // One outside installer's records: started from its copy in the temporary folder with no
    // argument, and waited for (the installer did not go on while it ran).
    static void ExpectSetupRan(const Record& start, const Record& end, const char* name, const char* file) {
        ASSERT_GE(start.size(), 3u);
        ASSERT_GE(end.size(), 3u);
        EXPECT_EQ(Record(start.begin(), start.begin() + 3), (Record{"setup", name, "start"}));
        EXPECT_EQ(Record(end.begin(), end.begin() + 3), (Record{"setup", name, "end"}));
        const std::string copy = TempFolder() + file;
        EXPECT_TRUE(SamePath(Field(start, "module"), copy)) << Field(start, "module");
        int argc = 0;
        wchar_t** argv = CommandLineToArgvW(nphost::FromUtf8(Field(start, "cmdline")).c_str(), &argc);
        ASSERT_NE(argv, nullptr);
        EXPECT_EQ(argc, 1) << "command line: " << Field(start, "cmdline");
        EXPECT_TRUE(SamePath(nphost::ToUtf8(argv[0]), copy)) << Field(start, "cmdline");
        LocalFree(argv);
        EXPECT_EQ(Field(end, "installer-waited"), "yes") << name << ": the installer went on while it ran";
    }

    static void ExpectRegistered(const Record& record) {
        ASSERT_FALSE(record.empty());
        EXPECT_EQ(record[0], "DllRegisterServer");
        EXPECT_TRUE(SamePath(Field(record, "module"), SystemDll())) << Field(record, "module");
        EXPECT_EQ(Field(record, "com"), "ready") << "DllRegisterServer was called without COM on the thread";
    }

    // The five records of one run of the stand-ins' installer, from `first` on.
    static void ExpectStandInsRun(const std::vector<Record>& log, size_t first) {
        ASSERT_GE(log.size(), first + 5) << Show(log);
        ExpectSetupRan(log[first], log[first + 1], "driver", kDriverFile);
        ExpectSetupRan(log[first + 2], log[first + 3], "redist", kRedistFile);
        ExpectRegistered(log[first + 4]);
    }

    // Chrome as its installer registers it: App Paths\chrome.exe with Path = its folder.
    static void InstallChrome(const std::string& folder, bool pluginsFolder) {
        ASSERT_TRUE(SetValue(kChromeKey, "Path", REG_SZ, folder + std::string(1, '\0')));
        ASSERT_TRUE(MakeFolders(pluginsFolder ? folder + "\\plugins" : folder));
    }

    std::string log_;
};

#ifdef QUORVAN_INSTALLER

TEST_F(FreshPrefix, ReleaseInstallsTheDllAndRegistersItWithFirefox) {
    const bool registers = ExportsRegisterServer(QUORVAN_PLUGIN_DLL);
    ASSERT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kChromeKey)) << "Chrome must not be installed here";
    const InstallerRun run = Install(QUORVAN_INSTALLER);
    ExpectDllAndFirefoxEntry(QUORVAN_PLUGIN_DLL);
    EXPECT_EQ(DllCopiesOutsideWindows(), std::vector<std::string>()) << "without Chrome nothing is copied";
    ExpectNoOutsideInstallerLeft();
    if (registers) {
        ExpectDoneMessageOnce(run);
    } else {
        EXPECT_TRUE(run.boxes.empty()) << "a DLL without DllRegisterServer is not registered, and nothing is shown";
    }
}

TEST_F(FreshPrefix, ReleaseRegistersTheControlForScripts) {
    if (!ExportsRegisterServer(QUORVAN_PLUGIN_DLL))
        GTEST_SKIP() << "this build's npQuorvan.dll exports no DllRegisterServer (no ActiveX control in it yet): "
                        "no message box and no COM registration to check";
    const InstallerRun run = Install(QUORVAN_INSTALLER);
    ExpectDoneMessageOnce(run);

    const std::string clsid = ReadValue(HKEY_CLASSES_ROOT, "Quorvan.Sign\\CLSID", nullptr).Text();
    ASSERT_FALSE(clsid.empty()) << "ProgID Quorvan.Sign not registered";
    EXPECT_EQ(ReadValue(HKEY_CLASSES_ROOT, "Quorvan.Sign.1\\CLSID", nullptr).Text(), clsid);
    EXPECT_EQ(ReadValue(HKEY_CLASSES_ROOT, "Quorvan.Sign\\CurVer", nullptr).Text(), "Quorvan.Sign.1");
    const std::string server = ReadValue(HKEY_CLASSES_ROOT, "CLSID\\" + clsid + "\\InprocServer32", nullptr).Text();
    EXPECT_TRUE(SamePath(server, SystemDll())) << "InprocServer32 is " << server;

    // The platform's script host (of this program's bitness, as the system folder gives it)
    // creates the control by its ProgID and calls it by name.
    const std::string script = TempFolder() + "control.js";
    const char source[] = "var sign = new ActiveXObject(\"Quorvan.Sign\");\r\n"
                          "WScript.Echo(sign.Base64Encode(\"abc\"));\r\n";
    ASSERT_TRUE(certtest::WriteBytes(script, source, sizeof(source) - 1));
    std::string out;
    const int code = certtest::RunProcess(
        nphost::FromUtf8("\"" + SystemFolder() + "\\cscript.exe\" //nologo \"" + script + "\""), out);
    EXPECT_EQ(code, 0) << out;
    EXPECT_EQ(out.substr(0, out.find_first_of("\r\n")), "YWJj") << out;
}

// The native-messaging host lands beside the DLL, byte for byte, and has registered itself for
// the whole machine: each browser's key names a manifest beside it, which names the host.
TEST_F(FreshPrefix, ReleaseRegistersTheBrowserHost) {
    const InstallerRun run = Install(QUORVAN_INSTALLER);
    ASSERT_TRUE(run.ended);
    const std::string host = SystemFolder() + "\\QuorvanHost.exe";
    EXPECT_TRUE(SameBytes(host, QUORVAN_HOST_EXE));
    const struct {
        const char* key;
        const char* manifest;
        const char* allowed;
    } browsers[] = {
        {"Software\\Google\\Chrome\\NativeMessagingHosts\\com.quorvan.signing", "com.quorvan.signing.json",
         "\"allowed_origins\""},
        {"Software\\Microsoft\\Edge\\NativeMessagingHosts\\com.quorvan.signing", "com.quorvan.signing.json",
         "\"allowed_origins\""},
        {"Software\\Mozilla\\NativeMessagingHosts\\com.quorvan.signing", "com.quorvan.signing.firefox.json",
         "\"allowed_extensions\""},
    };
    for (const auto& b : browsers) {
        const std::string manifest = ReadValue(HKEY_LOCAL_MACHINE, b.key, nullptr).Text();
        EXPECT_TRUE(SameFile(manifest, SystemFolder() + "\\" + b.manifest)) << b.key << " names " << manifest;
        // Read as a 64-bit browser would, without the 32-bit view's redirection of system32.
        PVOID redirection = nullptr;
        const bool wow64 = Wow64DisableWow64FsRedirection(&redirection);
        const std::vector<BYTE> bytes = certtest::ReadBytes(manifest);
        if (wow64) Wow64RevertWow64FsRedirection(redirection);
        const std::string text(bytes.begin(), bytes.end());
        EXPECT_NE(text.find("\"path\": \"QuorvanHost.exe\""), std::string::npos) << text;
        EXPECT_NE(text.find(b.allowed), std::string::npos) << text;
    }
}

#endif  // QUORVAN_INSTALLER

// Both outside installers run from their temporary copies, one after the other, each waited
// for; the driver package ends as cancelled (exit 1602) and the run goes on; the copies are
// gone afterwards. Without Chrome nothing is copied.
TEST_F(FreshPrefix, OutsideInstallersRunInOrderEachWaitedForAndAreRemoved) {
    const InstallerRun run = Install(QUORVAN_INSTALLER_STANDINS);
    ExpectDoneMessageOnce(run);
    const std::vector<Record> log = Log();
    EXPECT_EQ(log.size(), 5u) << Show(log);
    ExpectStandInsRun(log, 0);
    ExpectNoOutsideInstallerLeft();
    ExpectDllAndFirefoxEntry(STANDIN_DLL);
    EXPECT_EQ(DllCopiesOutsideWindows(), std::vector<std::string>()) << "without Chrome nothing is copied";
}

// A second run does every step again: what the first run left is written anew, the outside
// installers run again, and the message comes again.
TEST_F(FreshPrefix, RunningTwiceRepeatsEveryStep) {
    InstallChrome("C:\\Chrome\\Application", true);
    const std::string chromeCopy = "C:\\Chrome\\Application\\plugins\\npQuorvan.dll";
    const InstallerRun first = Install(QUORVAN_INSTALLER_STANDINS);
    ExpectDoneMessageOnce(first);
    EXPECT_TRUE(SameBytes(chromeCopy, STANDIN_DLL));

    // Spoil what the first run left, so that the second run must do each step again.
    ASSERT_TRUE(certtest::WriteBytes(SystemDll(), "spoilt", 6));
    ASSERT_TRUE(certtest::WriteBytes(chromeCopy, "spoilt", 6));
    ASSERT_TRUE(SetValue(kFirefoxKey, "Path", REG_SZ, std::string("spoilt", 7)));

    const InstallerRun second = Install(QUORVAN_INSTALLER_STANDINS);
    ExpectDoneMessageOnce(second);
    const std::vector<Record> log = Log();
    EXPECT_EQ(log.size(), 10u) << Show(log);
    ExpectStandInsRun(log, 0);
    ExpectStandInsRun(log, 5);
    ExpectDllAndFirefoxEntry(STANDIN_DLL);
    EXPECT_TRUE(SameBytes(chromeCopy, STANDIN_DLL));
    EXPECT_EQ(DllCopiesOutsideWindows(), std::vector<std::string>{chromeCopy});
    ExpectNoOutsideInstallerLeft();
}

// A DllRegisterServer that fails does not get "installation succeeded" shown; the run still
// ends normally with everything else in place.
TEST_F(FreshPrefix, FailedRegistrationIsNotAnnouncedAsSuccess) {
    SetEnvironmentVariableA("QUORVAN_STANDIN_FAIL", "DllRegisterServer=0x80070005");
    const InstallerRun run = Install(QUORVAN_INSTALLER_STANDINS);
    for (const dialoguser::MessageBoxView& box : run.boxes) ADD_FAILURE() << "shown: " << Describe(box);
    const std::vector<Record> log = Log();
    EXPECT_EQ(log.size(), 5u) << Show(log);
    ExpectStandInsRun(log, 0);
    ExpectDllAndFirefoxEntry(STANDIN_DLL);
}

// A temporary folder whose name fits the wide buffer but not the 260-byte ANSI one (Chinese
// characters take two bytes in GBK) is no folder to write to: no outside installer is written
// or started, anywhere, and the rest of the run goes on.
TEST_F(FreshPrefix, TempFolderTooLongForItsBufferStartsNoOutsideInstaller) {
    std::wstring temp = L"C:\\";
    temp.append(130, L'\u4E34');  // 临: 133 characters, 263 bytes in GBK
    ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", temp.c_str()));
    ASSERT_TRUE(SetEnvironmentVariableW(L"TEMP", temp.c_str()));
    const InstallerRun run = Install(QUORVAN_INSTALLER_STANDINS);
    ExpectDoneMessageOnce(run);
    const std::vector<Record> log = Log();
    ASSERT_EQ(log.size(), 1u) << "only the registration was expected:\n" << Show(log);
    ExpectRegistered(log[0]);
    std::vector<std::string> written;
    FindFiles(L"C:", nphost::FromUtf8(kDriverFile), written);
    FindFiles(L"C:", nphost::FromUtf8(kRedistFile), written);
    EXPECT_EQ(written, std::vector<std::string>());
    ExpectDllAndFirefoxEntry(STANDIN_DLL);
}

// A DLL without DllRegisterServer is installed but not registered: no message, exit code 0.
TEST_F(FreshPrefix, DllWithoutRegisterServerShowsNoMessage) {
    const InstallerRun run = Install(QUORVAN_INSTALLER_NOREGISTER);
    for (const dialoguser::MessageBoxView& box : run.boxes) ADD_FAILURE() << "shown: " << Describe(box);
    ExpectDllAndFirefoxEntry(STANDIN_DLL_NOREGISTER);
    EXPECT_EQ(Log().size(), 0u);
    ExpectNoOutsideInstallerLeft();
}

// An installer built without the outside installers never runs a file that someone else left
// in the temporary folder under their names (it would run with the administrator's rights).
TEST_F(FreshPrefix, FileLeftInTempIsNotRunInPlaceOfAMissingOutsideInstaller) {
    ASSERT_TRUE(CopyFileA(STANDIN_DRIVER_EXE, (TempFolder() + kDriverFile).c_str(), FALSE));
    ASSERT_TRUE(CopyFileA(STANDIN_REDIST_EXE, (TempFolder() + kRedistFile).c_str(), FALSE));
    const InstallerRun run = Install(QUORVAN_INSTALLER_NOREGISTER);
    EXPECT_EQ(Log().size(), 0u) << "ran:\n" << Show(Log());
    ExpectNoOutsideInstallerLeft();
    ExpectDllAndFirefoxEntry(STANDIN_DLL_NOREGISTER);
}

// The DLL in the system folder is loaded by another process (a browser), so it cannot be
// overwritten: the file that is there stays, and Chrome's copy and the registration use it.
// The installer carries a DLL without DllRegisterServer; the one in use has it, so the message
// shows that the file in use was registered.
TEST_F(FreshPrefix, DllInUseStaysAndTheLaterStepsUseIt) {
    ASSERT_TRUE(CopyFileA(STANDIN_DLL, SystemDll().c_str(), FALSE));
    HMODULE inUse = LoadLibraryA(SystemDll().c_str());
    ASSERT_NE(inUse, nullptr);
    InstallChrome("C:\\Chrome\\Application", true);
    const InstallerRun run = Install(QUORVAN_INSTALLER_NOREGISTER);
    ExpectDoneMessageOnce(run);
    ExpectDllAndFirefoxEntry(STANDIN_DLL);
    EXPECT_TRUE(SameBytes("C:\\Chrome\\Application\\plugins\\npQuorvan.dll", STANDIN_DLL));
    const std::vector<Record> log = Log();
    ASSERT_EQ(log.size(), 1u) << Show(log);
    ExpectRegistered(log[0]);
    FreeLibrary(inUse);
}

// Chrome's plug-in copy for the App Paths entries Chrome may leave: the copy lands in the
// "plugins" folder of the installation folder when there is one and the name fits in the
// 260-byte buffer with the value, and nowhere otherwise.
struct ChromeRow {
    const char* name;
    std::string path;  // the value's characters; "" for a key without a Path value
    bool terminated;   // stored with its terminating zero
    bool pluginsFolder;
    bool copied;
};

class ChromeCopy : public FreshPrefix, public ::testing::WithParamInterface<ChromeRow> {};

TEST_P(ChromeCopy, CopiesIntoThePluginsFolderOnlyWhereItFits) {
    const ChromeRow& row = GetParam();
    if (row.path.empty()) {
        ASSERT_TRUE(SetValue(kChromeKey, nullptr, REG_NONE, ""));
    } else {
        ASSERT_TRUE(SetValue(kChromeKey, "Path", REG_SZ, row.path + (row.terminated ? std::string(1, '\0') : "")));
        ASSERT_TRUE(MakeFolders(row.pluginsFolder ? row.path + "\\plugins" : row.path));
    }
    const InstallerRun run = Install(QUORVAN_INSTALLER_NOREGISTER);
    ExpectDllAndFirefoxEntry(STANDIN_DLL_NOREGISTER);
    const std::vector<std::string> copies = DllCopiesOutsideWindows();
    if (row.copied) {
        const std::string copy = row.path + "\\plugins\\npQuorvan.dll";
        ASSERT_EQ(copies, std::vector<std::string>{copy});
        EXPECT_TRUE(SameBytes(copy, STANDIN_DLL_NOREGISTER));
    } else {
        EXPECT_EQ(copies, std::vector<std::string>());
    }
    if (!row.path.empty() && !row.pluginsFolder) {
        EXPECT_FALSE(Exists(row.path + "\\plugins")) << "the plugins folder is not Chrome's to create";
    }
}

std::string LongPath(size_t length) {  // "C:\ccc…" of that many characters, one folder
    return "C:\\" + std::string(length - 3, 'c');
}

// "\plugins\npQuorvan.dll" is 22 characters: a value of 237 leaves the 260th byte for the zero.
// A value of 260 characters stored without its zero fills the buffer with no zero at all.
INSTANTIATE_TEST_SUITE_P(
    Chrome, ChromeCopy,
    ::testing::Values(ChromeRow{"PluginsFolder", "C:\\Chrome\\Application", true, true, true},
                      ChromeRow{"NoPluginsFolder", "C:\\Chrome\\Application", true, false, false},
                      ChromeRow{"NoPathValue", "", true, false, false},
                      ChromeRow{"LongestPathThatFits", LongPath(237), true, true, true},
                      ChromeRow{"PathOneTooLong", LongPath(238), true, true, false},
                      ChromeRow{"PathLongerThanTheBuffer", LongPath(203) + "\\" + std::string(100, 'd'), true, false,
                                false},
                      ChromeRow{"PathWithoutTerminator", "C:\\Chrome\\Application", false, true, true},
                      ChromeRow{"BufferFullWithoutTerminator", LongPath(203) + "\\" + std::string(56, 'd'), false,
                                false, false}),
    [](const ::testing::TestParamInfo<ChromeRow>& info) { return std::string(info.param.name); });

}  // namespace
