/*
 * Answers the control's type questions: GetClassInfo hands out the Sign coclass's type information
 * from the module, GetGUID names no source interface, and only ISign reports error information.
 */
#include "class_info.h"

#include "QuorvanLib.h"
#include "module.h"

HRESULT CClassInfoFace::GetClassInfo(ITypeInfo** info) {
    if (info == nullptr) {
        return E_POINTER;
    }
    *info = nullptr;
    return QuorvanModule.GetTypeInfo(CLSID_Sign, info);
}

HRESULT CClassInfoFace::GetGUID(DWORD, GUID* guid) {
    if (guid == nullptr) {
        return E_POINTER;
    }
    *guid = GUID_NULL;
    return E_FAIL;
}

HRESULT CClassInfoFace::InterfaceSupportsErrorInfo(REFIID riid) {
    return IsEqualIID(riid, IID_ISign) ? S_OK : S_FALSE;
}
