/*
 * Maps each script method name to a handler, and converts between the script's arguments and the
 * operations' C signatures. A handler reads its ScriptArg array through PrepareConverted (UTF-8
 * turned into the system code page), PrepareRaw (bytes copied as given), DirectText (no copy) or
 * IntegerArg, then calls the operation. It fills a CallResult with either a new[] text and its
 * length or an integer. List results are converted back to UTF-8 by ListResultToUtf8.
 * StartUKeyMonitoring and Clear also read or reset SharedState, which is shared with the monitor
 * thread.
 */
#include "method_table.h"

#include <cstring>
#include <new>

#include "base64.h"
#include "certdelete.h"
#include "certs.h"
#include "csplist.h"
#include "cspsign.h"
#include "hash.h"
#include "keystore.h"
#include "p7sign.h"
#include "pkcs10.h"
#include "pkcs7.h"
#include "shared_state.h"
#include "textconv.h"
#include "ukey_monitor.h"

ScriptArg ScriptArg::FromText(const char* utf8, uint32_t length) {
    ScriptArg a;
    a.kind = Text;
    a.utf8 = utf8;
    a.length = length;
    return a;
}

ScriptArg ScriptArg::FromInt(int32_t value) {
    ScriptArg a;
    a.kind = Int32;
    a.integer = value;
    return a;
}

// strnlen is bounded by the buffer size, so a buffer lacking a terminating zero gives
// ArgBufferSize instead of a read past its end.
size_t ArgBuffer::Length() const {
    return strnlen(text, ArgBufferSize);
}

namespace {

// The argument at index when it is a non-empty text, else null.
const ScriptArg* TextArg(const ScriptArg* args, uint32_t argCount, uint32_t index) {
    // A missing index, an integer argument or a null array all count as "no text".
    if (args == nullptr || index >= argCount || args[index].kind != ScriptArg::Text) {
        return nullptr;
    }
    const ScriptArg* a = &args[index];
    // An empty text is treated like a missing one, so every caller sees it as the empty string.
    if (a->utf8 == nullptr || a->length == 0) {
        return nullptr;
    }
    return a;
}

}  // namespace

void PrepareConverted(ArgBuffer& buffer, const ScriptArg* args, uint32_t argCount, uint32_t index) {
    // Cleared first, so a missing, empty or non-text argument leaves the empty string behind.
    buffer.text[0] = '\0';
    const ScriptArg* a = TextArg(args, argCount, index);
    if (a == nullptr) {
        return;
    }
    // Utf8ToAnsi cuts at 8191 bytes, leaving out a character that would not fit whole.
    const int length = a->length > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(a->length);
    Utf8ToAnsi(buffer.text, static_cast<int>(ArgBufferSize), a->utf8, length);
}

// For texts the operations take as they are: no code-page conversion, and no cut at a character
// boundary.
void PrepareRaw(ArgBuffer& buffer, const ScriptArg* args, uint32_t argCount, uint32_t index) {
    buffer.text[0] = '\0';
    const ScriptArg* a = TextArg(args, argCount, index);
    if (a == nullptr) {
        return;
    }
    // At most ArgBufferSize - 1 bytes are copied, leaving room for the terminating zero; a longer
    // text is silently cut.
    const size_t n = a->length < ArgBufferSize - 1 ? a->length : ArgBufferSize - 1;
    std::memcpy(buffer.text, a->utf8, n);
    buffer.text[n] = '\0';
}

// Points straight at the script's bytes with no size limit; they need not end in a zero, so
// *length must be used. A missing argument gives "" and 0.
void DirectText(const ScriptArg* args, uint32_t argCount, uint32_t index, const char** utf8, size_t* length) {
    const ScriptArg* a = TextArg(args, argCount, index);
    *utf8 = a != nullptr ? a->utf8 : "";
    *length = a != nullptr ? a->length : 0;
}

int32_t IntegerArg(const ScriptArg* args, uint32_t argCount, uint32_t index) {
    // A text such as "5" is not parsed: any argument that is not an integer reads as 0.
    if (args == nullptr || index >= argCount || args[index].kind != ScriptArg::Int32) {
        return 0;
    }
    return args[index].integer;
}

// Applies only to a successful result with a text; a failure passes through untouched.
void ListResultToUtf8(CallResult& result) {
    if (!result.success || result.text == nullptr) {
        return;
    }
    ArgBuffer converted;
    if (result.textLength > 0) {
        const int length = result.textLength > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(result.textLength);
        AnsiToUtf8(converted.text, static_cast<int>(ArgBufferSize), result.text, length);
    }
    // The ANSI text the operation allocated is freed here, whether or not the conversion fits; a
    // UTF-8 form longer than the buffer is cut.
    delete[] result.text;
    result.text = nullptr;
    result.textLength = 0;
    const size_t n = converted.Length();
    char* text = new (std::nothrow) char[n + 1];
    // On allocation failure the result becomes a failure with no text, not a half-filled success.
    if (text == nullptr) {
        result.success = false;
        return;
    }
    std::memcpy(text, converted.text, n + 1);
    result.text = text;
    result.textLength = n;
}

namespace {

// The bytes encoded are the system-code-page form of the text, not its UTF-8 bytes, and at most
// ArgBufferSize - 1 of them.
void DoBase64Encode(const MethodContext&, const ScriptArg* args, uint32_t argCount, CallResult& r) {
    ArgBuffer data;
    PrepareConverted(data, args, argCount, 0);
    r.success = CoreBase64Encode(reinterpret_cast<const unsigned char*>(data.text), data.Length(), &r.text,
                                 &r.textLength);
}

// Reads the script text directly, so its length is not limited by ArgBuffer; the decoded bytes may
// hold zeros, and only count gives their size.
void DoBase64Decode(const MethodContext&, const ScriptArg* args, uint32_t argCount, CallResult& r) {
    const char* data = nullptr;
    size_t length = 0;
    DirectText(args, argCount, 0, &data, &length);
    char* bytes = nullptr;
    size_t count = 0;
    r.success = CoreBase64Decode(data, length, &bytes, &count);
    r.text = bytes;
    r.textLength = count;
}

// Operations that take ints for their lengths: the converted text is at most 8191 bytes.
void TakeText(bool ok, char* text, int length, CallResult& r) {
    // On failure the result holds no text and a length of 0, whatever the operation wrote to its
    // outputs.
    r.success = ok;
    r.text = ok ? text : nullptr;
    r.textLength = ok ? static_cast<size_t>(length) : 0;
}

// Rows that take a converted text and alg (HashData, SignData) or a converted file name and alg
// (HashFile, SignFile); the operations of each kind share one signature.
using DataOperation = bool (*)(const unsigned char* data, int length, int alg, char** text, int* textLength);
using FileOperation = bool (*)(const char* fileName, int alg, char** text, int* textLength);

// Argument 0 is the data text and argument 1 the algorithm number, passed on as given.
template <DataOperation Operation>
void DoDataRow(const MethodContext&, const ScriptArg* args, uint32_t argCount, CallResult& r) {
    ArgBuffer data;
    PrepareConverted(data, args, argCount, 0);
    char* text = nullptr;
    int length = 0;
    const bool ok = Operation(reinterpret_cast<const unsigned char*>(data.text), static_cast<int>(data.Length()),
                              IntegerArg(args, argCount, 1), &text, &length);
    TakeText(ok, text, length, r);
}

// Argument 0 is the file name, converted like any text, so a name longer than the buffer is cut;
// argument 1 is the algorithm.
template <FileOperation Operation>
void DoFileRow(const MethodContext&, const ScriptArg* args, uint32_t argCount, CallResult& r) {
    ArgBuffer fileName;
    PrepareConverted(fileName, args, argCount, 0);
    char* text = nullptr;
    int length = 0;
    const bool ok = Operation(fileName.text, IntegerArg(args, argCount, 1), &text, &length);
    TakeText(ok, text, length, r);
}

// Argument 0 is the common name and argument 1 the data; both are converted.
void DoP7SignData(const MethodContext&, const ScriptArg* args, uint32_t argCount, CallResult& r) {
    ArgBuffer cn;
    ArgBuffer data;
    PrepareConverted(cn, args, argCount, 0);
    PrepareConverted(data, args, argCount, 1);
    char* text = nullptr;
    int length = 0;
    const bool ok = CoreP7SignData(cn.text, reinterpret_cast<const unsigned char*>(data.text),
                                   static_cast<int>(data.Length()), &text, &length);
    TakeText(ok, text, length, r);
}

void DoGetCert(const MethodContext&, const ScriptArg* args, uint32_t argCount, CallResult& r) {
    ArgBuffer issuer;
    ArgBuffer cn;
    PrepareConverted(issuer, args, argCount, 0);
    PrepareConverted(cn, args, argCount, 1);
    char* text = nullptr;
    int length = 0;
    const bool ok = CoreGetCert(issuer.text, cn.text, &text, &length);
    TakeText(ok, text, length, r);
}

// The operation returns its list in the system code page; ListResultToUtf8 hands it to the script
// as UTF-8.
void DoGetCertList(const MethodContext&, const ScriptArg* args, uint32_t argCount, CallResult& r) {
    ArgBuffer issuer;
    PrepareConverted(issuer, args, argCount, 0);
    char* text = nullptr;
    int length = 0;
    const bool ok = CoreGetCertList(issuer.text, &text, &length);
    TakeText(ok, text, length, r);
    ListResultToUtf8(r);
}

void DoGetCSPList(const MethodContext&, const ScriptArg*, uint32_t, CallResult& r) {
    char* text = nullptr;
    int length = 0;
    const bool ok = CoreGetCSPList(&text, &length);
    TakeText(ok, text, length, r);
    ListResultToUtf8(r);
}

// CSP, container and certificate are copied raw, in that order; the password comes fourth.
void DoImportP12Cert(const MethodContext&, const ScriptArg* args, uint32_t argCount, CallResult& r) {
    ArgBuffer csp, container, cert, passwd;
    PrepareRaw(csp, args, argCount, 0);
    PrepareRaw(container, args, argCount, 1);
    PrepareRaw(cert, args, argCount, 2);
    // The operation reads the password in the system code page, as every converted text is:
    // handed over raw, a password in Chinese (UTF-8 bytes) could never open its PKCS#12.
    PrepareConverted(passwd, args, argCount, 3);
    LONG result = 0;
    CoreImportP12Cert(csp.text, container.text, cert.text, passwd.text, &result);
    // The password copy on the stack is wiped after the call, whatever the operation returned.
    SecureZeroMemory(passwd.text, sizeof passwd.text);
    // The operation's result is passed on as the integer answer, unchanged.
    r.integer = result;
}

void DoUpdateCert(const MethodContext&, const ScriptArg* args, uint32_t argCount, CallResult& r) {
    ArgBuffer csp, container, cert;
    PrepareRaw(csp, args, argCount, 0);
    PrepareRaw(container, args, argCount, 1);
    PrepareRaw(cert, args, argCount, 2);
    LONG result = 0;
    CoreUpdateCert(csp.text, container.text, cert.text, &result);
    r.integer = result;
}

void DoDelCert(const MethodContext&, const ScriptArg* args, uint32_t argCount, CallResult& r) {
    ArgBuffer issuer, cn;
    PrepareConverted(issuer, args, argCount, 0);
    PrepareConverted(cn, args, argCount, 1);
    LONG result = 0;
    CoreDelCert(issuer.text, cn.text, &result);
    r.integer = result;
}

void DoDelContainer(const MethodContext&, const ScriptArg* args, uint32_t argCount, CallResult& r) {
    ArgBuffer csp, container;
    PrepareRaw(csp, args, argCount, 0);
    PrepareRaw(container, args, argCount, 1);
    LONG result = 0;
    CoreDelContainer(csp.text, container.text, &result);
    r.integer = result;
}

// Ten arguments: the nine texts in the order listed, then the key length at index 9 (0 when
// missing).
void DoCreatePKCS10(const MethodContext&, const ScriptArg* args, uint32_t argCount, CallResult& r) {
    // county, province, locality, org, ou, email, name, csp, container
    ArgBuffer texts[9];
    for (uint32_t i = 0; i < 9; ++i) {
        PrepareConverted(texts[i], args, argCount, i);
    }
    char* text = nullptr;
    int length = 0;
    const bool ok = CoreCreatePKCS10(texts[0].text, texts[1].text, texts[2].text, texts[3].text, texts[4].text,
                                     texts[5].text, texts[6].text, texts[7].text, texts[8].text,
                                     IntegerArg(args, argCount, 9), &text, &length);
    // The operation's length counts the terminating zero; the text result does not.
    TakeText(ok, text, ok && length > 0 ? length - 1 : 0, r);
}

// The reply is Base64, whose characters read the same in UTF-8 and ANSI, so it is copied raw.
template <bool (*Operation)(const char*, LONG*)>
void DoReplyRow(const MethodContext&, const ScriptArg* args, uint32_t argCount, CallResult& r) {
    ArgBuffer pkcs7;
    PrepareRaw(pkcs7, args, argCount, 0);
    LONG result = 0;
    Operation(pkcs7.text, &result);
    r.integer = result;
}

// Arguments are the callback name, the delay and the token library name. The answer is always 0,
// whether or not a monitor started.
void DoStartUKeyMonitoring(const MethodContext& context, const ScriptArg* args, uint32_t argCount, CallResult& r) {
    ArgBuffer callback;
    ArgBuffer dll;
    PrepareRaw(callback, args, argCount, 0);
    const int32_t delay = IntegerArg(args, argCount, 1);
    PrepareRaw(dll, args, argCount, 2);
    // Once a monitor thread exists, a later call changes neither the callback name nor anything
    // else.
    if (SharedState.MonitorThread == nullptr) {
        SharedState.CallbackFunctionName = callback.text;
        StartUKeyMonitor(context.window, delay, dll.text);
    }
    r.integer = 0;
}

// Resets the signing cache and the stored last error together; the answer is always 0.
void DoClear(const MethodContext&, const ScriptArg*, uint32_t, CallResult& r) {
    CoreClearSigningCache();
    SharedState.LastErrorString.clear();
    SharedState.LastErrorCode = 0;
    r.integer = 0;
}

// A row's position here is the index MethodName reports, so adding a row in the middle renumbers
// the rows after it.
const MethodRow MethodTable[] = {
    {"Base64Encode", DoBase64Encode},
    {"Base64Decode", DoBase64Decode},
    {"HashData", DoDataRow<CoreHashData>},
    {"HashFile", DoFileRow<CoreHashFile>},
    {"SignData", DoDataRow<CoreSignData>},
    {"SignFile", DoFileRow<CoreSignFile>},
    {"P7SignData", DoP7SignData},
    {"GetCert", DoGetCert},
    {"GetCertList", DoGetCertList},
    {"GetCSPList", DoGetCSPList},
    {"ImportP12Cert", DoImportP12Cert},
    {"UpdateCert", DoUpdateCert},
    {"DelCert", DoDelCert},
    {"DelContainer", DoDelContainer},
    {"CreatePKCS10", DoCreatePKCS10},
    {"AcceptPKCS7", DoReplyRow<CoreAcceptPKCS7>},
    {"InstallPKCS7", DoReplyRow<CoreInstallPKCS7>},
    {"StartUKeyMonitoring", DoStartUKeyMonitoring},
    {"Clear", DoClear},
};

}  // namespace

// A linear search with an exact, case-sensitive comparison; a null or unknown name gives null.
const MethodRow* FindMethod(const char* name) {
    if (name == nullptr) {
        return nullptr;
    }
    for (const MethodRow& row : MethodTable) {
        if (std::strcmp(name, row.name) == 0) {
            return &row;
        }
    }
    return nullptr;
}

size_t MethodCount() {
    return sizeof MethodTable / sizeof MethodTable[0];
}

// An index at or past MethodCount gives null, so callers can enumerate until null.
const char* MethodName(size_t i) {
    return i < MethodCount() ? MethodTable[i].name : nullptr;
}
