#include "script_object.h"

#include <cstring>
#include <new>

#include "plugin_instance.h"
#include "plugin_module.h"

namespace {

// The NPVariant kinds the method table takes; every other kind (null, void, bool, double,
// object) counts as a missing argument.
ScriptArg FromVariant(const NPVariant& v) {
    switch (v.type) {
    case NPVariantType_String:
        return ScriptArg::FromText(v.value.stringValue.UTF8Characters, v.value.stringValue.UTF8Length);
    case NPVariantType_Int32:
        return ScriptArg::FromInt(v.value.intValue);
    default:
        return ScriptArg();
    }
}

NPObject* Allocate(NPP npp, NPClass*) {
    auto* object = new (std::nothrow) CScriptObject();
    if (object == nullptr) {
        return nullptr;
    }
    object->npp = npp;
    return object;
}

void Deallocate(NPObject* object) {
    delete static_cast<CScriptObject*>(object);
}

bool HasMethod(NPObject*, NPIdentifier) {
    return true;
}

// The invoke boundary. A row may throw only when memory runs out (a string or list it
// builds); the exception must not unwind through the browser's frames, so it fails the call.
void RunRow(const MethodRow& row, const MethodContext& context, const ScriptArg* args, uint32_t argCount,
            CallResult& r) {
    try {
        row.handler(context, args, argCount, r);
    } catch (...) {
        delete[] r.text;
        r.text = nullptr;
        r.textLength = 0;
        r.success = false;
    }
}

bool Invoke(NPObject* object, NPIdentifier name, const NPVariant* args, uint32_t argCount, NPVariant* result) {
    auto* self = static_cast<CScriptObject*>(object);
    // The browser may hold the object after its instance was destroyed; the NPP is gone then
    // (NPP_Destroy cut the link), and so is everything a method could be called for.
    if (self->npp == nullptr) {
        return false;
    }
    NPUTF8* methodName = BrowserFuncs->utf8fromidentifier(name);
    if (methodName == nullptr) {
        return false;
    }
    CallResult r;
    const MethodRow* row = FindMethod(methodName);
    if (row != nullptr) {
        // No row reads beyond kMaxMethodArgs, and none beyond argCount.
        ScriptArg prepared[kMaxMethodArgs];
        const uint32_t count = argCount < kMaxMethodArgs ? argCount : kMaxMethodArgs;
        for (uint32_t i = 0; i < count && args != nullptr; ++i) {
            prepared[i] = FromVariant(args[i]);
        }
        MethodContext context;
        auto* instance = static_cast<CPluginInstance*>(self->npp->pdata);
        context.window = instance != nullptr ? instance->hwnd : nullptr;
        RunRow(*row, context, prepared, args != nullptr ? count : 0, r);
    } else {
        BrowserFuncs->setexception(object, "Unknown method!");
    }
    BrowserFuncs->memfree(methodName);

    if (!r.success) {
        delete[] r.text;
        return false;
    }
    if (r.text != nullptr) {
        const size_t n = r.textLength;
        char* copy = n < 0xFFFFFFFFu ? static_cast<char*>(BrowserFuncs->memalloc(static_cast<uint32_t>(n + 1)))
                                     : nullptr;
        if (copy == nullptr) {
            delete[] r.text;
            return false;
        }
        std::memset(copy, 0, n + 1);
        std::memcpy(copy, r.text, n);
        delete[] r.text;
        result->type = NPVariantType_String;
        result->value.stringValue.UTF8Characters = copy;
        result->value.stringValue.UTF8Length = static_cast<uint32_t>(strnlen(copy, n));
        return true;
    }
    result->type = NPVariantType_Int32;
    result->value.intValue = r.integer;
    return true;
}

bool InvokeDefault(NPObject*, const NPVariant*, uint32_t, NPVariant*) {
    return true;
}

bool HasProperty(NPObject*, NPIdentifier) {
    return false;
}

bool GetProperty(NPObject*, NPIdentifier, NPVariant*) {
    return false;
}

}  // namespace

NPClass ScriptObjectClass = {
    NP_CLASS_STRUCT_VERSION_CTOR,
    Allocate,
    Deallocate,
    nullptr,  // invalidate
    HasMethod,
    Invoke,
    InvokeDefault,
    HasProperty,
    GetProperty,
    nullptr,  // setProperty
    nullptr,  // removeProperty
    nullptr,  // enumerate
    nullptr,  // construct
};
