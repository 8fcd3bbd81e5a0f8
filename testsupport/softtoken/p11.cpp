// QuorvanSoftP11.dll: the soft token's PKCS#11 module. One slot, which holds the soft token while
// it is plugged in; slot events follow the token's presence as any process changes it.
#include <windows.h>

#include <cstring>
#include <set>

#include "pkcs11types.h"
#include "store.h"
#include "threads.h"

namespace {

// The only slot ID the module reports. Every call that takes a slot rejects any other value with
// CKR_SLOT_ID_INVALID.
constexpr CK_SLOT_ID kSlot = 1;
// Interval between presence checks in a blocking C_WaitForSlotEvent. A presence change, or a
// C_Finalize from another thread, is noticed at most about this long after it happens.
constexpr DWORD kPollMs = 50;

// Guards the globals below. Token() reads the store itself, so it is called both with and without
// this lock held.
testsupport::Lock g_lock;
bool g_initialised = false;
// Initialize seeds this with the token's current counter, so changes made before initialisation
// are never reported as events.
DWORD g_reportedSerial = 0;  // presence changes already reported by C_WaitForSlotEvent
HANDLE g_finalised = nullptr;  // set by C_Finalize to release blocked waits
// Open session handles. C_Finalize and C_CloseAllSessions clear the set, GetTokenInfo counts it
// and GetSessionInfo checks membership in it.
std::set<CK_SESSION_HANDLE> g_sessions;
// Never reset, not even by C_Finalize, so handles keep counting up across reinitialisation and a
// closed handle is not handed out again until the counter wraps.
CK_SESSION_HANDLE g_nextSession = 1;

// Fills a fixed-width PKCS#11 text field: spaces throughout, then the text cut to the field size
// with no terminating zero. For example, "SoftToken" in the 16-byte model field gives those 9
// characters followed by 7 spaces. text must be NUL-terminated.
void Pad(CK_UTF8CHAR* field, size_t size, const char* text) {
    std::memset(field, ' ', size);
    size_t n = std::strlen(text);
    std::memcpy(field, text, n < size ? n : size);
}

// Reads a fresh copy of the token state on each call, so every caller sees the state as it is now.
softtoken::TokenState Token() {
    softtoken::TokenState state;
    softtoken::ReadToken(state);
    return state;
}

// Counts the token as present only when it has been initialised and is also plugged in.
bool Present() {
    softtoken::TokenState state = Token();
    return state.initialised && state.present;
}

// One function serves every function-list entry the module does not implement. The table casts it
// to the generic pointer type.
CK_RV QV_CK_CALL NotSupported() { return CKR_FUNCTION_NOT_SUPPORTED; }

// Creates a manual-reset, unsignalled event so that a single SetEvent in C_Finalize wakes every
// blocked waiter and stays signalled. It also records the current change counter, so waits report
// only later changes. The init-args pointer is ignored.
CK_RV QV_CK_CALL Initialize(CK_VOID_PTR) {
    testsupport::Hold hold(g_lock);
    if (g_initialised) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    g_finalised = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!g_finalised) return CKR_HOST_MEMORY;
    g_reportedSerial = Token().serial;
    g_initialised = true;
    return CKR_OK;
}

// Clears the state and takes the event under the lock, then signals and closes it after releasing
// the lock. A second C_Finalize returns CKR_CRYPTOKI_NOT_INITIALIZED.
CK_RV QV_CK_CALL Finalize(CK_VOID_PTR reserved) {
    if (reserved) return CKR_ARGUMENTS_BAD;
    HANDLE event;
    {
        testsupport::Hold hold(g_lock);
        if (!g_initialised) return CKR_CRYPTOKI_NOT_INITIALIZED;
        g_initialised = false;
        // Sessions do not survive finalisation. A later C_Initialize starts with none, but handle
        // numbers continue from g_nextSession.
        g_sessions.clear();
        event = g_finalised;
        g_finalised = nullptr;
    }
    SetEvent(event);
    // Blocked waiters hold their own duplicate of the handle; closing ours is safe.
    CloseHandle(event);
    return CKR_OK;
}

CK_RV QV_CK_CALL GetInfo(CK_INFO* info) {
    if (!g_initialised) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!info) return CKR_ARGUMENTS_BAD;
    info->cryptokiVersion = {2, 20};
    Pad(info->manufacturerID, sizeof(info->manufacturerID), "Quorvan");
    info->flags = 0;
    Pad(info->libraryDescription, sizeof(info->libraryDescription), "Quorvan Soft Token");
    info->libraryVersion = {1, 0};
    return CKR_OK;
}

CK_RV QV_CK_CALL GetFunctionList(CK_FUNCTION_LIST** list);

// Uses the usual two-call pattern: with slots null only the count is returned, otherwise the
// buffer must hold n entries. n is 1 unless tokenPresent is set and the token is absent. For
// example, tokenPresent true with the token pulled out gives count 0 and CKR_OK.
CK_RV QV_CK_CALL GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID* slots, CK_ULONG* count) {
    if (!g_initialised) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!count) return CKR_ARGUMENTS_BAD;
    CK_ULONG n = (!tokenPresent || Present()) ? 1 : 0;
    if (!slots) {
        *count = n;
        return CKR_OK;
    }
    if (*count < n) {
        *count = n;
        return CKR_BUFFER_TOO_SMALL;
    }
    if (n) slots[0] = kSlot;
    *count = n;
    return CKR_OK;
}

CK_RV QV_CK_CALL GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO* info) {
    if (!g_initialised) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (slot != kSlot) return CKR_SLOT_ID_INVALID;
    if (!info) return CKR_ARGUMENTS_BAD;
    Pad(info->slotDescription, sizeof(info->slotDescription), "Quorvan Soft Token Slot");
    Pad(info->manufacturerID, sizeof(info->manufacturerID), "Quorvan");
    // The slot is always described as removable hardware. Only CKF_TOKEN_PRESENT follows the
    // token.
    info->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | (Present() ? CKF_TOKEN_PRESENT : 0);
    info->hardwareVersion = {1, 0};
    info->firmwareVersion = {1, 0};
    return CKR_OK;
}

CK_RV QV_CK_CALL GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info) {
    if (!g_initialised) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (slot != kSlot) return CKR_SLOT_ID_INVALID;
    if (!info) return CKR_ARGUMENTS_BAD;
    softtoken::TokenState state = Token();
    // An uninitialised token and a pulled-out one both give CKR_TOKEN_NOT_PRESENT, and info is
    // left untouched.
    if (!state.initialised || !state.present) return CKR_TOKEN_NOT_PRESENT;
    std::memset(info, 0, sizeof(*info));
    Pad(info->label, sizeof(info->label), state.label.c_str());
    Pad(info->manufacturerID, sizeof(info->manufacturerID), "Quorvan");
    Pad(info->model, sizeof(info->model), "SoftToken");
    Pad(info->serialNumber, sizeof(info->serialNumber), "0000000000000001");
    info->flags = CKF_RNG | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED;
    // The PIN flags come from the retry counter. 0 sets locked, anything between 1 and
    // kMaxRetries-1 sets count-low, and a full counter adds neither.
    if (state.retriesLeft == 0) info->flags |= CKF_USER_PIN_LOCKED;
    else if (state.retriesLeft < softtoken::kMaxRetries) info->flags |= CKF_USER_PIN_COUNT_LOW;
    {
        // The lock is held only while the session set is read.
        testsupport::Hold hold(g_lock);
        info->ulSessionCount = static_cast<CK_ULONG>(g_sessions.size());
    }
    info->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
    info->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
    info->ulMaxPinLen = static_cast<CK_ULONG>(softtoken::kMaxPinLength);
    info->ulMinPinLen = 1;
    info->ulTotalPublicMemory = info->ulFreePublicMemory = 0xFFFFFFFF;  // unavailable
    info->ulTotalPrivateMemory = info->ulFreePrivateMemory = 0xFFFFFFFF;
    info->hardwareVersion = {1, 0};
    info->firmwareVersion = {1, 0};
    // An empty string pads utcTime to all spaces.
    Pad(info->utcTime, sizeof(info->utcTime), "");
    return CKR_OK;
}

// Only serial sessions are accepted. The application pointer and notify callback are ignored, and
// flags other than CKF_SERIAL_SESSION have no effect, so GetSessionInfo reports every session as
// read-only public.
CK_RV QV_CK_CALL OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY,
                             CK_SESSION_HANDLE* session) {
    if (!g_initialised) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (slot != kSlot) return CKR_SLOT_ID_INVALID;
    if (!session) return CKR_ARGUMENTS_BAD;
    if (!(flags & CKF_SERIAL_SESSION)) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    // Presence is checked before the lock is taken. Handle allocation and recording happen
    // together under the lock, so concurrent opens get distinct handles.
    if (!Present()) return CKR_TOKEN_NOT_PRESENT;
    testsupport::Hold hold(g_lock);
    *session = g_nextSession++;
    g_sessions.insert(*session);
    return CKR_OK;
}

CK_RV QV_CK_CALL CloseSession(CK_SESSION_HANDLE session) {
    testsupport::Hold hold(g_lock);
    if (!g_initialised) return CKR_CRYPTOKI_NOT_INITIALIZED;
    return g_sessions.erase(session) ? CKR_OK : CKR_SESSION_HANDLE_INVALID;
}

CK_RV QV_CK_CALL CloseAllSessions(CK_SLOT_ID slot) {
    testsupport::Hold hold(g_lock);
    if (!g_initialised) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (slot != kSlot) return CKR_SLOT_ID_INVALID;
    g_sessions.clear();
    return CKR_OK;
}

// The handle is validated under the lock, then presence is checked. A valid handle whose token has
// been pulled gives CKR_DEVICE_REMOVED, and the handle stays open.
CK_RV QV_CK_CALL GetSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO* info) {
    {
        testsupport::Hold hold(g_lock);
        if (!g_initialised) return CKR_CRYPTOKI_NOT_INITIALIZED;
        if (!g_sessions.count(session)) return CKR_SESSION_HANDLE_INVALID;
    }
    if (!info) return CKR_ARGUMENTS_BAD;
    if (!Present()) return CKR_DEVICE_REMOVED;
    info->slotID = kSlot;
    info->state = CKS_RO_PUBLIC_SESSION;
    info->flags = CKF_SERIAL_SESSION;
    info->ulDeviceError = 0;
    return CKR_OK;
}

// One event per change of presence: the token's change counter against the last one reported.
bool TakeEvent() {
    DWORD serial = Token().serial;
    testsupport::Hold hold(g_lock);
    // The compare and the update happen under the lock, so two concurrent waiters cannot both
    // report the same change. For example, with 4 recorded and the token now reading 6, the first
    // call stores 6 and returns true, and the next call returns false.
    if (serial == g_reportedSerial) return false;
    g_reportedSerial = serial;
    return true;
}

// Duplicates the finalise event under the lock so the wait keeps a handle of its own after
// C_Finalize closes the shared one. It then polls. A new event returns the slot with CKR_OK.
// CKF_DONT_BLOCK returns CKR_NO_EVENT after one check. A signalled event returns
// CKR_CRYPTOKI_NOT_INITIALIZED.
CK_RV QV_CK_CALL WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID* slot, CK_VOID_PTR reserved) {
    if (!slot || reserved) return CKR_ARGUMENTS_BAD;
    HANDLE finalised = nullptr;
    {
        testsupport::Hold hold(g_lock);
        if (!g_initialised) return CKR_CRYPTOKI_NOT_INITIALIZED;
        if (!DuplicateHandle(GetCurrentProcess(), g_finalised, GetCurrentProcess(), &finalised,
                             0, FALSE, DUPLICATE_SAME_ACCESS))
            return CKR_GENERAL_ERROR;
    }
    CK_RV rv = CKR_NO_EVENT;
    for (;;) {
        if (TakeEvent()) {
            *slot = kSlot;
            rv = CKR_OK;
            break;
        }
        if (flags & CKF_DONT_BLOCK) break;
        // A timeout after kPollMs falls through to another check of the counter.
        if (WaitForSingleObject(finalised, kPollMs) == WAIT_OBJECT_0) {
            rv = CKR_CRYPTOKI_NOT_INITIALIZED;
            break;
        }
    }
    CloseHandle(finalised);
    return rv;
}

#define QV_NS reinterpret_cast<CK_ANY_FN>(NotSupported)

// Positional initialiser: each entry fills the next field of CK_FUNCTION_LIST. Adding or dropping
// a QV_NS shifts every later function, WaitForSlotEvent included, into the wrong field.
CK_FUNCTION_LIST g_functions = {
    {2, 20},        Initialize,     Finalize,         GetInfo,        GetFunctionList,
    GetSlotList,    GetSlotInfo,    GetTokenInfo,     QV_NS,          QV_NS,
    QV_NS,          QV_NS,          QV_NS,            OpenSession,    CloseSession,
    CloseAllSessions, GetSessionInfo,
    // C_GetOperationState … C_CancelFunction: 51 functions.
    QV_NS, QV_NS, QV_NS, QV_NS, QV_NS, QV_NS, QV_NS, QV_NS, QV_NS, QV_NS, QV_NS, QV_NS, QV_NS,
    QV_NS, QV_NS, QV_NS, QV_NS, QV_NS, QV_NS, QV_NS, QV_NS, QV_NS, QV_NS, QV_NS, QV_NS, QV_NS,
    QV_NS, QV_NS, QV_NS, QV_NS, QV_NS, QV_NS, QV_NS, QV_NS, QV_NS, QV_NS, QV_NS, QV_NS, QV_NS,
    QV_NS, QV_NS, QV_NS, QV_NS, QV_NS, QV_NS, QV_NS, QV_NS, QV_NS, QV_NS, QV_NS, QV_NS,
    WaitForSlotEvent,
};

// Hands out the single static table, whose lifetime is the module's. C_Initialize need not have
// been called.
CK_RV QV_CK_CALL GetFunctionList(CK_FUNCTION_LIST** list) {
    if (!list) return CKR_ARGUMENTS_BAD;
    *list = &g_functions;
    return CKR_OK;
}

}  // namespace

// The only exported symbol. Callers reach every other function through the table it returns.
extern "C" __declspec(dllexport) CK_RV QV_CK_CALL C_GetFunctionList(CK_FUNCTION_LIST** list) {
    return GetFunctionList(list);
}
