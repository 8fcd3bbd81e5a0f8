// The control's event source: one connection point, for _ISignEvents, whose only event
// CallBack(PullOut) reports the USB key pulled out (1) or put back (0); and the connection point
// container that hands it out.
#pragma once

#include <ocidl.h>

#include <vector>

#include "face.h"

// The connection point for _ISignEvents. It is an object of its own (its own IUnknown), which
// keeps the control alive while it is held.
class CSignEventsPoint final : public IConnectionPoint {
public:
    explicit CSignEventsPoint(CSign& control) : m_control(control) {}
    ~CSignEventsPoint();
    CSignEventsPoint(const CSignEventsPoint&) = delete;
    CSignEventsPoint& operator=(const CSignEventsPoint&) = delete;

    // Calls CallBack(pullOut) on every sink connected when the call begins, in the order of their
    // slots; sinks that disconnect meanwhile are skipped, sinks that connect meanwhile wait for
    // the next event. Answers the last sink's HRESULT (S_OK without sinks).
    HRESULT Fire(LONG pullOut);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override;
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** container) override;
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override;
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) override;

private:
    CSign& m_control;
    // One slot per connection, the cookie being its index + 1; an emptied slot stays and is
    // taken by the next Advise.
    std::vector<IDispatch*> m_sinks;
};

class CEventsFace final : public CFaceOf<IConnectionPointContainer> {
public:
    explicit CEventsFace(CSign& control) : CFaceOf(control), m_point(control) {}

    CSignEventsPoint& Point() { return m_point; }
    HRESULT FireCallBackEvent(LONG pullOut) { return m_point.Fire(pullOut); }

    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) override;
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;

private:
    CSignEventsPoint m_point;
};
