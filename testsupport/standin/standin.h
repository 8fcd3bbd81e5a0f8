// The shared frame of the test stand-ins for the platform's automation libraries that this
// machine lacks (CertEnroll, XEnroll, CAPICOM): in-process COM servers that register themselves
// under the real class identifiers with regsvr32 and answer calls by member name through
// IDispatch, as those libraries' dual interfaces do.
//
// Every call is recorded and can be made to fail, so that tests see which calls the product
// made, in which order, and what it does when one fails:
//   QUORVAN_STANDIN_LOG   a file; each call appends one line "Class.member" (UTF-8), where a
//                         property put is "put_Name", a property get "get_Name", a method "Name"
//   QUORVAN_STANDIN_FAIL  a comma-separated list of "member" or "Class.member" names, each
//                         optionally "=0xHRESULT" (default E_FAIL); a listed call fails with
//                         that code without doing anything
// Both are read from the environment of the process that loads the stand-in, at each call.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace standin {

// An automation object whose members are looked up by name. DISPIDs are positions in the
// member list (from 1); Invoke records the call, applies the failure switch, then runs Call.
class CStandInObject : public IDispatch {
public:
    // className names the object in the call log; answers are the interface identifiers the
    // object answers QueryInterface for besides IUnknown and IDispatch (its dual interfaces).
    CStandInObject(const wchar_t* className, std::initializer_list<IID> answers,
                   std::initializer_list<const wchar_t*> members);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* exception, UINT* argError) override;

    const std::wstring& ClassName() const { return m_className; }

protected:
    virtual ~CStandInObject();
    // call is the recorded name ("put_Name", "get_Name" or "Name"); result may be null.
    virtual HRESULT Call(const std::wstring& call, DISPPARAMS* params, VARIANT* result) = 0;

private:
    LONG m_refs = 1;
    std::wstring m_className;
    std::vector<IID> m_answers;
    std::vector<std::wstring> m_members;
};

// Arguments of a call in the member's own parameter order (DISPPARAMS holds them reversed;
// the named put value of a property put is argument 0). Each coerces a copy; false when the
// argument is missing or cannot be coerced.
bool ArgCount(const DISPPARAMS* params, UINT* count);
bool ArgString(const DISPPARAMS* params, UINT index, std::wstring& value);
bool ArgLong(const DISPPARAMS* params, UINT index, LONG& value);
bool ArgBool(const DISPPARAMS* params, UINT index, bool& value);
// The object (AddRef'd; the caller releases it), or false.
bool ArgDispatch(const DISPPARAMS* params, UINT index, IDispatch** value);

// Result setters; each does nothing when result is null.
void ReturnString(VARIANT* result, const std::wstring& value);
void ReturnLong(VARIANT* result, LONG value);
void ReturnBool(VARIANT* result, bool value);
void ReturnDispatch(VARIANT* result, IDispatch* value);  // takes one reference of its own

// Appends a line to the call log, when one is set (also for calls a stand-in makes on itself).
void Record(const std::wstring& line);
// The failure switch for "Class.call": S_OK when the call may go on.
HRESULT FailureFor(const std::wstring& className, const std::wstring& call);

// One creatable class of a stand-in DLL.
struct StandInClass {
    CLSID clsid;
    const wchar_t* progId;  // may be null
    const wchar_t* description;
    IDispatch* (*create)();  // a new object with one reference, or null
};

// Every stand-in DLL defines this: its creatable classes (the table lives as long as the DLL).
const StandInClass* StandInClasses(size_t* count);

// The four COM exports of a stand-in DLL (exports.cpp), over its table of classes. module is the DLL.
HRESULT GetClassObject(const StandInClass* classes, size_t count, REFCLSID clsid, REFIID iid, void** out);
HRESULT CanUnloadNow();
// Writes HKCR\CLSID\{clsid} (description, InprocServer32 = the DLL's path with ThreadingModel
// "Apartment", ProgID) and HKCR\<progId>\CLSID for each class; Unregister removes them.
HRESULT Register(HMODULE module, const StandInClass* classes, size_t count);
HRESULT Unregister(const StandInClass* classes, size_t count);

// Objects alive in the DLL (CanUnloadNow answers S_FALSE while any is).
void LockModule();
void UnlockModule();

}  // namespace standin
