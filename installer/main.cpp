// Entry of QuorvanInstall. The command line is not read.
#include <windows.h>

#include "install_app.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    try {
        CQuorvanInstallApp app;
        app.InitInstance();
    } catch (...) {
        return 1;  // out of memory half-way: not an installation that ended normally
    }
    return 0;
}
