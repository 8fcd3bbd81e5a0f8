// ExtractResource on this program's own resource (resources_test.rc), and what the release
// installer carries: this build's npQuorvan.dll byte for byte, the outside installers exactly
// as configured (or none), the manifest asking for the administrator and the version block.
// Neither installs anything, so both run in the shared test prefix.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract_resource.h"
#include "fixture.h"

namespace {

// GetTempPathA returns the folder with its trailing backslash, so a row's file name, even one with
// a subfolder, is appended to it directly.
std::string TempFolder() {
    char folder[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, folder);
    return folder;
}

// The bytes a result of 1 must reproduce exactly; the whole file is compared, so a short write or
// a leftover tail fails.
std::vector<BYTE> Payload() {
    return certtest::ReadBytes(EXTRACT_PAYLOAD);
}

// The state of the target before extraction: no file, a 100000-byte file of 'x' whose tail would
// survive a write that does not truncate, or that same file opened with no sharing so that it
// cannot be written.
enum class Before { Nothing, LongerFile, FileHeldOpen };

// One case: resource and type are passed as given to ExtractResource, file is relative to the
// temporary folder, and result is the return value expected from it, 1 for written and 0 for
// failed.
struct ExtractRow {
    const char* name;
    const char* resource;
    const char* type;
    const char* file;  // in the temporary folder
    Before before;
    int result;
};

class Extract : public ::testing::TestWithParam<ExtractRow> {
protected:
    // The held handle is closed before the delete, because a file open with no sharing cannot be
    // deleted; TearDown also runs after a failed ASSERT in the test.
    void TearDown() override {
        if (held_ != INVALID_HANDLE_VALUE) CloseHandle(held_);
        DeleteFileA(path_.c_str());
    }
    std::string path_;
    HANDLE held_ = INVALID_HANDLE_VALUE;
};

// What was there before stays as it was whenever the result is 0.
TEST_P(Extract, WritesTheWholeResourceOrLeavesTheFile) {
    const ExtractRow& row = GetParam();
    path_ = TempFolder() + row.file;
    // Removes anything an earlier run left, so a Before::Nothing row really starts without a file.
    DeleteFileA(path_.c_str());
    const std::vector<BYTE> old(100000, 'x');
    if (row.before != Before::Nothing) {
        ASSERT_TRUE(certtest::WriteBytes(path_, old.data(), old.size()));
    }
    if (row.before == Before::FileHeldOpen) {
        // Share mode 0 refuses every other open, including the one ExtractResource makes to write.
        held_ = CreateFileA(path_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held_, INVALID_HANDLE_VALUE);
    }

    EXPECT_EQ(ExtractResource(row.resource, row.type, path_.c_str()), row.result);

    // Closed before the read-back, which would otherwise be refused by the same missing sharing.
    if (held_ != INVALID_HANDLE_VALUE) {
        CloseHandle(held_);
        held_ = INVALID_HANDLE_VALUE;
    }
    const std::vector<BYTE> after = certtest::ReadBytes(path_);
    // A result of 0 means no file if there was none, and the untouched 100000 'x' bytes if there
    // was one.
    if (row.result == 1) {
        EXPECT_TRUE(after == Payload()) << "written: " << after.size() << " bytes";
    } else if (row.before == Before::Nothing) {
        EXPECT_EQ(GetFileAttributesA(path_.c_str()), INVALID_FILE_ATTRIBUTES) << "a file was left";
    } else {
        EXPECT_TRUE(after == old) << "the file there was changed: " << after.size() << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(
    ExtractResource, Extract,
    ::testing::Values(ExtractRow{"NewFile", "TESTPAYLOAD", "BIN", "extract-new.bin", Before::Nothing, 1},
                      ExtractRow{"ReplacesALongerFile", "TESTPAYLOAD", "BIN", "extract-longer.bin", Before::LongerFile, 1},
                      ExtractRow{"UnknownName", "NOSUCHPAYLOAD", "BIN", "extract-name.bin", Before::LongerFile, 0},
                      ExtractRow{"UnknownType", "TESTPAYLOAD", "EXE", "extract-type.bin", Before::LongerFile, 0},
                      ExtractRow{"MissingFolder", "TESTPAYLOAD", "BIN", "no-such-folder\\extract.bin", Before::Nothing,
                                 0},
                      ExtractRow{"FileHeldOpen", "TESTPAYLOAD", "BIN", "extract-held.bin", Before::FileHeldOpen, 0}),
    [](const ::testing::TestParamInfo<ExtractRow>& info) { return std::string(info.param.name); });

// Evaluates to 0x0804, the same language checked in the version block's translation below.
const WORD kChineseSimplified = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);

class ReleaseResources : public ::testing::Test {
protected:
    void SetUp() override {
        // Mapped as a data file, the installer is only read for its resources and none of its code
        // runs.
        module_ = LoadLibraryExA(QUORVAN_INSTALLER, nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module_, nullptr) << QUORVAN_INSTALLER;
    }
    void TearDown() override {
        if (module_) FreeLibrary(module_);
    }
    // The resource's bytes in Chinese (Simplified); found = false when there is none in it.
    std::vector<BYTE> Resource(const char* type, const char* name, bool* found) const {
        HRSRC info = FindResourceExA(module_, type, name, kChineseSimplified);
        *found = info != nullptr;
        if (!info) return {};
        const BYTE* bytes = static_cast<const BYTE*>(LockResource(LoadResource(module_, info)));
        return std::vector<BYTE>(bytes, bytes + SizeofResource(module_, info));
    }
    // FindResourceA takes the name before the type and accepts any language, whereas
    // FindResourceExA above takes the type first and needs Chinese (Simplified).
    bool AnyLanguage(const char* type, const char* name) const { return FindResourceA(module_, name, type) != nullptr; }
    HMODULE module_ = nullptr;
};

TEST_F(ReleaseResources, CarryThisBuildsDllAndTheConfiguredOutsideInstallers) {
    bool found = false;
    EXPECT_TRUE(Resource("DLL", "QUORVAN.DLL", &found) == certtest::ReadBytes(QUORVAN_PLUGIN_DLL));
    EXPECT_TRUE(found);
    const struct {
        const char* name;
        const char* configured;
    } outside[] = {{"EPASS3003-SIMPCHINESE.EXE", QUORVAN_DRIVER_PACKAGE}, {"VCREDIST_X86.EXE", QUORVAN_VC_REDIST}};
    for (const auto& carried : outside) {
        // An empty configured path means none was configured; then not even another language may
        // carry the resource.
        if (*carried.configured) {
            EXPECT_TRUE(Resource("EXE", carried.name, &found) == certtest::ReadBytes(carried.configured))
                << carried.name;
            EXPECT_TRUE(found) << carried.name;
        } else {
            EXPECT_FALSE(AnyLanguage("EXE", carried.name)) << carried.name << " carried though none was configured";
        }
    }
}

TEST_F(ReleaseResources, ManifestAsksForTheAdministrator) {
    bool found = false;
    // Type 24 is the manifest resource type, and id 1 is the manifest an executable gets at its
    // start.
    const std::vector<BYTE> bytes = Resource(MAKEINTRESOURCEA(24), MAKEINTRESOURCEA(1), &found);
    ASSERT_TRUE(found) << "no manifest";
    const std::string manifest(bytes.begin(), bytes.end());
    const size_t at = manifest.find("<requestedExecutionLevel");
    ASSERT_NE(at, std::string::npos) << manifest;
    // Cut at the element's first '>' so that attributes of later elements cannot satisfy the
    // checks.
    const std::string element = manifest.substr(at, manifest.find('>', at) - at);
    EXPECT_NE(element.find("level=\"requireAdministrator\""), std::string::npos) << element;
    EXPECT_NE(element.find("uiAccess=\"false\""), std::string::npos) << element;
}

TEST_F(ReleaseResources, VersionBlockNamesTheInstallerInChinese) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(QUORVAN_INSTALLER, &ignored);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(QUORVAN_INSTALLER, 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010005u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010005u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                               &length));
    // The length is in bytes: 4 bytes hold one pair of language and code page, as two WORDs.
    ASSERT_GE(length, 4u);
    EXPECT_EQ(translation[0], 0x0804);
    EXPECT_EQ(translation[1], 936);
    const struct {
        const wchar_t* name;
        const wchar_t* value;
    } strings[] = {{L"FileDescription", L"\u7B7E\u540D\u63A7\u4EF6\u5B89\u88C5\u7A0B\u5E8F"},  // 签名控件安装程序
                   {L"ProductName", L"\u7B7E\u540D\u63A7\u4EF6\u5B89\u88C5\u7A0B\u5E8F"},
                   {L"FileVersion", L"1.5.0.1"},
                   {L"ProductVersion", L"1.5.0.1"},
                   {L"InternalName", L"QuorvanInstall.exe"},
                   {L"OriginalFilename", L"QuorvanInstall.exe"}};
    for (const auto& s : strings) {
        wchar_t* value = nullptr;
        // 080403a8 is language 0804 followed by code page 0x03a8, which is 3×256 + 10×16 + 8 =
        // 936, the same pair as the translation entry.
        const std::wstring query = std::wstring(L"\\StringFileInfo\\080403a8\\") + s.name;
        ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length)) << query.c_str();
        EXPECT_EQ(std::wstring(value), s.value) << s.name;
    }
}

}  // namespace
