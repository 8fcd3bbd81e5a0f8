// Keeps the test prefix's desktop process running while a browser test runs, and ends when its
// stdin does (the test closes it, or the test process dies). Under Wine the first window of a
// prefix starts explorer.exe, which inherits the standard handles of the process that started
// it: started by QuorvanHost.exe it would hold the browser's pipe to the host open, and the
// browser would never see the host end. Started here, it inherits only this program's handles.
// It says "ready" on stdout once the desktop is up.
#include <windows.h>

#include <cstdio>

int main() {
    GetDesktopWindow();
    std::puts("ready");   // the desktop is up
    std::fflush(stdout);
    char buffer[256];
    while (std::fread(buffer, 1, sizeof(buffer), stdin) > 0) {
    }
    return 0;
}
