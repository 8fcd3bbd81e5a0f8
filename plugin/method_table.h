// The 19 script methods that a page reaches through the plug-in (and, beyond it, through the
// native-messaging host): for each, its name, how its arguments are prepared, the operation it
// calls and the kind of result. Front ends turn their own argument values into ScriptArgs, run
// the row, and turn the CallResult back into their own result; the rows themselves know nothing
// of NPAPI or JSON.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// One script argument as a front end received it.
struct ScriptArg {
    enum Kind { Other, Text, Int32 };
    Kind kind = Other;  // Other: any value the table takes neither as text nor as an integer
    const char* utf8 = nullptr;  // Text: the UTF-8 bytes, not zero-terminated
    uint32_t length = 0;         // Text: their count
    int32_t integer = 0;         // Int32
    static ScriptArg FromText(const char* utf8, uint32_t length);
    static ScriptArg FromInt(int32_t value);
};

// The most arguments any row reads (CreatePKCS10); a front end need not convert more.
constexpr uint32_t kMaxMethodArgs = 10;

// What a row may need of the front end that called it.
struct MethodContext {
    HWND window = nullptr;  // the window that key events go to (StartUKeyMonitoring)
};

// One prepared text argument: at most 8191 bytes of text and a terminating zero.
constexpr size_t ArgBufferSize = 8192;
struct ArgBuffer {
    char text[ArgBufferSize] = {};
    // Bytes before the first zero byte.
    size_t Length() const;
};

// Argument preparation; a missing argument (index >= argCount) or one that is not text yields
// empty text, a missing or non-integer argument yields 0.
void PrepareConverted(ArgBuffer& buffer, const ScriptArg* args, uint32_t argCount, uint32_t index);
void PrepareRaw(ArgBuffer& buffer, const ScriptArg* args, uint32_t argCount, uint32_t index);
// The argument's bytes as they are (Base64Decode); an empty text for a missing argument.
void DirectText(const ScriptArg* args, uint32_t argCount, uint32_t index, const char** utf8, size_t* length);
int32_t IntegerArg(const ScriptArg* args, uint32_t argCount, uint32_t index);

// Per-call result slots. A row that produces text sets success and, on success, text and its
// length; a row that produces an integer sets integer and leaves success true.
struct CallResult {
    char* text = nullptr;  // new[], owned by the caller of the row once set
    size_t textLength = 0;
    int32_t integer = 0;
    bool success = true;
};

// Replaces a successful list result (system code page) by its UTF-8 form, cut to 8191 bytes.
void ListResultToUtf8(CallResult& result);

using MethodHandler = void (*)(const MethodContext& context, const ScriptArg* args, uint32_t argCount,
                               CallResult& result);

struct MethodRow {
    const char* name;
    MethodHandler handler;
    // The operation adds, changes or deletes keys or certificates: the native-messaging host
    // asks the user before a web site first does so.
    bool changesKeys;
};

// The row whose name equals name byte for byte (case-sensitive), searched in table order;
// null for a name that is not in the table.
const MethodRow* FindMethod(const char* name);

// Number of rows of the method table and the name of row i (0-based), in table order.
size_t MethodCount();
const char* MethodName(size_t i);
