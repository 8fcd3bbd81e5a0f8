/*
 * Runs the control's event source. The connection point keeps one IDispatch slot per connected
 * sink: Advise fills the first empty slot, Unadvise empties one by its cookie, and Fire invokes
 * DISPID 1 with one VT_I4 argument on each live sink. The point and the container face count their
 * references on the control. Enumerators are separate objects with their own counts: the points
 * enumerator holds the point, and the connections enumerator holds a snapshot of the live slots
 * with a reference on each sink.
 */
#include "events.h"

#include <olectl.h>

#include <new>

#include "QuorvanLib.h"
#include "module.h"
#include "sign.h"

namespace {

// Fire invokes this DISPID on each sink as the CallBack event.
constexpr DISPID kCallBackId = 1;

// Next's rule for a null count: allowed only when one element is asked for.
bool NextArgumentsValid(ULONG count, void* elements, ULONG* fetched) {
    // A null elements array is always refused; fetched may be null only when count is 1. Example:
    // count 3 with fetched null gives false, and Next answers E_INVALIDARG.
    return elements != nullptr && (fetched != nullptr || count == 1);
}

// An enumerator: one interface besides IUnknown, freed with its last reference.
template <class Interface>
class CEnumObject : public Interface {
public:
    // The IID is kept by reference, so it must outlive the enumerator; the callers pass global IID
    // constants.
    explicit CEnumObject(const IID& iid) : m_iid(iid) {}
    CEnumObject(const CEnumObject&) = delete;
    CEnumObject& operator=(const CEnumObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, m_iid)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&m_refs); }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG refs = InterlockedDecrement(&m_refs);
        // The virtual destructor lets the derived enumerator release what it holds; refs comes
        // from the decrement, not from m_refs, since the object may be gone.
        if (refs == 0) {
            delete this;
        }
        return refs;
    }

protected:
    virtual ~CEnumObject() = default;

private:
    const IID& m_iid;
    // Starts at one: the creator hands that reference to its caller without an AddRef.
    volatile LONG m_refs = 1;
};

// The connection points of the control: its one point, which the enumerator holds (and with it
// the control).
class CPointsEnum final : public CEnumObject<IEnumConnectionPoints> {
public:
    // Position 0 means the point has not been returned yet, 1 that it has; the AddRef on the point
    // is a reference on the control.
    CPointsEnum(IConnectionPoint* point, ULONG position)
        : CEnumObject(IID_IEnumConnectionPoints), m_point(point), m_position(position) {
        m_point->AddRef();
    }

    HRESULT STDMETHODCALLTYPE Next(ULONG count, IConnectionPoint** points, ULONG* fetched) override {
        if (!NextArgumentsValid(count, points, fetched)) {
            return points == nullptr ? E_POINTER : E_INVALIDARG;
        }
        ULONG n = 0;
        // With one point, Next(3) from position 0 gives one point, fetched 1 and S_FALSE.
        while (n < count && m_position < 1) {
            points[n++] = m_point;
            m_point->AddRef();
            ++m_position;
        }
        if (fetched != nullptr) {
            *fetched = n;
        }
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        // Position never exceeds 1, so left is 0 or 1: Skip(5) from 0 moves to 1 and answers
        // S_FALSE; Skip(1) from 0 answers S_OK.
        const ULONG left = 1 - m_position;
        m_position += count < left ? count : left;
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        m_position = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumConnectionPoints** copy) override {
        if (copy == nullptr) {
            return E_POINTER;
        }
        *copy = new (std::nothrow) CPointsEnum(m_point, m_position);
        return *copy != nullptr ? S_OK : E_OUTOFMEMORY;
    }

private:
    ~CPointsEnum() override { m_point->Release(); }

    IConnectionPoint* m_point;
    ULONG m_position;
};

// The connections as they were when the enumerator was made; it holds their sinks, and a lock on
// the module, whose code it runs, until it goes.
class CConnectionsEnum final : public CEnumObject<IEnumConnections> {
public:
    // Takes the references that connections holds.
    explicit CConnectionsEnum(std::vector<CONNECTDATA>&& connections)
        : CEnumObject(IID_IEnumConnections), m_connections(std::move(connections)) {
        QuorvanModule.Lock();
    }

    HRESULT STDMETHODCALLTYPE Next(ULONG count, CONNECTDATA* connections, ULONG* fetched) override {
        if (!NextArgumentsValid(count, connections, fetched)) {
            return connections == nullptr ? E_POINTER : E_INVALIDARG;
        }
        ULONG n = 0;
        // Successive calls walk the snapshot: with three connections, Next(2) gives 2 with S_OK,
        // then another Next(2) gives 1 with S_FALSE.
        while (n < count && m_position < m_connections.size()) {
            connections[n] = m_connections[m_position++];
            connections[n].pUnk->AddRef();  // the caller's reference
            ++n;
        }
        if (fetched != nullptr) {
            *fetched = n;
        }
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        // m_position never passes the size, so left does not wrap.
        const size_t left = m_connections.size() - m_position;
        m_position += count < left ? count : left;
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        m_position = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumConnections** copy) override {
        if (copy == nullptr) {
            return E_POINTER;
        }
        *copy = nullptr;
        return NoThrow([&] {
            // The copy takes one more reference per sink, which the clone's destructor gives back.
            std::vector<CONNECTDATA> connections(m_connections);
            for (CONNECTDATA& connection : connections) {
                connection.pUnk->AddRef();
            }
            auto* clone = new (std::nothrow) CConnectionsEnum(std::move(connections));
            // When allocation fails the constructor never ran, so connections was not moved from
            // and its references are released here.
            if (clone == nullptr) {
                for (CONNECTDATA& connection : connections) {
                    connection.pUnk->Release();
                }
                return E_OUTOFMEMORY;
            }
            clone->m_position = m_position;
            *copy = clone;
            return S_OK;
        });
    }

private:
    ~CConnectionsEnum() override {
        for (CONNECTDATA& connection : m_connections) {
            connection.pUnk->Release();
        }
        QuorvanModule.Unlock();
    }

    std::vector<CONNECTDATA> m_connections;
    size_t m_position = 0;
};

}  // namespace

// Releases the references Advise took on sinks still connected; emptied slots hold null.
CSignEventsPoint::~CSignEventsPoint() {
    for (IDispatch* sink : m_sinks) {
        if (sink != nullptr) {
            sink->Release();
        }
    }
}

HRESULT CSignEventsPoint::Fire(LONG pullOut) {
    HRESULT hr = S_OK;
    // The count is taken once; each slot is read anew, since a sink may connect or disconnect
    // others (or itself) while it is called.
    const size_t count = m_sinks.size();
    for (size_t i = 0; i < count; ++i) {
        IDispatch* sink = i < m_sinks.size() ? m_sinks[i] : nullptr;
        if (sink == nullptr) {
            continue;
        }
        // The extra reference keeps the sink alive through Invoke even if it disconnects itself
        // meanwhile.
        sink->AddRef();
        VARIANT argument;
        VariantInit(&argument);
        V_VT(&argument) = VT_I4;
        V_I4(&argument) = pullOut;
        DISPPARAMS params = {&argument, nullptr, 1, 0};
        VARIANT result;
        VariantInit(&result);
        // A failing sink does not stop the loop; hr is overwritten by the next one.
        hr = sink->Invoke(kCallBackId, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr,
                          nullptr);
        VariantClear(&result);
        VariantClear(&argument);
        sink->Release();
    }
    return hr;
}

// Answers only IUnknown and IConnectionPoint; the control's other interfaces are reached through
// GetConnectionPointContainer.
HRESULT CSignEventsPoint::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IConnectionPoint)) {
        *object = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

// The point has no count of its own; it lives as a member of CEventsFace and goes with it.
ULONG CSignEventsPoint::AddRef() {
    return SignAddRef(m_control);
}

ULONG CSignEventsPoint::Release() {
    return SignRelease(m_control);
}

HRESULT CSignEventsPoint::GetConnectionInterface(IID* iid) {
    if (iid == nullptr) {
        return E_POINTER;
    }
    *iid = DIID__ISignEvents;
    return S_OK;
}

HRESULT CSignEventsPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
    if (container == nullptr) {
        return E_POINTER;
    }
    return SignQueryInterface(m_control, IID_IConnectionPointContainer, reinterpret_cast<void**>(container));
}

HRESULT CSignEventsPoint::Advise(IUnknown* sink, DWORD* cookie) {
    if (sink == nullptr || cookie == nullptr) {
        return E_POINTER;
    }
    *cookie = 0;
    IDispatch* events = nullptr;
    // Only a sink answering the _ISignEvents dispinterface connects; the slot keeps the reference
    // this QueryInterface took.
    if (FAILED(sink->QueryInterface(DIID__ISignEvents, reinterpret_cast<void**>(&events))) || events == nullptr) {
        return CONNECT_E_CANNOTCONNECT;
    }
    const HRESULT hr = NoThrow([&] {
        // Reuses the first empty slot: with slots {A, null, B} a new sink takes slot 1, cookie 2;
        // cookie is slot + 1, so never 0.
        size_t slot = 0;
        while (slot < m_sinks.size() && m_sinks[slot] != nullptr) {
            ++slot;
        }
        if (slot == m_sinks.size()) {
            m_sinks.push_back(nullptr);
        }
        m_sinks[slot] = events;
        *cookie = static_cast<DWORD>(slot + 1);
        return S_OK;
    });
    // If the slot could not be taken, the sink's reference is given back.
    if (FAILED(hr)) {
        events->Release();
    }
    return hr;
}

HRESULT CSignEventsPoint::Unadvise(DWORD cookie) {
    // Cookie 0, one past the slots, or an emptied slot is refused. The slot is emptied before
    // Release, so a sink re-entering during Release finds it gone.
    if (cookie == 0 || cookie > m_sinks.size() || m_sinks[cookie - 1] == nullptr) {
        return CONNECT_E_NOCONNECTION;
    }
    IDispatch* sink = m_sinks[cookie - 1];
    m_sinks[cookie - 1] = nullptr;
    sink->Release();
    return S_OK;
}

HRESULT CSignEventsPoint::EnumConnections(IEnumConnections** connections) {
    if (connections == nullptr) {
        return E_POINTER;
    }
    *connections = nullptr;
    return NoThrow([&] {
        // Cookies are rebuilt from slot indexes, matching those Advise gave out.
        std::vector<CONNECTDATA> live;
        for (size_t i = 0; i < m_sinks.size(); ++i) {
            if (m_sinks[i] != nullptr) {
                live.push_back(CONNECTDATA{m_sinks[i], static_cast<DWORD>(i + 1)});
            }
        }
        for (CONNECTDATA& connection : live) {
            connection.pUnk->AddRef();
        }
        auto* enumerator = new (std::nothrow) CConnectionsEnum(std::move(live));
        if (enumerator == nullptr) {
            for (CONNECTDATA& connection : live) {
                connection.pUnk->Release();
            }
            return E_OUTOFMEMORY;
        }
        *connections = enumerator;
        return S_OK;
    });
}

HRESULT CEventsFace::EnumConnectionPoints(IEnumConnectionPoints** points) {
    if (points == nullptr) {
        return E_POINTER;
    }
    *points = new (std::nothrow) CPointsEnum(&m_point, 0);
    return *points != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CEventsFace::FindConnectionPoint(REFIID riid, IConnectionPoint** point) {
    if (point == nullptr) {
        return E_POINTER;
    }
    *point = nullptr;
    // Only _ISignEvents has a point; *point was nulled first so a failed lookup leaves nothing
    // behind.
    if (!IsEqualIID(riid, DIID__ISignEvents)) {
        return CONNECT_E_NOCONNECTION;
    }
    *point = &m_point;
    m_point.AddRef();
    return S_OK;
}
