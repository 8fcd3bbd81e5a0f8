// QuorvanInstall puts the signing control on a machine in one run: the DLL into the system
// directory, the two outside installers it carries (the USB key's driver package and the
// runtime redistributable), the DLL made known to Chrome and Firefox, and the ActiveX control
// registered through the DLL's own DllRegisterServer; the native-messaging host for today's
// browsers is placed beside the DLL and registered machine-wide. No failure stops the run; the one thing
// it shows is the final message.
#pragma once

#include <windows.h>

class CQuorvanInstallApp {
public:
    // Every installation step, in order. Always TRUE: the program then ends with exit code 0.
    BOOL InitInstance();
};
