// The 21 methods of ISign. Each turns its COM arguments into the inputs of one operation (the
// same operations the plug-in calls), calls it and turns its output back into a COM value. A
// failed operation shows only in the result: every method answers S_OK, or E_OUTOFMEMORY when
// memory runs out for an argument or a result.
#include "sign.h"

#include <new>

#include "arguments.h"
#include "base64.h"
#include "certdelete.h"
#include "certs.h"
#include "csplist.h"
#include "cspsign.h"
#include "hash.h"
#include "keystore.h"
#include "module.h"
#include "p7sign.h"
#include "shared_state.h"
#include "ukey_monitor.h"
#include "worker.h"

namespace {

// Operations with a text result of the signing core's form (text and int length).
using DataOperation = bool (*)(const unsigned char* data, int length, int alg, char** text, int* textLength);
using FileOperation = bool (*)(const char* fileName, int alg, char** text, int* textLength);

HRESULT DataRow(DataOperation operation, const VARIANT& data, LONG alg, BSTR* result) {
    CArgBytes bytes;
    if (!bytes.FromData(data)) {
        return E_OUTOFMEMORY;
    }
    char* text = nullptr;
    int length = 0;
    const bool ok = operation(bytes.Bytes(), bytes.Length(), alg, &text, &length);
    return TextResult(ok, text, result);
}

HRESULT FileRow(FileOperation operation, BSTR fileName, LONG alg, BSTR* result) {
    CArgBytes name;
    if (!name.FromText(fileName)) {
        return E_OUTOFMEMORY;
    }
    char* text = nullptr;
    int length = 0;
    const bool ok = operation(name.Text(), alg, &text, &length);
    return TextResult(ok, text, result);
}

// Converts every BSTR of texts into the matching holder of args; false when memory ran out.
template <size_t N>
bool TextArguments(CArgBytes (&args)[N], const BSTR (&texts)[N]) {
    for (size_t i = 0; i < N; ++i) {
        if (!args[i].FromText(texts[i])) {
            return false;
        }
    }
    return true;
}

// Runs one enrollment operation on a worker thread of its own and waits for it to end. When
// the thread cannot be started, the outputs stay as the caller set them.
void RunEnrollTask(EnrollTask& task) {
    HANDLE worker = CreateThread(nullptr, 0, EnrollWorkerThread, &task, 0, nullptr);
    if (worker != nullptr) {
        WaitForSingleObject(worker, INFINITE);
        CloseHandle(worker);
    }
}

// A flag result is written by the operation; a compiled client may pass no pointer, and then
// the operation writes into a slot of the method's own.
struct CFlagSlot {
    explicit CFlagSlot(LONG* result) : target(result != nullptr ? result : &scratch) {}
    LONG scratch = 0;
    LONG* target;
};

intptr_t Field(const void* pointer) {
    return reinterpret_cast<intptr_t>(pointer);
}

// AcceptPKCS7 and InstallPKCS7: the reply text and the flag result on the worker.
HRESULT ReplyRow(EnrollOperation operation, BSTR pkcs7, LONG* result) {
    CArgBytes reply;
    if (!reply.FromText(pkcs7)) {
        return E_OUTOFMEMORY;
    }
    CFlagSlot flag(result);
    EnrollTask task;
    task.field[0] = operation;
    task.field[1] = Field(reply.Text());
    task.field[2] = Field(flag.target);
    RunEnrollTask(task);
    return S_OK;
}

}  // namespace

HRESULT CSign::Base64Encode(VARIANT data, BSTR* result) {
    return NoThrow([&] {
        CArgBytes bytes;
        if (!bytes.FromData(data)) {
            return E_OUTOFMEMORY;
        }
        char* text = nullptr;
        size_t length = 0;
        const bool ok = CoreBase64Encode(bytes.Bytes(), static_cast<size_t>(bytes.Length()), &text, &length);
        return TextResult(ok, text, result);
    });
}

HRESULT CSign::Base64Decode(BSTR data, VARIANT* result) {
    return NoThrow([&] {
        CArgBytes text;
        if (!text.FromText(data)) {
            return E_OUTOFMEMORY;
        }
        const size_t n = static_cast<size_t>(text.Length());
        // Base64 never decodes to more bytes than it has characters, so n bytes always hold it.
        char* buffer = new (std::nothrow) char[n + 1];
        if (buffer == nullptr) {
            return E_OUTOFMEMORY;
        }
        size_t count = 0;
        DecodeBase64(text.Text(), n, reinterpret_cast<unsigned char*>(buffer), n, &count);
        buffer[count < n ? count : n] = '\0';
        // The decoded bytes are read as an ANSI text: binary content ends at its first zero byte.
        bool made = false;
        BSTR converted = BstrFromAnsi(buffer, &made);
        delete[] buffer;
        if (!made) {
            return E_OUTOFMEMORY;
        }
        if (result == nullptr) {
            SysFreeString(converted);
            return S_OK;
        }
        VariantInit(result);
        V_VT(result) = VT_BSTR;
        V_BSTR(result) = converted;
        return S_OK;
    });
}

HRESULT CSign::HashData(VARIANT data, LONG alg, BSTR* result) {
    return NoThrow([&] { return DataRow(CoreHashData, data, alg, result); });
}

HRESULT CSign::HashFile(BSTR fileName, LONG alg, BSTR* result) {
    return NoThrow([&] { return FileRow(CoreHashFile, fileName, alg, result); });
}

HRESULT CSign::SignData(VARIANT data, LONG alg, BSTR* result) {
    return NoThrow([&] { return DataRow(CoreSignData, data, alg, result); });
}

HRESULT CSign::SignFile(BSTR fileName, LONG alg, BSTR* result) {
    return NoThrow([&] { return FileRow(CoreSignFile, fileName, alg, result); });
}

HRESULT CSign::P7SignData(BSTR cn, VARIANT data, BSTR* result) {
    return NoThrow([&] {
        CArgBytes name;
        CArgBytes bytes;
        if (!name.FromText(cn) || !bytes.FromData(data)) {
            return E_OUTOFMEMORY;
        }
        char* text = nullptr;
        int length = 0;
        const bool ok = CoreP7SignData(name.Text(), bytes.Bytes(), bytes.Length(), &text, &length);
        return TextResult(ok, text, result);
    });
}

HRESULT CSign::GetCert(BSTR issuer, BSTR cn, BSTR* result) {
    return NoThrow([&] {
        CArgBytes args[2];
        if (!TextArguments(args, {issuer, cn})) {
            return E_OUTOFMEMORY;
        }
        char* text = nullptr;
        int length = 0;
        const bool ok = CoreGetCert(args[0].Text(), args[1].Text(), &text, &length);
        return TextResult(ok, text, result);
    });
}

HRESULT CSign::GetCertList(BSTR issuer, BSTR* result) {
    return NoThrow([&] {
        CArgBytes name;
        if (!name.FromText(issuer)) {
            return E_OUTOFMEMORY;
        }
        char* text = nullptr;
        int length = 0;
        const bool ok = CoreGetCertList(name.Text(), &text, &length);
        return TextResult(ok, text, result);
    });
}

HRESULT CSign::GetCSPList(BSTR* result) {
    return NoThrow([&] {
        char* text = nullptr;
        int length = 0;
        const bool ok = CoreGetCSPList(&text, &length);
        return TextResult(ok, text, result);
    });
}

HRESULT CSign::ImportP12Cert(BSTR csp, BSTR container, BSTR cert, BSTR passwd, LONG* result) {
    return NoThrow([&] {
        CArgBytes args[4];
        if (!TextArguments(args, {csp, container, cert, passwd})) {
            return E_OUTOFMEMORY;
        }
        CFlagSlot flag(result);
        CoreImportP12Cert(args[0].Text(), args[1].Text(), args[2].Text(), args[3].Text(), flag.target);
        return S_OK;
    });
}

HRESULT CSign::UpdateCert(BSTR csp, BSTR container, BSTR cert, LONG* result) {
    return NoThrow([&] {
        CArgBytes args[3];
        if (!TextArguments(args, {csp, container, cert})) {
            return E_OUTOFMEMORY;
        }
        CFlagSlot flag(result);
        CoreUpdateCert(args[0].Text(), args[1].Text(), args[2].Text(), flag.target);
        return S_OK;
    });
}

HRESULT CSign::DelCert(BSTR issuer, BSTR cn, LONG* result) {
    return NoThrow([&] {
        CArgBytes args[2];
        if (!TextArguments(args, {issuer, cn})) {
            return E_OUTOFMEMORY;
        }
        CFlagSlot flag(result);
        EnrollTask task;
        task.field[0] = EnrollDeleteCertificate;
        task.field[1] = Field(args[0].Text());
        task.field[2] = Field(args[1].Text());
        task.field[3] = Field(flag.target);
        RunEnrollTask(task);
        return S_OK;
    });
}

HRESULT CSign::GetLastErrorCode(LONG* code) {
    if (code != nullptr) {
        *code = SharedState.LastErrorCode;
    }
    return S_OK;
}

HRESULT CSign::GetLastErrorString(BSTR* message) {
    return NoThrow([&] {
        bool made = false;
        BSTR text = BstrFromAnsi(SharedState.LastErrorString.c_str(), &made);
        return made ? StoreBstr(text, message) : E_OUTOFMEMORY;
    });
}

HRESULT CSign::DelContainer(BSTR csp, BSTR container, LONG* result) {
    return NoThrow([&] {
        CArgBytes args[2];
        if (!TextArguments(args, {csp, container})) {
            return E_OUTOFMEMORY;
        }
        CFlagSlot flag(result);
        CoreDelContainer(args[0].Text(), args[1].Text(), flag.target);
        return S_OK;
    });
}

HRESULT CSign::CreatePKCS10(BSTR county, BSTR province, BSTR locality, BSTR org, BSTR ou, BSTR email, BSTR name,
                            BSTR csp, BSTR container, LONG keylen, BSTR* result) {
    return NoThrow([&] {
        CArgBytes args[9];
        if (!TextArguments(args, {county, province, locality, org, ou, email, name, csp, container})) {
            return E_OUTOFMEMORY;
        }
        char* request = nullptr;
        int length = 0;  // counts the zero; not used
        EnrollTask task;
        task.field[0] = EnrollCreatePKCS10;
        for (int i = 0; i < 9; ++i) {
            task.field[1 + i] = Field(args[i].Text());
        }
        task.field[10] = keylen;
        task.field[11] = Field(&request);
        task.field[12] = Field(&length);
        RunEnrollTask(task);
        // Written in every case: no request gives a null string.
        BSTR text = nullptr;
        if (request != nullptr) {
            bool made = false;
            text = BstrFromAnsi(request, &made);
            delete[] request;
            if (!made) {
                return E_OUTOFMEMORY;
            }
        }
        return StoreBstr(text, result);
    });
}

HRESULT CSign::AcceptPKCS7(BSTR pkcs7, LONG* result) {
    return NoThrow([&] { return ReplyRow(EnrollAcceptPKCS7, pkcs7, result); });
}

HRESULT CSign::InstallPKCS7(BSTR pkcs7, LONG* result) {
    return NoThrow([&] { return ReplyRow(EnrollInstallPKCS7, pkcs7, result); });
}

HRESULT CSign::Clear() {
    return NoThrow([] {
        CoreClearSigningCache();
        SharedState.LastErrorString.clear();
        SharedState.LastErrorCode = 0;
        return S_OK;
    });
}

HRESULT CSign::StartUKeyMonitoring(VARIANT, LONG delay, BSTR dll) {
    return NoThrow([&] {
        // The first argument is not read: a page hears of key events through the CallBack event.
        CArgBytes library;
        if (!library.FromText(dll)) {
            return E_OUTOFMEMORY;
        }
        StartUKeyMonitor(ControlWindow(), delay, library.Text());
        return S_OK;
    });
}
