// CreatePKCS10 against the key generation it cannot avoid: for 1024- and 2048-bit keys on the
// software USB key, milliseconds per request through each back end (the stand-ins) beside the
// same CSP's bare CryptGenKey of that size, timed in alternating rounds; prints the medians and
// the median of the per-round ratios. Removes every key and pending request it made.
#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "enroll_support.h"
#include "pkcs10.h"
#include "store.h"

namespace {

double Now() {
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return 1000.0 * static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Milliseconds for one request through the back end, or a negative value when it failed.
double TimeRequest(bool (*backEnd)(const char*, const char*, const char*, const char*, const char*, const char*,
                                   const char*, const char*, const char*, int, char**, int*),
                   const std::string& container, int bits) {
    char* text = nullptr;
    int length = 0;
    const double start = Now();
    const bool ok = backEnd("CN", "", "", "Example", "", "", "Quorvan Enroll Bench", softtoken::kProviderName,
                            container.c_str(), bits, &text, &length);
    const double elapsed = Now() - start;
    if (ok) delete[] text;
    return ok ? elapsed : -1;
}

double TimeGenKey(const std::string& container, int bits) {
    const double start = Now();
    HCRYPTPROV provider = 0;
    HCRYPTKEY key = 0;
    const bool ok = CryptAcquireContextA(&provider, container.c_str(), softtoken::kProviderName, PROV_RSA_FULL,
                                         CRYPT_NEWKEYSET) &&
                    CryptGenKey(provider, AT_KEYEXCHANGE, static_cast<DWORD>(bits) << 16, &key);
    if (key) CryptDestroyKey(key);
    if (provider) CryptReleaseContext(provider, 0);
    const double elapsed = Now() - start;
    return ok ? elapsed : -1;
}

void Remove(const std::string& container) {
    HCRYPTPROV ignored = 0;
    CryptAcquireContextA(&ignored, container.c_str(), softtoken::kProviderName, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
}

}  // namespace

int main() {
    std::printf("%-6s %7s %15s %15s %15s %11s %11s\n", "bits", "rounds", "CertEnroll ms", "XEnroll ms",
                "CryptGenKey ms", "CE/GenKey", "XE/GenKey");
    for (const int bits : {1024, 2048}) {
        const int rounds = bits == 1024 ? 15 : 9;
        std::vector<double> certEnroll, xEnroll, genKey, ceRatio, xeRatio;
        for (int r = 0; r < rounds; ++r) {
            const std::string base = "quorvan-bench-" + std::to_string(bits) + "-" + std::to_string(r);
            // Alternate the order so that a slower spell of the machine hits every contender.
            double ce, xe, gk;
            if (r % 2) {
                gk = TimeGenKey(base + "-g", bits);
                ce = TimeRequest(CreatePKCS10WithCertEnroll, base + "-c", bits);
                xe = TimeRequest(CreatePKCS10WithXEnroll, base + "-x", bits);
            } else {
                ce = TimeRequest(CreatePKCS10WithCertEnroll, base + "-c", bits);
                xe = TimeRequest(CreatePKCS10WithXEnroll, base + "-x", bits);
                gk = TimeGenKey(base + "-g", bits);
            }
            for (const char* suffix : {"-c", "-x", "-g"}) Remove(base + suffix);
            enrolltest::CleanUp(L"Quorvan Enroll Bench", {});
            if (ce < 0 || xe < 0 || gk < 0) {
                std::fprintf(stderr, "a %d-bit round failed (is the token installed and pre-authorised?)\n", bits);
                return 1;
            }
            certEnroll.push_back(ce);
            xEnroll.push_back(xe);
            genKey.push_back(gk);
            ceRatio.push_back(ce / gk);
            xeRatio.push_back(xe / gk);
        }
        std::printf("%-6d %7d %15.1f %15.1f %15.1f %11.2f %11.2f\n", bits, rounds, Median(certEnroll),
                    Median(xEnroll), Median(genKey), Median(ceRatio), Median(xeRatio));
    }
    std::printf("(medians; the ratios are medians of the per-round ratios)\n");
    return 0;
}
