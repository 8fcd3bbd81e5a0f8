// Persistence of the control's extent (_cx, _cy: HIMETRIC, VT_UI4) through a stream, a storage
// ("Contents") and IQuickActivate, in the platform library's stream format for property maps.
#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include <vector>

#include <gtest/gtest.h>

#include "ax_host.h"
#include "control_client.h"
#include "test_container.h"

using namespace axtest;

namespace {

using Bytes = std::vector<BYTE>;

// A stream written by another writer of the format: the writer's library version (a DWORD),
// then the property map's data entries in map order, each its VT_UI4 value as four bytes, all
// little-endian. Written by hand here, as ATL's IPersistStreamInit of any control with the same
// two entries writes it.
Bytes PropertyStream(DWORD version, DWORD cx, DWORD cy) {
    // Each value goes out least significant byte first: cx 1234 (0x04D2) becomes D2 04 00 00, so
    // version, cx and cy together make exactly the 12 bytes a control reads back.
    Bytes bytes;
    for (DWORD value : {version, cx, cy}) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<BYTE>(value >> (8 * i)));
    }
    return bytes;
}

// Returns a memory stream holding the bytes, with its position at the start, or nullptr if the
// stream cannot be created; the caller owns the one reference, and releasing it frees the memory.
IStream* StreamOf(const Bytes& bytes) {
    IStream* stream = nullptr;
    if (CreateStreamOnHGlobal(nullptr, TRUE, &stream) != S_OK) return nullptr;
    ULONG written = 0;
    stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    LARGE_INTEGER start = {};
    // Write leaves the position after the last byte, so without this rewind a Load would start at
    // the end and find nothing to read.
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    return stream;
}

// Reads the whole stream from offset 0 whatever its current position, sizing the buffer from Stat;
// an empty stream gives an empty vector, and the position is left where the read ended.
Bytes BytesOf(IStream* stream) {
    STATSTG stat = {};
    stream->Stat(&stat, STATFLAG_NONAME);
    Bytes bytes(static_cast<size_t>(stat.cbSize.QuadPart));
    LARGE_INTEGER start = {};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    if (!bytes.empty()) stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    return bytes;
}

// A zero-length seek from the current position reports the offset without moving it, which shows
// how many bytes a Load consumed.
ULONGLONG Position(IStream* stream) {
    LARGE_INTEGER none = {};
    ULARGE_INTEGER position = {};
    stream->Seek(none, STREAM_SEEK_CUR, &position);
    return position.QuadPart;
}

// Each test gets a fresh control plus its IOleObject and IPersistStreamInit references; TearDown
// releases the non-null ones and expects the DLL to be unloadable, so a test must release every
// other interface it queries, and one that releases a member early must set it to nullptr.
class PersistTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Dll(), nullptr);
        control = NewControl();
        ASSERT_NE(control, nullptr);
        ole = Query<IOleObject>(control, IID_IOleObject);
        stream = Query<IPersistStreamInit>(control, IID_IPersistStreamInit);
        ASSERT_NE(ole, nullptr);
        ASSERT_NE(stream, nullptr);
    }
    void TearDown() override {
        for (IUnknown* p : {static_cast<IUnknown*>(stream), static_cast<IUnknown*>(ole), static_cast<IUnknown*>(control)})
            if (p) p->Release();
        EXPECT_EQ(CallDllCanUnloadNow(), S_OK);
    }
    // Reads through the fixture's control unless another object is given; the {-1, -1} start
    // leaves a value no test expects if GetExtent fails to fill it.
    SIZEL Extent(IOleObject* object = nullptr) {
        SIZEL size = {-1, -1};
        EXPECT_EQ((object ? object : ole)->GetExtent(DVASPECT_CONTENT, &size), S_OK);
        return size;
    }
    void SetExtent(LONG cx, LONG cy) {
        SIZEL size = {cx, cy};
        ASSERT_EQ(ole->SetExtent(DVASPECT_CONTENT, &size), S_OK);
    }
    CComScope com;
    ISign* control = nullptr;
    IOleObject* ole = nullptr;
    IPersistStreamInit* stream = nullptr;
};

TEST_F(PersistTest, StreamRoundTripKeepsTheExtent) {
    // 5080 HIMETRIC is 2 × 2540, the HIMETRIC units in one inch.
    EXPECT_EQ(Extent().cx, 5080) << "two inches until sized";
    EXPECT_EQ(stream->IsDirty(), S_FALSE);
    SetExtent(1234, 5678);
    EXPECT_EQ(stream->IsDirty(), S_OK) << "a new size is a change to save";
    ULARGE_INTEGER max = {};
    EXPECT_EQ(stream->GetSizeMax(&max), S_OK);
    // 4 bytes of version plus 4 each for _cx and _cy.
    EXPECT_EQ(max.QuadPart, 12u);

    IStream* saved = StreamOf({});
    // With fClearDirty TRUE the save also clears the dirty flag, which the IsDirty check below
    // relies on.
    ASSERT_EQ(stream->Save(saved, TRUE), S_OK);
    EXPECT_EQ(BytesOf(saved), PropertyStream(0x0E00, 1234, 5678));
    EXPECT_EQ(stream->IsDirty(), S_FALSE);

    ISign* other = NewControl();
    IPersistStreamInit* otherStream = Query<IPersistStreamInit>(other, IID_IPersistStreamInit);
    IOleObject* otherOle = Query<IOleObject>(other, IID_IOleObject);
    LARGE_INTEGER start = {};
    // Save left the position at byte 12, so the stream must be rewound before another control
    // loads it.
    saved->Seek(start, STREAM_SEEK_SET, nullptr);
    ASSERT_EQ(otherStream->Load(saved), S_OK);
    EXPECT_EQ(Extent(otherOle).cx, 1234);
    EXPECT_EQ(Extent(otherOle).cy, 5678);
    // Every face that reports the extent reports the loaded one.
    IViewObject2* view = Query<IViewObject2>(other, IID_IViewObject2);
    IQuickActivate* quick = Query<IQuickActivate>(other, IID_IQuickActivate);
    SIZEL size = {};
    EXPECT_EQ(view->GetExtent(DVASPECT_CONTENT, -1, nullptr, &size), S_OK);
    EXPECT_EQ(size.cx, 1234);
    EXPECT_EQ(quick->GetContentExtent(&size), S_OK);
    EXPECT_EQ(size.cy, 5678);
    EXPECT_EQ(otherStream->IsDirty(), S_FALSE) << "as loaded";
    for (IUnknown* p : {static_cast<IUnknown*>(view), static_cast<IUnknown*>(quick), static_cast<IUnknown*>(otherOle),
                        static_cast<IUnknown*>(otherStream), static_cast<IUnknown*>(other), static_cast<IUnknown*>(saved)})
        p->Release();
}

TEST_F(PersistTest, StreamsOfOtherWritersLoad) {
    const struct {
        DWORD version;
        DWORD cx, cy;
    } cases[] = {
        {0x0300, 2540, 635},            // an older library's writer
        {0x0900, 7000, 1500},           // another version
        {0x0E00, 0, 0},                 // this writer's version, empty extent
        {0x0E00, 0xFFFFFFFF, 0x80000000},  // VT_UI4 values kept bit for bit
    };
    for (const auto& c : cases) {
        // Another object's data follows in the container's stream: only the control's own 12 bytes
        // are read.
        Bytes bytes = PropertyStream(c.version, c.cx, c.cy);
        // The three trailing bytes stand for whatever the container wrote next; a position of 12
        // afterwards shows Load stops after the control's own entries.
        bytes.insert(bytes.end(), {0xAA, 0xBB, 0xCC});
        IStream* source = StreamOf(bytes);
        EXPECT_EQ(stream->Load(source), S_OK) << std::hex << c.version;
        EXPECT_EQ(Position(source), 12u);
        // Comparing as DWORD checks the bit pattern, so 0xFFFFFFFF, which reads back as LONG -1,
        // still matches.
        EXPECT_EQ(static_cast<DWORD>(Extent().cx), c.cx);
        EXPECT_EQ(static_cast<DWORD>(Extent().cy), c.cy);
        source->Release();
    }
}

TEST_F(PersistTest, StreamsThatCannotBeReadLeaveTheExtentAlone) {
    SetExtent(4000, 3000);
    // Every case must fail and leave 4000 x 3000 in place: a version above the one this writer
    // stamps is refused even when complete, and streams cut at 11, 4, 2 and 0 bytes must not apply
    // any value that was read before the cut.
    const Bytes whole = PropertyStream(0x0E00, 11, 22);
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"a newer writer's version", PropertyStream(0x0E01, 11, 22)},
        {"cut within _cy", Bytes(whole.begin(), whole.begin() + 11)},
        {"the version alone", Bytes(whole.begin(), whole.begin() + 4)},
        {"cut within the version", Bytes(whole.begin(), whole.begin() + 2)},
        {"empty", Bytes()},
    };
    for (const auto& c : cases) {
        IStream* source = StreamOf(c.bytes);
        EXPECT_TRUE(FAILED(stream->Load(source))) << c.what;
        EXPECT_EQ(Extent().cx, 4000) << c.what;
        EXPECT_EQ(Extent().cy, 3000) << c.what;
        source->Release();
    }
    // Null streams are refused with E_POINTER for both loading and saving.
    EXPECT_EQ(stream->Load(nullptr), E_POINTER);
    EXPECT_EQ(stream->Save(nullptr, TRUE), E_POINTER);
}

TEST_F(PersistTest, StorageRoundTripUsesTheContentsStream) {
    IPersistStorage* storage = Query<IPersistStorage>(control, IID_IPersistStorage);
    ASSERT_NE(storage, nullptr);
    ILockBytes* memory = nullptr;
    ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, &memory), S_OK);
    IStorage* file = nullptr;
    // The compound file lives in memory through ILockBytes, so nothing touches the disk.
    ASSERT_EQ(StgCreateDocfileOnILockBytes(memory, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &file), S_OK);

    EXPECT_EQ(storage->InitNew(file), S_OK);
    SetExtent(3333, 4444);
    EXPECT_EQ(storage->IsDirty(), S_OK);
    ASSERT_EQ(storage->Save(file, TRUE), S_OK);
    // SaveCompleted(nullptr) ends the save sequence, keeping the same storage; only after it does
    // IsDirty report S_FALSE.
    EXPECT_EQ(storage->SaveCompleted(nullptr), S_OK);
    EXPECT_EQ(storage->IsDirty(), S_FALSE);

    IStream* contents = nullptr;
    // With STGM_SHARE_EXCLUSIVE this stream can be open only once, so it is released before the
    // other control's Load reads the same storage.
    ASSERT_EQ(file->OpenStream(L"Contents", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &contents), S_OK);
    EXPECT_EQ(BytesOf(contents), PropertyStream(0x0E00, 3333, 4444)) << "the same format as a stream";
    contents->Release();

    ISign* other = NewControl();
    IPersistStorage* otherStorage = Query<IPersistStorage>(other, IID_IPersistStorage);
    IOleObject* otherOle = Query<IOleObject>(other, IID_IOleObject);
    ASSERT_EQ(otherStorage->Load(file), S_OK);
    EXPECT_EQ(Extent(otherOle).cx, 3333);
    EXPECT_EQ(Extent(otherOle).cy, 4444);

    // A storage without "Contents".
    IStorage* empty = nullptr;
    // A new sub-storage holds no streams, so Load must fail with STG_E_FILENOTFOUND and leave the
    // extent loaded earlier, 3333, unchanged.
    ASSERT_EQ(file->CreateStorage(L"empty", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &empty), S_OK);
    EXPECT_EQ(otherStorage->Load(empty), STG_E_FILENOTFOUND);
    EXPECT_EQ(Extent(otherOle).cx, 3333);
    EXPECT_EQ(otherStorage->Load(nullptr), E_POINTER);
    // Children go before their parents: the sub-storage before the file, and the file before the
    // memory it lives on.
    for (IUnknown* p : {static_cast<IUnknown*>(empty), static_cast<IUnknown*>(otherOle),
                        static_cast<IUnknown*>(otherStorage), static_cast<IUnknown*>(other),
                        static_cast<IUnknown*>(file), static_cast<IUnknown*>(memory), static_cast<IUnknown*>(storage)})
        p->Release();
}

TEST_F(PersistTest, QuickActivateSetsUpTheControlAndReportsIt) {
    IQuickActivate* quick = Query<IQuickActivate>(control, IID_IQuickActivate);
    ASSERT_NE(quick, nullptr);
    CTestContainer container;
    std::vector<std::string> log;
    auto* events = new axhost::CEventSink(DIID__ISignEvents, "events", &log);
    QACONTAINER offer = {};
    offer.cbSize = sizeof(offer);
    offer.pClientSite = &container;
    // The sink is offered through its IDispatch face, the one events are called on.
    offer.pUnkEventSink = static_cast<IDispatch*>(events);
    QACONTROL answer = {};
    answer.cbSize = sizeof(answer);
    // Preset to 99 so the check below proves the control wrote its own cookie, 1.
    answer.dwEventCookie = 99;
    ASSERT_EQ(quick->QuickActivate(&offer, &answer), S_OK);
    EXPECT_EQ(answer.cbSize, sizeof(answer));
    EXPECT_EQ(answer.dwMiscStatus, 0x20191u);
    EXPECT_EQ(answer.dwViewStatus, 3u);
    EXPECT_EQ(answer.dwEventCookie, 1u) << "the container's sink is connected to _ISignEvents";
    EXPECT_EQ(answer.dwPropNotifyCookie, 0u) << "no property notifications";
    EXPECT_EQ(answer.dwPointerActivationPolicy, 0u);
    IOleClientSite* site = nullptr;
    EXPECT_EQ(ole->GetClientSite(&site), S_OK);
    EXPECT_EQ(site, static_cast<IOleClientSite*>(&container));
    if (site) site->Release();

    // The extent through IQuickActivate is the persisted one.
    SIZEL size = {2222, 1111};
    // The size set here must show up both through IOleObject and in the bytes a later Save writes.
    ASSERT_EQ(quick->SetContentExtent(&size), S_OK);
    EXPECT_EQ(Extent().cx, 2222);
    IStream* saved = StreamOf({});
    ASSERT_EQ(stream->Save(saved, TRUE), S_OK);
    EXPECT_EQ(BytesOf(saved), PropertyStream(0x0E00, 2222, 1111));
    saved->Release();

    // Sizes that do not cover what is read or written are refused.
    QACONTROL small = {};
    // Four bytes short of the structure, so the control must refuse rather than write past what
    // the caller provided.
    small.cbSize = sizeof(small) - 4;
    EXPECT_EQ(quick->QuickActivate(&offer, &small), E_INVALIDARG);
    EXPECT_EQ(quick->QuickActivate(nullptr, &answer), E_POINTER);

    // Closing and clearing the site drop the control's hold on the stack-allocated container
    // before it goes out of scope; Refs() of 0 below checks that every reference taken on it was
    // returned.
    ole->Close(OLECLOSE_NOSAVE);
    ole->SetClientSite(nullptr);
    quick->Release();
    control->Release();  // the control lets go of the sink and the site
    // Members set to nullptr are skipped by TearDown, which would otherwise release them a second
    // time.
    control = nullptr;
    stream->Release();
    stream = nullptr;
    ole->Release();
    ole = nullptr;
    EXPECT_EQ(container.Refs(), 0);
    // Released last, after the control has let go of its connection to it.
    events->Release();
}

}  // namespace
