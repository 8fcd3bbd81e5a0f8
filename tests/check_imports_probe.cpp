// A program that the import check must reject, and for which reasons: a function of a later
// release, one that no list names, a DLL without a list, an import by ordinal and a subsystem
// version newer than Windows XP's. Its other imports (the C run-time's) must pass. Never run.
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0602  // declares the Windows 8 function below
#include <windows.h>
#include <bcrypt.h>
#include <psapi.h>

// Imported from comctl32.dll by ordinal 17 (check_imports_probe.def).
extern "C" void QvByOrdinal();

int main() {
    ULONGLONG ticks = GetTickCount64();  // Windows Vista
    PROCESS_MEMORY_COUNTERS counters = {};
    K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));  // Windows 7
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);  // on no list
    UCHAR random[4];
    BCryptGenRandom(nullptr, random, sizeof(random), BCRYPT_USE_SYSTEM_PREFERRED_RNG);  // no list for bcrypt
    QvByOrdinal();
    return static_cast<int>(ticks + now.dwLowDateTime + random[0] + counters.PageFaultCount);
}
