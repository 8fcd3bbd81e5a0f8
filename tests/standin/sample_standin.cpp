// A stand-in DLL with one class, used to test the stand-in frame itself: a property Value and
// a method Echo(text, times) that answers the text repeated.
#include "standin.h"

namespace {

// {6B1E4F50-3C2A-4F0D-9A51-2E7C0B9D4A11}
const CLSID CLSID_Sample = {0x6b1e4f50, 0x3c2a, 0x4f0d, {0x9a, 0x51, 0x2e, 0x7c, 0x0b, 0x9d, 0x4a, 0x11}};
// {6B1E4F51-3C2A-4F0D-9A51-2E7C0B9D4A11}
const IID IID_ISample = {0x6b1e4f51, 0x3c2a, 0x4f0d, {0x9a, 0x51, 0x2e, 0x7c, 0x0b, 0x9d, 0x4a, 0x11}};

// Keeps one LONG for Value and answers each call by the name the base class passes to Call.
class CSample : public standin::CStandInObject {
public:
    CSample() : CStandInObject(L"Sample", {IID_ISample}, {L"Value", L"Echo"}) {}

protected:
    // Property access arrives as put_Value or get_Value; any other unknown name gives
    // DISP_E_MEMBERNOTFOUND.
    HRESULT Call(const std::wstring& call, DISPPARAMS* params, VARIANT* result) override {
        if (call == L"put_Value") {
            return standin::ArgLong(params, 0, m_value) ? S_OK : E_INVALIDARG;
        }
        if (call == L"get_Value") {
            standin::ReturnLong(result, m_value);
            return S_OK;
        }
        if (call == L"Echo") {
            std::wstring text;
            LONG times = 0;
            // Argument 0 is the text and 1 the count, in call order: Echo("ab", 3) gives "ababab"
            // in the test.
            if (!standin::ArgString(params, 0, text) || !standin::ArgLong(params, 1, times)) {
                return E_INVALIDARG;
            }
            std::wstring all;
            // A count of zero or less leaves the result empty.
            for (LONG i = 0; i < times; ++i) all += text;
            standin::ReturnString(result, all);
            return S_OK;
        }
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    // Starts at 0; the failure-switch test relies on that value after its refused put.
    LONG m_value = 0;
};

IDispatch* CreateSample() {
    // nothrow gives null instead of throwing when allocation fails.
    return new (std::nothrow) CSample();
}

const standin::StandInClass kClasses[] = {{CLSID_Sample, L"Quorvan.SampleStandIn", L"Sample stand-in", CreateSample}};
}  // namespace

// The table holds a single class, so the count is fixed at 1.
const standin::StandInClass* standin::StandInClasses(size_t* count) {
    *count = 1;
    return kClasses;
}
