// A script method called from a page: nphost.exe loads npQuorvan.dll and invokes the method,
// with a UTF-16 command line (as a page's texts reach the browser) and the result bytes on its
// output. The test program defines QUORVAN_NPHOST_EXE and QUORVAN_PLUGIN_DLL.
#pragma once

#include <string>

#include "fixture.h"
#include "nphost.h"

namespace certtest {

struct PageCall {
    int exitCode;
    std::string out;
};

inline PageCall CallFromPage(const std::wstring& methodAndArgs) {
    const std::wstring cmd = L"\"" + nphost::WindowsPath(nphost::FromUtf8(QUORVAN_NPHOST_EXE)) + L"\" \"" +
                             nphost::WindowsPath(nphost::FromUtf8(QUORVAN_PLUGIN_DLL)) + L"\" " + methodAndArgs;
    PageCall c;
    c.exitCode = RunProcess(cmd, c.out);
    return c;
}

}  // namespace certtest
