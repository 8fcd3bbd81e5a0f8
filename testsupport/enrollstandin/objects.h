// The objects of the enrollment stand-in: automation objects of the stand-in frame that also
// recognise each other, since the classes hand objects to one another (a private key to a
// request, a request to an enrollment) and read them directly, as the real classes do, rather
// than through calls that would show in the call log.
#pragma once

#include <windows.h>

#include <initializer_list>

#include "standin.h"

namespace enrollstandin {

// The identifier written as "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"; GUID_NULL for bad text.
GUID Guid(const char* text);

// Asked through QueryInterface, answers the object itself: only objects of this DLL know it.
extern const IID IID_StandInObject;

class CObject : public standin::CStandInObject {
public:
    using CStandInObject::CStandInObject;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
};

// One reference to a stand-in object of class T.
template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* p) : m_p(p) {}  // takes over one reference
    ~Ref() { Reset(); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            Reset();
            m_p = other.m_p;
            other.m_p = nullptr;
        }
        return *this;
    }
    T* operator->() const { return m_p; }
    T* Get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    void Reset() {
        if (m_p) m_p->Release();
        m_p = nullptr;
    }

private:
    T* m_p = nullptr;
};

// The stand-in object of class T behind object, or an empty reference when object is not one
// of this DLL's objects of that class.
template <class T>
Ref<T> Unwrap(IDispatch* object) {
    void* self = nullptr;
    if (object == nullptr || FAILED(object->QueryInterface(IID_StandInObject, &self))) {
        return Ref<T>();
    }
    CObject* base = static_cast<CObject*>(self);
    T* typed = dynamic_cast<T*>(base);
    if (typed == nullptr) {
        base->Release();
    }
    return Ref<T>(typed);
}

// The argument at index as the stand-in object of class T, or an empty reference.
template <class T>
Ref<T> ArgObject(const DISPPARAMS* params, UINT index) {
    IDispatch* object = nullptr;
    if (!standin::ArgDispatch(params, index, &object)) {
        return Ref<T>();
    }
    Ref<T> typed = Unwrap<T>(object);
    object->Release();
    return typed;
}

// Creation by COM of class T (named T::kName): logged as "Class.CoCreateInstance" and subject
// to the failure switch under that name (a failing creation answers E_OUTOFMEMORY through the
// class factory).
template <class T>
IDispatch* CreateLogged() {
    standin::Record(std::wstring(T::kName) + L".CoCreateInstance");
    if (FAILED(standin::FailureFor(T::kName, L"CoCreateInstance"))) {
        return nullptr;
    }
    try {
        return new T();
    } catch (...) {
        return nullptr;
    }
}

}  // namespace enrollstandin
