// GetCertList cost against the size of "MY": 10, 100 and 1000 certificates (self-signed, one
// key, common names of 24 characters), milliseconds per CoreGetCertList call, with and without
// an issuer filter, next to the platform's own cost of the same walk: opening "MY",
// enumerating the certificates the list visits and making each subject string, which
// CoreGetCertList cannot avoid (a full list stops visiting at the first name that does not
// fit, about 330 names of 24 characters). The two
// are timed in alternating rounds and compared by the median of the per-round ratios (the
// speed of these machines swings within seconds). Prints figures; removes every certificate
// it added.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "certs.h"
#include "fixture.h"

namespace {

constexpr size_t kNameWidth = 24;

double Milliseconds(const LARGE_INTEGER& start, const LARGE_INTEGER& end) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

template <typename Call>
double MillisecondsPerCall(int calls, Call call) {
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    for (int i = 0; i < calls; ++i) call();
    QueryPerformanceCounter(&end);
    return Milliseconds(start, end) / calls;
}

// Returns the number of certificates the list visited: its names, and the one that did not
// fit when it is full.
size_t ListCall(const char* issuer, int* length) {
    char* text = nullptr;
    if (!CoreGetCertList(issuer, &text, length)) return 0;
    size_t names = *length > 0 ? 1 : 0;
    for (const char* p = text; (p = std::strstr(p, "||")) != nullptr; p += 2) ++names;
    delete[] text;
    const bool full = static_cast<size_t>(*length) + 2 + kNameWidth > 8191;
    return full ? names + 1 : names;
}

// What the platform must do for a list of "MY" that visits `visits` certificates: open it,
// enumerate them, make each subject string (size, then the text), close it.
void PlatformWalk(size_t visits) {
    HCERTSTORE store = OpenMyStore();
    if (store == nullptr) return;
    PCCERT_CONTEXT cert = nullptr;
    for (size_t i = 0; i < visits && (cert = CertEnumCertificatesInStore(store, cert)) != nullptr; ++i) {
        const DWORD encoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
        const DWORD size = CertNameToStrA(encoding, &cert->pCertInfo->Subject, CERT_X500_NAME_STR, nullptr, 0);
        std::vector<char> subject(size + 1);
        CertNameToStrA(encoding, &cert->pCertInfo->Subject, CERT_X500_NAME_STR, subject.data(), size);
    }
    if (cert != nullptr) CertFreeCertificateContext(cert);
    CloseMyStore(store);
}

}  // namespace

int main() {
    if (!certtest::StoreCommonNames().empty()) {
        std::fprintf(stderr, "MY is not empty; the figures would not be about 10, 100, 1000 certificates\n");
        return 1;
    }
    certtest::StoreFixture store;
    size_t have = 0;
    for (size_t target : {10u, 100u, 1000u}) {
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        if (!store.AddGenerated(target - have, "Bench Holder " + std::to_string(target) + "-", kNameWidth)) {
            std::fprintf(stderr, "cannot fill MY: %s\n", store.lastError.c_str());
            return 1;
        }
        QueryPerformanceCounter(&end);
        have = target;
        const int calls = target >= 1000 ? 2 : target >= 100 ? 10 : 50;
        const int rounds = 9;
        int allLength = 0, filteredLength = 0;
        double list = 0, platform = 0;
        std::vector<double> ratios;
        const size_t visits = ListCall("", &allLength);  // first call: whatever is set up once
        for (int r = 0; r < rounds; ++r) {
            const double a = MillisecondsPerCall(calls, [&] { ListCall("", &allLength); });
            const double b = MillisecondsPerCall(calls, [&] { PlatformWalk(visits); });
            list += a / rounds;
            platform += b / rounds;
            ratios.push_back(a / b);
        }
        std::sort(ratios.begin(), ratios.end());
        const double filtered = MillisecondsPerCall(calls, [&] { ListCall("Bench Holder 10-", &filteredLength); });
        std::printf("certificates %4zu: GetCertList %8.2f ms/call (%d characters, %zu visited); platform's open, "
                    "enumerate and subjects %8.2f ms/call; ratio %.2f (median of %d rounds, %.2f-%.2f); with issuer "
                    "filter %8.2f ms/call; adding them took %.0f ms\n",
                    target, list, allLength, visits, platform, ratios[ratios.size() / 2], rounds, ratios.front(),
                    ratios.back(), filtered, Milliseconds(start, end));
    }
    store.RemoveAll();
    return certtest::StoreCommonNames().empty() ? 0 : 1;
}
