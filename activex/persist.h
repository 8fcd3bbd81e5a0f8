// Persistence of the control's two properties, _cx and _cy (its extent in HIMETRIC, each a
// VT_UI4), through IPersistStreamInit (and IPersist) and IPersistStorage (a stream named
// "Contents"), in the platform library's stream format for property maps: a DWORD with the
// writer's library version, then each property's four bytes in map order (_cx, _cy), all
// little-endian.
#pragma once

#include <ocidl.h>
#include <objidl.h>

#include "face.h"

class CPersistFace final : public CFaceOf<IPersistStreamInit, IPersistStorage> {
public:
    // The version this writer records (the newest of the format). A stream written by a newer
    // version is refused, as the format wants; older ones, with the same layout, load.
    static constexpr DWORD kStreamVersion = 0x0E00;
    static constexpr ULONG kStreamSize = 12;

    using CFaceOf::CFaceOf;
    void SetDirty() { m_dirty = true; }

    // IPersist (one implementation for both interfaces)
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override;
    HRESULT STDMETHODCALLTYPE IsDirty() override { return m_dirty ? S_OK : S_FALSE; }
    // IPersistStreamInit
    HRESULT STDMETHODCALLTYPE Load(LPSTREAM stream) override;
    HRESULT STDMETHODCALLTYPE Save(LPSTREAM stream, BOOL clearDirty) override;
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override;
    HRESULT STDMETHODCALLTYPE InitNew() override;
    // IPersistStorage
    HRESULT STDMETHODCALLTYPE InitNew(IStorage* storage) override;
    HRESULT STDMETHODCALLTYPE Load(IStorage* storage) override;
    HRESULT STDMETHODCALLTYPE Save(IStorage* storage, BOOL sameAsLoad) override;
    HRESULT STDMETHODCALLTYPE SaveCompleted(IStorage*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE HandsOffStorage() override { return S_OK; }

private:
    bool m_dirty = false;
};
