// enrollstore: what the page tests and the demo need done to the user's stores between the
// pages' calls, where no page can reach.
//   enrollstore trust CA.der          the authority's certificate into the user's "Root" store
//   enrollstore clean MARKER CA.der   every pending request, every certificate of "MY" whose
//                                     subject holds MARKER (with their key containers), and the
//                                     authority out of "Root" and "CA"
// Exit codes: 0 done, 1 failed, 64 usage error.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "enroll_support.h"

namespace {

std::vector<BYTE> ReadDer(const wchar_t* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wstring(argv[1]) == L"trust") {
        const bool ok = enrolltest::TrustRoot(ReadDer(argv[2]));
        if (!ok) std::fprintf(stderr, "cannot put the certificate into Root\n");
        return ok ? 0 : 1;
    }
    if (argc == 4 && std::wstring(argv[1]) == L"clean") {
        enrolltest::CleanUp(argv[2], {ReadDer(argv[3])});
        return 0;
    }
    std::fprintf(stderr, "usage: enrollstore trust CA.der | enrollstore clean MARKER CA.der\n");
    return 64;
}
