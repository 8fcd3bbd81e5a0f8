// Stand-in for one of the outside installers that the installer carries (the USB key's driver
// package, the runtime redistributable). It records in the stand-in call log
// (QUORVAN_STANDIN_LOG) that it started, from which file and with which command line. Then it
// watches for two seconds whether the installer goes on meanwhile, as it must not: the copy of
// the next outside installer (STANDIN_NEXT_FILE, in the temporary folder) appears, or something
// else writes to the log. It records what it saw and exits with STANDIN_EXIT_CODE.
#include <windows.h>

#include <string>

#include "standin.h"

namespace {

ULONGLONG FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    try {
        wchar_t module[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, module, MAX_PATH);
        const std::wstring name = STANDIN_NAME;
        standin::Record(L"setup\t" + name + L"\tstart\tmodule=" + module + L"\tcmdline=" + GetCommandLineW());

        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        std::wstring next;
        if (*STANDIN_NEXT_FILE) next = temp + std::wstring(STANDIN_NEXT_FILE);
        wchar_t log[MAX_PATH] = {};
        GetEnvironmentVariableW(L"QUORVAN_STANDIN_LOG", log, MAX_PATH);
        const ULONGLONG logSize = FileSize(log);
        bool wentOn = false;
        for (int i = 0; i < 40 && !wentOn; ++i) {
            Sleep(50);
            wentOn = (!next.empty() && Exists(next)) || FileSize(log) != logSize;
        }
        standin::Record(L"setup\t" + name + L"\tend\tinstaller-waited=" + (wentOn ? L"no" : L"yes"));
    } catch (...) {
    }
    return STANDIN_EXIT_CODE;
}
