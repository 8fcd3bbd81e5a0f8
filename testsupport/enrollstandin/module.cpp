// The enrollment stand-in DLL: CertEnroll's classes and XEnroll's CEnroll under their real class
// identifiers, registered with regsvr32 in a test prefix where the platform has neither.
#include <cstdio>
#include <vector>

#include "classes.h"
#include "objects.h"

namespace enrollstandin {

// {5A0E8C61-7F3B-4C2E-9D14-6B8A2F0C3E57}
const IID IID_StandInObject = {0x5a0e8c61, 0x7f3b, 0x4c2e, {0x9d, 0x14, 0x6b, 0x8a, 0x2f, 0x0c, 0x3e, 0x57}};

// Reads the 8-4-4-4-12 hex layout with sscanf; %n records how many characters were read, so the
// text must supply all 11 fields and end right there. A missing field or any trailing character
// returns the all-zero GUID.
GUID Guid(const char* text) {
    unsigned long d1 = 0;
    unsigned d2 = 0, d3 = 0, b[8] = {};
    int consumed = 0;
    GUID g = {};
    if (std::sscanf(text, "%8lx-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%n", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3],
                    &b[4], &b[5], &b[6], &b[7], &consumed) != 11 ||
        text[consumed] != '\0') {
        return g;
    }
    g.Data1 = d1;
    g.Data2 = static_cast<unsigned short>(d2);
    g.Data3 = static_cast<unsigned short>(d3);
    for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<unsigned char>(b[i]);
    return g;
}

// Answering IID_StandInObject with the object itself, with one reference added, is what lets
// Unwrap reach the concrete object behind an IDispatch. A null out pointer or any other interface
// goes to the base class.
HRESULT STDMETHODCALLTYPE CObject::QueryInterface(REFIID riid, void** out) {
    if (out != nullptr && riid == IID_StandInObject) {
        *out = this;
        AddRef();
        return S_OK;
    }
    return CStandInObject::QueryInterface(riid, out);
}

}  // namespace enrollstandin

namespace {

// Built once, on the first call, as a function-local static: CertEnroll's classes come first, then
// XEnroll's. Both source arrays are copied into the combined list.
const std::vector<standin::StandInClass>& Classes() {
    static const std::vector<standin::StandInClass> all = [] {
        std::vector<standin::StandInClass> list;
        size_t n = 0;
        const standin::StandInClass* c = enrollstandin::CertEnrollClasses(&n);
        list.insert(list.end(), c, c + n);
        c = enrollstandin::XEnrollClasses(&n);
        list.insert(list.end(), c, c + n);
        return list;
    }();
    return all;
}

}  // namespace

// The pointer is into the static vector, so it stays valid for the life of the process.
const standin::StandInClass* standin::StandInClasses(size_t* count) {
    *count = Classes().size();
    return Classes().data();
}
