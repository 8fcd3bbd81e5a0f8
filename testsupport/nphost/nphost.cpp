/*
 * Plays the browser side of NPAPI for tests. A Browser loads a plug-in module (or takes its entry
 * points directly), hands it a table of static browser functions and creates Instances that each
 * own a hidden window, an NPP and, once fetched, the plug-in's scriptable object. The static
 * functions reach their state through g_current, the most recently constructed Browser. Each
 * Invoke clears the Browser's call log and exception, runs the plug-in method and moves both, with
 * the result, into the returned Invocation. The expected order is Load or UseEntryPoints,
 * Initialize, NewInstance, SetWindow and calls; destruction then destroys live instances before
 * NP_Shutdown and FreeLibrary.
 */
#include "nphost.h"

#include <cstdlib>
#include <cstring>

namespace nphost {

namespace {

// Set by each Browser constructor and cleared only by that same Browser's destructor;
// AllocateMemory, GetURL and the other recorders use it without a null check, so a Browser must be
// alive when the plug-in calls in.
Browser* g_current = nullptr;
// Process-wide nesting count: ReleaseVariantValue releasing an object reaches 2, since
// ReleaseObject opens its own BrowserCall.
int g_browserDepth = 0;

// Entered at the top of every browser function the plug-in can call: logs the call and marks
// the thread as running browser code.
class BrowserCall {
public:
    explicit BrowserCall(const char* name) {
        // Counted even with no current Browser so InBrowserCode stays right; only the log entry
        // needs one.
        ++g_browserDepth;
        if (g_current != nullptr) {
            g_current->calls.push_back(name);
        }
    }
    ~BrowserCall() { --g_browserDepth; }
    BrowserCall(const BrowserCall&) = delete;
    BrowserCall& operator=(const BrowserCall&) = delete;
};

// Plug-in code run from inside a browser function (NPClass allocate, deallocate).
class PluginCallOut {
public:
    // Inside allocate or deallocate the depth reads 0, so InBrowserCode is false there; e.g. 1 in
    // CreateObject, 0 in allocate, 1 again after it returns.
    PluginCallOut() : saved_(g_browserDepth) { g_browserDepth = 0; }
    ~PluginCallOut() { g_browserDepth = saved_; }
    PluginCallOut(const PluginCallOut&) = delete;
    PluginCallOut& operator=(const PluginCallOut&) = delete;

private:
    int saved_;
};

// What a freed NPP holds as far as the plug-in is concerned: an address that faults when
// followed (not canonical on x64, kernel space on x86).
void* const kFreedMemory = reinterpret_cast<void*>(static_cast<uintptr_t>(0xDEADBEEFDEADBEEFull));

LRESULT CALLBACK HostWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

// The strings point into the Args' text without copying, so the variants are valid only while args
// lives unchanged; UTF8Length counts bytes, no terminator.
std::vector<NPVariant> Variants(const std::vector<Arg>& args) {
    std::vector<NPVariant> variants;
    variants.reserve(args.size());
    for (const Arg& a : args) {
        NPVariant v = a.variant;
        if (v.type == NPVariantType_String) {
            v.value.stringValue.UTF8Characters = a.text.data();
            v.value.stringValue.UTF8Length = static_cast<uint32_t>(a.text.size());
        }
        variants.push_back(v);
    }
    return variants;
}

// The character pointer is set later by Variants, since text may move along with the Arg.
Arg Arg::String(std::string s) {
    Arg a;
    a.text = std::move(s);
    a.variant.type = NPVariantType_String;
    return a;
}

Arg Arg::Int(int32_t v) {
    Arg a;
    a.variant.type = NPVariantType_Int32;
    a.variant.value.intValue = v;
    return a;
}

Arg Arg::Double(double v) {
    Arg a;
    a.variant.type = NPVariantType_Double;
    a.variant.value.doubleValue = v;
    return a;
}

Arg Arg::Bool(bool v) {
    Arg a;
    a.variant.type = NPVariantType_Bool;
    a.variant.value.boolValue = v;
    return a;
}

Arg Arg::Null() {
    Arg a;
    a.variant.type = NPVariantType_Null;
    return a;
}

Arg Arg::Void() {
    Arg a;
    a.variant.type = NPVariantType_Void;
    return a;
}

// UTF8Length bytes are copied, so embedded zeros survive and no terminator is needed.
std::string Invocation::String() const {
    if (result.type != NPVariantType_String || result.value.stringValue.UTF8Characters == nullptr) {
        return std::string();
    }
    return std::string(result.value.stringValue.UTF8Characters, result.value.stringValue.UTF8Length);
}

// ---- Instance ----

Instance::Instance(Browser* browser) : browser_(browser) {
    npp_.ndata = this;
    // Made before NPP_New and never shown, so SetWindow can pass the handle at any time; the
    // destructor tolerates a null hwnd_.
    hwnd_ = CreateWindowExW(0, Browser::windowClassName(), L"plugin", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                            nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

Instance::~Instance() {
    if (object_ != nullptr) {
        Browser::ReleaseObject(object_);
    }
    if (hwnd_ != nullptr) {
        DestroyWindow(hwnd_);
    }
}

NPError Instance::New() {
    // newp takes a non-const char*, hence the local array.
    char mime[] = "application/x-vexsign";
    const NPError e = browser_->pluginFuncs_.newp(mime, &npp_, NP_EMBED, 0, nullptr, nullptr, nullptr);
    created_ = e == NPERR_NO_ERROR;
    return e;
}

NPError Instance::SetWindow(bool withHandle, int width, int height) {
    window_.window = withHandle ? hwnd_ : nullptr;
    window_.x = 0;
    window_.y = 0;
    window_.width = static_cast<uint32_t>(width);
    window_.height = static_cast<uint32_t>(height);
    // NPRect is top, left, bottom, right, so height comes before width; the casts truncate sizes
    // above 65535.
    window_.clipRect = NPRect{0, 0, static_cast<uint16_t>(height), static_cast<uint16_t>(width)};
    window_.type = NPWindowTypeWindow;
    return browser_->pluginFuncs_.setwindow(&npp_, &window_);
}

// keepScriptObject leaves object_ holding its reference past NPP_Destroy, so a test can call into
// an object whose instance is gone; destroyed_ stops a fresh object being fetched afterwards.
NPError Instance::Destroy(bool keepScriptObject) {
    if (object_ != nullptr && !keepScriptObject) {
        Browser::ReleaseObject(object_);
        object_ = nullptr;
    }
    destroyed_ = true;
    const NPError e = browser_->pluginFuncs_.destroy(&npp_, nullptr);
    // The plug-in must not use its NPP after destroy; both data slots now hold an address that
    // faults, so such a use shows up at once.
    npp_.pdata = kFreedMemory;
    npp_.ndata = kFreedMemory;
    return e;
}

NPObject* Instance::ScriptObject(NPError* error) {
    NPObject* object = nullptr;
    const NPError e = browser_->pluginFuncs_.getvalue(&npp_, NPPVpluginScriptableNPObject, &object);
    if (error != nullptr) {
        *error = e;
    }
    return e == NPERR_NO_ERROR ? object : nullptr;
}

Invocation Instance::InvokeWithIdentifier(NPIdentifier id, const std::vector<Arg>& args) {
    Invocation call;
    // The object is fetched once, on the first call, and kept; after Destroy none is asked for, so
    // with no kept object a default Invocation comes back.
    if (object_ == nullptr && !destroyed_) {
        object_ = ScriptObject();
    }
    if (object_ == nullptr) {
        return call;
    }
    std::vector<NPVariant> variants = Variants(args);
    // Resetting the exception and the log here ties every recorded browser call and exception to
    // this one invoke.
    browser_->exceptionSet = false;
    browser_->lastException.clear();
    // Starts as Void so a plug-in that returns without setting it leaves a valid variant; the
    // caller frees a set result with Browser::Release.
    call.result.type = NPVariantType_Void;
    browser_->calls.clear();
    call.ok = object_->_class->invoke(object_, id, variants.data(), static_cast<uint32_t>(variants.size()),
                                      &call.result);
    call.browserCalls.swap(browser_->calls);
    call.hasException = browser_->exceptionSet;
    call.exception = browser_->lastException;
    return call;
}

Invocation Instance::Invoke(const std::string& method, const std::vector<Arg>& args) {
    return InvokeWithIdentifier(Browser::GetStringIdentifier(method.c_str()), args);
}

// Neither the call log nor the exception is reset or collected here, so browserCalls stays empty
// and exceptions land only in the Browser's fields.
Invocation Instance::InvokeDefault(const std::vector<Arg>& args) {
    Invocation call;
    if (object_ == nullptr && !destroyed_) {
        object_ = ScriptObject();
    }
    if (object_ == nullptr) {
        return call;
    }
    std::vector<NPVariant> variants = Variants(args);
    call.result.type = NPVariantType_Void;
    call.ok = object_->_class->invokeDefault(object_, variants.data(), static_cast<uint32_t>(variants.size()),
                                             &call.result);
    return call;
}

// ---- Browser ----

Browser::Browser() {
    // A second Browser takes over; the first then stops receiving calls, and its destructor leaves
    // g_current alone.
    g_current = this;
    windowClass();
    funcs_.size = sizeof funcs_;
    // Major version in the high byte, minor in the low byte.
    funcs_.version = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR;
    funcs_.geturl = GetURL;
    funcs_.memalloc = MemAlloc;
    funcs_.memfree = MemFree;
    funcs_.setvalue = SetValue;
    funcs_.getstringidentifier = GetStringIdentifier;
    funcs_.getintidentifier = GetIntIdentifier;
    funcs_.identifierisstring = IdentifierIsString;
    funcs_.utf8fromidentifier = UTF8FromIdentifier;
    funcs_.intfromidentifier = IntFromIdentifier;
    funcs_.createobject = CreateObject;
    funcs_.retainobject = RetainObject;
    funcs_.releaseobject = ReleaseObject;
    funcs_.releasevariantvalue = ReleaseVariantValue;
    funcs_.setexception = SetException;
    // Tells the plug-in how large a table it may fill in NP_GetEntryPoints.
    pluginFuncs_.size = sizeof pluginFuncs_;
}

Browser::~Browser() {
    // Created, undestroyed instances are destroyed while the module is still loaded; clearing the
    // list then deletes the Instances, releasing kept objects and windows, before NP_Shutdown.
    for (auto& instance : instances_) {
        if (instance->created_ && !instance->destroyed_) {
            instance->Destroy();
        }
    }
    instances_.clear();
    if (initialized_) {
        Shutdown();
    }
    if (module_ != nullptr) {
        FreeLibrary(module_);
    }
    if (g_current == this) {
        g_current = nullptr;
    }
}

Browser* Browser::current() {
    return g_current;
}

ATOM Browser::windowClass() {
    // Registered once per process on first use; a failed registration leaves atom zero and is not
    // retried.
    static ATOM atom = [] {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = HostWindowProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = windowClassName();
        return RegisterClassW(&wc);
    }();
    return atom;
}

WNDPROC Browser::hostWindowProc() {
    return HostWindowProc;
}

bool Browser::Load(const std::wstring& path) {
    // A missing export returns false with the module still loaded; the destructor frees it.
    module_ = LoadLibraryW(WindowsPath(path).c_str());
    if (module_ == nullptr) {
        return false;
    }
    getEntryPoints_ = reinterpret_cast<NP_GetEntryPointsFunc>(
        reinterpret_cast<void*>(GetProcAddress(module_, "NP_GetEntryPoints")));
    initialize_ =
        reinterpret_cast<NP_InitializeFunc>(reinterpret_cast<void*>(GetProcAddress(module_, "NP_Initialize")));
    shutdown_ = reinterpret_cast<NP_ShutdownFunc>(reinterpret_cast<void*>(GetProcAddress(module_, "NP_Shutdown")));
    mime_ = reinterpret_cast<NP_GetMIMEDescriptionFunc>(
        reinterpret_cast<void*>(GetProcAddress(module_, "NP_GetMIMEDescription")));
    if (getEntryPoints_ == nullptr || initialize_ == nullptr || shutdown_ == nullptr || mime_ == nullptr) {
        return false;
    }
    return getEntryPoints_(&pluginFuncs_) == NPERR_NO_ERROR;
}

void Browser::UseEntryPoints(NP_GetEntryPointsFunc getEntryPoints, NP_InitializeFunc initialize,
                             NP_ShutdownFunc shutdown, NP_GetMIMEDescriptionFunc mime) {
    getEntryPoints_ = getEntryPoints;
    initialize_ = initialize;
    shutdown_ = shutdown;
    mime_ = mime;
    getEntryPoints_(&pluginFuncs_);
}

NPError Browser::Initialize() {
    const NPError e = initialize_(&funcs_);
    initialized_ = e == NPERR_NO_ERROR;
    return e;
}

NPError Browser::Shutdown() {
    initialized_ = false;
    return shutdown_();
}

const char* Browser::MimeDescription() {
    return mime_();
}

Instance* Browser::NewInstance(NPError* error) {
    // The Instance is kept even when NPP_New fails; created_ then stays false, so the Browser
    // destructor skips destroy for it.
    instances_.emplace_back(new Instance(this));
    Instance* instance = instances_.back().get();
    const NPError e = instance->New();
    if (error != nullptr) {
        *error = e;
    }
    return instance;
}

void Browser::Pump() {
    MSG msg;
    // Dispatches what is already queued and returns without waiting for more.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Leaves the result Void, so a second Release does nothing.
void Browser::Release(Invocation& call) {
    ReleaseVariantValue(&call.result);
}

void* Browser::MemAlloc(uint32_t size) {
    BrowserCall call("MemAlloc");
    return AllocateMemory(size);
}

void Browser::MemFree(void* p) {
    BrowserCall call("MemFree");
    FreeMemory(p);
}

// memAllocBudget limits further allocations: 0 fails every one, a negative value never runs out,
// and 2 lets two succeed and fails the third. A zero-size request gets one byte so that non-null
// still means success.
void* Browser::AllocateMemory(uint32_t size) {
    Browser* b = g_current;
    if (b->memAllocBudget == 0) {
        return nullptr;
    }
    if (b->memAllocBudget > 0) {
        --b->memAllocBudget;
    }
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr) {
        ++b->liveAllocations_;
    }
    return p;
}

void Browser::FreeMemory(void* p) {
    if (p != nullptr) {
        // The count drops for any non-null pointer, so it balances only when the plug-in frees
        // memory it got here.
        --g_current->liveAllocations_;
        std::free(p);
    }
}

NPError Browser::GetURL(NPP npp, const char* url, const char* target) {
    BrowserCall call("GetURL");
    // Null url or target is stored as empty text; the handler sees the stored entry, and success
    // is reported whatever it does.
    g_current->urls.push_back(UrlRequest{npp, url != nullptr ? url : "", target != nullptr ? target : ""});
    if (g_current->urlHandler) {
        g_current->urlHandler(g_current->urls.back());
    }
    return NPERR_NO_ERROR;
}

NPError Browser::SetValue(NPP npp, NPPVariable variable, void* value) {
    BrowserCall call("SetValue");
    g_current->valuesSet.push_back(ValueSet{npp, variable, value});
    return NPERR_NO_ERROR;
}

// Linear interning makes the same name or number yield the same pointer, so plug-ins can compare
// identifiers by pointer; string and integer identifiers never match each other. They live as long
// as identifiers_.
NPIdentifier Browser::Intern(bool isString, const std::string& name, int32_t number) {
    for (auto& id : identifiers_) {
        if (id->isString == isString && (isString ? id->name == name : id->number == number)) {
            return id.get();
        }
    }
    identifiers_.emplace_back(new Identifier{isString, name, number});
    return identifiers_.back().get();
}

NPIdentifier Browser::GetStringIdentifier(const NPUTF8* name) {
    BrowserCall call("GetStringIdentifier");
    // A null name yields a null identifier and interns nothing.
    return name != nullptr ? g_current->Intern(true, name, 0) : nullptr;
}

NPIdentifier Browser::GetIntIdentifier(int32_t value) {
    BrowserCall call("GetIntIdentifier");
    return g_current->Intern(false, std::string(), value);
}

bool Browser::IdentifierIsString(NPIdentifier id) {
    BrowserCall call("IdentifierIsString");
    return IsStringIdentifier(id);
}

bool Browser::IsStringIdentifier(NPIdentifier id) {
    return id != nullptr && static_cast<Identifier*>(id)->isString;
}

NPUTF8* Browser::UTF8FromIdentifier(NPIdentifier id) {
    BrowserCall call("UTF8FromIdentifier");
    if (!IsStringIdentifier(id)) {
        return nullptr;
    }
    const std::string& name = static_cast<Identifier*>(id)->name;
    // The copy counts against memAllocBudget and is freed by the plug-in through MemFree; with the
    // budget spent, null comes back.
    auto* copy = static_cast<NPUTF8*>(AllocateMemory(static_cast<uint32_t>(name.size() + 1)));
    if (copy != nullptr) {
        std::memcpy(copy, name.c_str(), name.size() + 1);
    }
    return copy;
}

int32_t Browser::IntFromIdentifier(NPIdentifier id) {
    BrowserCall call("IntFromIdentifier");
    // String and null identifiers read as 0.
    return id != nullptr && !static_cast<Identifier*>(id)->isString ? static_cast<Identifier*>(id)->number : 0;
}

NPObject* Browser::CreateObject(NPP npp, NPClass* cls) {
    BrowserCall call("CreateObject");
    if (cls == nullptr) {
        return nullptr;
    }
    NPObject* obj = nullptr;
    // The host sets _class and the reference count itself, both for a plug-in allocator's object
    // and for its own malloc.
    if (cls->allocate != nullptr) {
        PluginCallOut out;
        obj = cls->allocate(npp, cls);
    } else {
        obj = static_cast<NPObject*>(std::malloc(sizeof(NPObject)));
    }
    if (obj == nullptr) {
        return nullptr;
    }
    obj->_class = cls;
    obj->referenceCount = 1;
    ++g_current->liveObjects_;
    return obj;
}

NPObject* Browser::RetainObject(NPObject* obj) {
    BrowserCall call("RetainObject");
    if (obj != nullptr) {
        ++obj->referenceCount;
    }
    return obj;
}

void Browser::ReleaseObject(NPObject* obj) {
    BrowserCall call("ReleaseObject");
    // A count already at zero is left alone, so a surplus release neither underflows nor frees
    // twice.
    if (obj == nullptr || obj->referenceCount == 0) {
        return;
    }
    if (--obj->referenceCount == 0) {
        --g_current->liveObjects_;
        ++g_current->deallocations_;
        if (obj->_class->deallocate != nullptr) {
            PluginCallOut out;
            obj->_class->deallocate(obj);
        } else {
            // Without deallocate the object came from malloc in CreateObject.
            std::free(obj);
        }
    }
}

void Browser::ReleaseVariantValue(NPVariant* v) {
    BrowserCall call("ReleaseVariantValue");
    if (v->type == NPVariantType_String) {
        // Freed through FreeMemory, so liveAllocations_ expects string results to come from
        // MemAlloc.
        FreeMemory(const_cast<NPUTF8*>(v->value.stringValue.UTF8Characters));
    } else if (v->type == NPVariantType_Object) {
        ReleaseObject(v->value.objectValue);
    }
    v->type = NPVariantType_Void;
}

void Browser::SetException(NPObject*, const NPUTF8* message) {
    BrowserCall call("SetException");
    // Only the last message is kept; InvokeWithIdentifier resets both fields before each call.
    g_current->exceptionSet = true;
    g_current->lastException = message != nullptr ? message : "";
}

bool InBrowserCode() {
    return g_browserDepth > 0;
}

std::string ToUtf8(const std::wstring& w) {
    if (w.empty()) {
        return std::string();
    }
    // The first call measures the output in bytes, the second fills it; explicit lengths mean no
    // terminator is written or counted.
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr, nullptr);
    return s;
}

std::wstring FromUtf8(const std::string& s) {
    if (s.empty()) {
        return std::wstring();
    }
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
    return w;
}

std::wstring WindowsPath(const std::wstring& path) {
    // Only paths starting with '/' change: /tmp/a.dll becomes Z:\tmp\a.dll.
    if (path.empty() || path[0] != L'/') {
        return path;
    }
    std::wstring w = L"Z:" + path;
    for (wchar_t& c : w) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    return w;
}

}  // namespace nphost
