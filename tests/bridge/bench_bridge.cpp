// Benchmark, run by hand (prints figures; not a test):
//   tests/wine/run.sh BUILD/wine BUILD/tests/bridge/bench_bridge.exe
// The host's start to its hello, and round trips of Base64Encode("abc") over the pipe beside
// the same call made in-process through the test browser.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "host_process.h"
#include "nphost.h"

namespace {

// Returns seconds from the performance counter; only the difference between two readings means
// anything, and the frequency is fetched again on each call.
double Now() {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace

int main() {
    std::vector<double> starts;
    // Ten fresh hosts are each timed from launch until StartAsChrome has read the hello; closing
    // input and waiting lets each one end before the next starts.
    for (int i = 0; i < 10; ++i) {
        bridgetest::HostProcess host;
        const double t0 = Now();
        if (!host.StartAsChrome()) {
            std::fprintf(stderr, "the host did not start\n");
            return 1;
        }
        // Converted to milliseconds for the report.
        starts.push_back((Now() - t0) * 1000);
        host.CloseInput();
        host.Wait();
    }
    // With ten sorted values, index 5 is the upper of the two middle ones and stands as the
    // median; front and back give the fastest and slowest.
    std::sort(starts.begin(), starts.end());
    std::printf("host start to hello: median %.1f ms, fastest %.1f ms, slowest %.1f ms (10 starts)\n", starts[5],
                starts.front(), starts.back());

    bridgetest::HostProcess host;
    if (!host.StartAsChrome()) return 1;
    // Built once and sent every trip; the fixed id "b" is what Call matches each reply against.
    const std::string request = bridgetest::Request("b", "https://bank.example", "Base64Encode", "[\"abc\"]");
    // Each trip crosses the pipe twice, so this uses far fewer iterations than the 200000
    // in-process calls; the per-call figures printed stay comparable.
    const int trips = 5000;
    const double t0 = Now();
    for (int i = 0; i < trips; ++i) {
        json::Value reply;
        if (!host.Call(request, "b", &reply)) {
            std::fprintf(stderr, "round trip %d failed\n", i);
            return 1;
        }
    }
    // Covers the send, the host's work, the read and the JSON parse of each reply.
    const double pipeSeconds = Now() - t0;
    std::printf("Base64Encode(\"abc\") over the pipe: %d round trips in %.3f s = %.0f/s (%.1f us each)\n", trips,
                pipeSeconds, trips / pipeSeconds, pipeSeconds / trips * 1e6);

    nphost::Browser browser;
    // Loads the plugin DLL straight into the test browser; a failed load or initialisation ends
    // the benchmark with exit code 1.
    if (!browser.Load(nphost::FromUtf8(QUORVAN_PLUGIN_DLL)) || browser.Initialize() != NPERR_NO_ERROR) return 1;
    nphost::Instance* instance = browser.NewInstance();
    instance->SetWindow();
    const std::vector<nphost::Arg> args = {nphost::Arg::String("abc")};
    const int calls = 200000;
    const double t1 = Now();
    for (int i = 0; i < calls; ++i) {
        nphost::Invocation c = instance->Invoke("Base64Encode", args);
        // Each invocation is handed back with Release inside the loop, so its cost is part of the
        // timing.
        browser.Release(c);
    }
    const double inProcess = Now() - t1;
    std::printf("Base64Encode(\"abc\") in-process through the test browser: %d calls in %.3f s = %.0f/s (%.2f us each)\n",
                calls, inProcess, calls / inProcess, inProcess / calls * 1e6);
    return 0;
}
