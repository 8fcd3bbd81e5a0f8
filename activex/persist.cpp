/*
 * Reads and writes the control's extent as a 12-byte little-endian record: a version DWORD, then
 * cx and cy. The storage variants open or create the stream "Contents" and hand it to the stream
 * methods. The dirty flag is set only through SetDirty and is cleared by Load, InitNew and a
 * successful Save that asks for it.
 */
#include "persist.h"

#include "QuorvanLib.h"
#include "automation.h"
#include "sign.h"

namespace {

const wchar_t kContents[] = L"Contents";

// Least significant byte first; for example, D8 13 00 00 gives 0x13D8, which is 5080, the default
// extent.
DWORD ReadDword(const BYTE* bytes) {
    return static_cast<DWORD>(bytes[0]) | static_cast<DWORD>(bytes[1]) << 8 | static_cast<DWORD>(bytes[2]) << 16 |
           static_cast<DWORD>(bytes[3]) << 24;
}

void WriteDword(DWORD value, BYTE* bytes) {
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<BYTE>(value >> (8 * i));
    }
}

// Reads exactly size bytes; a stream that ends before is an error (S_FALSE from IStream::Read
// would otherwise count as success).
HRESULT ReadExactly(IStream* stream, BYTE* bytes, ULONG size) {
    ULONG total = 0;
    // IStream::Read may return fewer bytes than asked, so the loop continues; a read of zero bytes
    // means the stream has ended.
    while (total < size) {
        ULONG read = 0;
        const HRESULT hr = stream->Read(bytes + total, size - total, &read);
        if (FAILED(hr)) {
            return hr;
        }
        if (read == 0) {
            return E_FAIL;
        }
        total += read;
    }
    return S_OK;
}

}  // namespace

HRESULT CPersistFace::GetClassID(CLSID* clsid) {
    if (clsid == nullptr) {
        return E_POINTER;
    }
    *clsid = CLSID_Sign;
    return S_OK;
}

HRESULT CPersistFace::Load(LPSTREAM stream) {
    if (stream == nullptr) {
        return E_POINTER;
    }
    BYTE bytes[kStreamSize];
    HRESULT hr = ReadExactly(stream, bytes, 4);
    if (FAILED(hr)) {
        return hr;
    }
    // Checked after only four bytes are consumed: 0x0E00 and lower load, while 0x0E01 is refused.
    if (ReadDword(bytes) > kStreamVersion) {
        return E_FAIL;
    }
    hr = ReadExactly(stream, bytes + 4, kStreamSize - 4);
    if (FAILED(hr)) {
        return hr;  // the extent stays as it was: nothing half loaded
    }
    // VT_UI4 values in the LONG fields of the extent, bit for bit.
    SIZEL extent;
    // A stored 0xFFFFFFFF becomes -1.
    extent.cx = static_cast<LONG>(ReadDword(bytes + 4));
    extent.cy = static_cast<LONG>(ReadDword(bytes + 8));
    m_control.OleObject().LoadExtent(extent);
    m_dirty = false;
    return S_OK;
}

HRESULT CPersistFace::Save(LPSTREAM stream, BOOL clearDirty) {
    if (stream == nullptr) {
        return E_POINTER;
    }
    const SIZEL extent = m_control.OleObject().Extent();
    BYTE bytes[kStreamSize];
    WriteDword(kStreamVersion, bytes);
    WriteDword(static_cast<DWORD>(extent.cx), bytes + 4);
    WriteDword(static_cast<DWORD>(extent.cy), bytes + 8);
    ULONG written = 0;
    HRESULT hr = stream->Write(bytes, kStreamSize, &written);
    // A short write is reported as STG_E_MEDIUMFULL, and on any failure the dirty flag stays set.
    if (SUCCEEDED(hr) && written != kStreamSize) {
        hr = STG_E_MEDIUMFULL;
    }
    if (SUCCEEDED(hr) && clearDirty) {
        m_dirty = false;
    }
    return hr;
}

HRESULT CPersistFace::GetSizeMax(ULARGE_INTEGER* size) {
    if (size == nullptr) {
        return E_POINTER;
    }
    size->QuadPart = kStreamSize;
    return S_OK;
}

HRESULT CPersistFace::InitNew() {
    // The current extent is kept; only the dirty flag changes.
    m_dirty = false;
    return S_OK;
}

HRESULT CPersistFace::InitNew(IStorage* storage) {
    if (storage == nullptr) {
        return E_POINTER;
    }
    return InitNew();
}

HRESULT CPersistFace::Load(IStorage* storage) {
    if (storage == nullptr) {
        return E_POINTER;
    }
    CInterfaceRef<IStream> stream;
    // A storage without "Contents" answers with OpenStream's error, and the extent is left
    // unchanged.
    HRESULT hr = storage->OpenStream(kContents, nullptr, STGM_DIRECT | STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                     stream.Receive());
    return FAILED(hr) ? hr : Load(stream.Get());
}

HRESULT CPersistFace::Save(IStorage* storage, BOOL sameAsLoad) {
    if (storage == nullptr) {
        return E_POINTER;
    }
    CInterfaceRef<IStream> stream;
    // STGM_CREATE replaces any existing "Contents" stream.
    HRESULT hr = storage->CreateStream(kContents, STGM_DIRECT | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE,
                                       0, 0, stream.Receive());
    // Saved into the storage it was loaded from, the control is no longer dirty.
    return FAILED(hr) ? hr : Save(stream.Get(), sameAsLoad);
}
