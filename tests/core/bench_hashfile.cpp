// bench_hashfile FILE [ROUNDS]: times CoreHashFile (8192-byte reads) on FILE for MD5 and
// SHA-1 against a loop that feeds the same provider with 1 MiB reads (the speed the platform's
// hash sets). Both run in every round, next to each other and in alternating order, so that a
// slow spell of this shared machine hits both; the figures are medians with their spread.
// Each round also times the parts, to tell where a difference comes from: the reads alone,
// the hash alone (from memory, in 8 KiB and 1 MiB calls), and 64 KiB reads into the hash.
//
// bench_hashfile --peak FILE: only CoreHashFile, MD5 then SHA-1, in a fresh process, and the
// peak working set before and after: run on two file sizes, it shows whether memory grows
// with the file.
//
// Prints figures only; no pass or fail.
#include "base64.h"
#include "hash.h"

#include <windows.h>
#include <wincrypt.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const kAlgName[2] = {"md5", "sha1"};

double Now()
{
    static LARGE_INTEGER frequency = [] { LARGE_INTEGER f; QueryPerformanceFrequency(&f); return f; }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// User plus kernel time of this process: a run that waited for the CPU shows wall time above
// it. (On the shared test machine the two stay close: its swings are the virtual CPU running
// slower for a while, which only side-by-side rounds cancel.)
double CpuSeconds()
{
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0;
    auto seconds = [](FILETIME t) {
        return (static_cast<double>(t.dwHighDateTime) * 4294967296.0 + t.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}

double MiB(SIZE_T bytes) { return bytes / 1048576.0; }

PROCESS_MEMORY_COUNTERS Memory()
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return counters;
}

struct Sample {
    double wall = -1;
    double cpu = -1;
};

// Runs one contender; it returns false when it failed.
template <typename Work>
Sample Measure(Work work)
{
    Sample sample;
    double cpu = CpuSeconds();
    double start = Now();
    if (work()) {
        sample.wall = Now() - start;
        sample.cpu = CpuSeconds() - cpu;
    }
    return sample;
}

// A hash object of alg in its own context, or none when alg < 0 (reading only).
struct Provider {
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    explicit Provider(int alg)
    {
        if (alg >= 0 && CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)
            && !CryptCreateHash(provider, alg == 0 ? CALG_MD5 : CALG_SHA1, 0, 0, &hash))
            hash = 0;
    }
    ~Provider()
    {
        if (hash)
            CryptDestroyHash(hash);
        if (provider)
            CryptReleaseContext(provider, 0);
    }
    // The digest in Base64, as CoreHashFile gives it; empty on failure.
    std::string Digest() const
    {
        BYTE digest[20];
        DWORD size = sizeof(digest);
        char text[64];
        size_t written = 0;
        if (!hash || !CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0)
            || !EncodeBase64(digest, size, text, sizeof(text), &written))
            return {};
        return std::string(text, written);
    }
};

// One buffer for every loop below, allocated once and outside the timed part.
std::vector<unsigned char>& Buffer()
{
    static std::vector<unsigned char> buffer(1 << 20, 0x5a);
    return buffer;
}

// The file through fread in chunks of `chunk` bytes; into the provider unless alg < 0.
// Gives the digest (or "-" when not hashing), empty on failure.
std::string ReadLoop(const char* path, int alg, size_t chunk)
{
    Provider provider(alg);
    FILE* file = fopen(path, "rb");
    if (!file || (alg >= 0 && !provider.hash)) {
        if (file)
            fclose(file);
        return {};
    }
    unsigned char* buffer = Buffer().data();
    size_t count;
    bool ok = true;
    while (ok && (count = fread(buffer, 1, chunk, file)) != 0) {
        if (alg >= 0)
            ok = CryptHashData(provider.hash, buffer, static_cast<DWORD>(count), 0) != FALSE;
    }
    fclose(file);
    if (!ok)
        return {};
    return alg < 0 ? "-" : provider.Digest();
}

// The provider alone: `bytes` bytes fed from memory in calls of `chunk` bytes. With 8 KiB the
// same 8 KiB stay in the first-level cache, as HashFile's chunk does right after its fread.
bool HashFromMemory(int alg, long long bytes, size_t chunk)
{
    Provider provider(alg);
    if (!provider.hash)
        return false;
    const unsigned char* buffer = Buffer().data();
    for (long long done = 0; done < bytes; done += chunk) {
        if (!CryptHashData(provider.hash, buffer, static_cast<DWORD>(chunk), 0))
            return false;
    }
    return !provider.Digest().empty();
}

std::string HashFile(const char* path, int alg)
{
    char* text = nullptr;
    int length = 0;
    if (!CoreHashFile(path, alg, &text, &length))
        return {};
    std::string digest(text, length);
    delete[] text;
    return digest;
}

// The times of one contender; key names it in the machine-readable lines.
struct Series {
    Series(const char* k, const char* label) : key(k), name(label) {}
    const char* key;
    const char* name;
    std::vector<Sample> samples;

    void Add(Sample s) { samples.push_back(s); }
    bool Failed() const
    {
        return samples.empty()
               || std::any_of(samples.begin(), samples.end(), [](const Sample& s) { return s.wall < 0; });
    }
    std::vector<double> Sorted(double Sample::*field) const
    {
        std::vector<double> v;
        for (const Sample& s : samples)
            v.push_back(s.*field);
        std::sort(v.begin(), v.end());
        return v;
    }
};

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Median, spread ((max - min) / median) and MiB/s of a series; a machine-readable line first.
void Report(const char* alg, const Series& series, double mib)
{
    if (series.Failed()) {
        printf("stat %s %s failed\n", alg, series.key);
        return;
    }
    std::vector<double> wall = series.Sorted(&Sample::wall);
    std::vector<double> cpu = series.Sorted(&Sample::cpu);
    double median = Median(wall);
    printf("stat %s %s wall_median %.3f wall_min %.3f wall_max %.3f cpu_median %.3f\n", alg,
           series.key, median, wall.front(), wall.back(), Median(cpu));
    printf("  %-4s %-26s %7.3f s  %7.1f MiB/s  (min %.3f, max %.3f, spread %4.1f%%; cpu %.3f s)\n",
           alg, series.name, median, mib / median, wall.front(), wall.back(),
           100 * (wall.back() - wall.front()) / median, Median(cpu));
}

// Ratio of two series run side by side: the median of the per-round ratios, which cancels a
// load that lasts a round, and their range; the same for CPU time.
void ReportRatio(const char* alg, const Series& top, const Series& bottom)
{
    if (top.Failed() || bottom.Failed())
        return;
    std::vector<double> wall, cpu;
    for (size_t i = 0; i < top.samples.size(); ++i) {
        wall.push_back(top.samples[i].wall / bottom.samples[i].wall);
        if (bottom.samples[i].cpu > 0)
            cpu.push_back(top.samples[i].cpu / bottom.samples[i].cpu);
    }
    std::sort(wall.begin(), wall.end());
    std::string label = std::string(top.name) + " / " + bottom.name;
    printf("ratio %s %s/%s wall_median %.3f wall_min %.3f wall_max %.3f cpu_median %.3f\n", alg,
           top.key, bottom.key, Median(wall), wall.front(), wall.back(), cpu.empty() ? 0.0 : Median(cpu));
    printf("  %-4s %s: %.3f per round (min %.3f, max %.3f); cpu time %.3f\n", alg, label.c_str(),
           Median(wall), wall.front(), wall.back(), cpu.empty() ? 0.0 : Median(cpu));
}

int PeakOnly(const char* path)
{
    PROCESS_MEMORY_COUNTERS before = Memory();
    std::string digests[2] = {HashFile(path, 0), HashFile(path, 1)};
    PROCESS_MEMORY_COUNTERS after = Memory();
    if (digests[0].empty() || digests[1].empty()) {
        fprintf(stderr, "HashFile failed on %s\n", path);
        return 1;
    }
    printf("peak %.1f %.1f %.1f\n", MiB(before.PeakWorkingSetSize), MiB(after.PeakWorkingSetSize),
           MiB(after.WorkingSetSize));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && strcmp(argv[1], "--peak") == 0)
        return PeakOnly(argv[2]);
    int rounds = argc == 3 ? atoi(argv[2]) : 7;
    if ((argc != 2 && argc != 3) || rounds < 1) {
        fprintf(stderr, "usage: bench_hashfile FILE [ROUNDS]\n       bench_hashfile --peak FILE\n");
        return 2;
    }
    const char* path = argv[1];
    FILE* probe = fopen(path, "rb");
    if (!probe) {
        fprintf(stderr, "cannot open %s\n", path);
        return 1;
    }
    _fseeki64(probe, 0, SEEK_END);
    long long bytes = _ftelli64(probe);
    fclose(probe);
    double mib = bytes / 1048576.0;

    // Untimed pass: loads the provider's DLL and brings the file into the page cache (the
    // script has read it already; this covers a cache that dropped it since).
    std::string digest[2] = {HashFile(path, 0), HashFile(path, 1)};
    for (int alg = 0; alg < 2; ++alg) {
        std::string loop = ReadLoop(path, alg, 1 << 20);
        if (digest[alg].empty() || digest[alg] != loop) {
            printf("%s: HashFile gave \"%s\", the 1 MiB loop \"%s\"\n", kAlgName[alg],
                   digest[alg].c_str(), loop.c_str());
            return 1;
        }
        printf("digest %s %s\n", kAlgName[alg], digest[alg].c_str());
    }

    Series hashFile[2] = {{"hashfile", "HashFile"}, {"hashfile", "HashFile"}};
    Series loop[2] = {{"loop1m", "1 MiB loop"}, {"loop1m", "1 MiB loop"}};
    Series loop64k[2] = {{"loop64k", "64 KiB loop"}, {"loop64k", "64 KiB loop"}};
    Series memory8k[2] = {{"hash8k", "hash only, 8 KiB calls"}, {"hash8k", "hash only, 8 KiB calls"}};
    Series memory1m[2] = {{"hash1m", "hash only, 1 MiB calls"}, {"hash1m", "hash only, 1 MiB calls"}};
    Series read8k = {"read8k", "fread only, 8 KiB"};
    Series read1m = {"read1m", "fread only, 1 MiB"};

    // Each contender checks its digest, so a failure shows as "failed" instead of a fast time.
    auto hashFileRun = [&](int alg) { return HashFile(path, alg) == digest[alg]; };
    auto loopRun = [&](int alg, size_t chunk) { return ReadLoop(path, alg, chunk) == digest[alg]; };
    auto readRun = [&](size_t chunk) { return !ReadLoop(path, -1, chunk).empty(); };
    auto memoryRun = [&](int alg, size_t chunk) { return HashFromMemory(alg, bytes, chunk); };
    for (int round = 0; round < rounds; ++round) {
        bool flip = round % 2 != 0;  // every other round the other order
        for (int alg = 0; alg < 2; ++alg) {
            auto first = [&] { hashFile[alg].Add(Measure([&] { return hashFileRun(alg); })); };
            auto second = [&] { loop[alg].Add(Measure([&] { return loopRun(alg, 1 << 20); })); };
            if (flip) { second(); first(); } else { first(); second(); }
        }
        for (int alg = 0; alg < 2; ++alg) {
            auto first = [&] { memory8k[alg].Add(Measure([&] { return memoryRun(alg, 8192); })); };
            auto second = [&] { memory1m[alg].Add(Measure([&] { return memoryRun(alg, 1 << 20); })); };
            if (flip) { second(); first(); } else { first(); second(); }
            loop64k[alg].Add(Measure([&] { return loopRun(alg, 65536); }));
        }
        auto first = [&] { read8k.Add(Measure([&] { return readRun(8192); })); };
        auto second = [&] { read1m.Add(Measure([&] { return readRun(1 << 20); })); };
        if (flip) { second(); first(); } else { first(); second(); }
        fprintf(stderr, "round %d of %d done\n", round + 1, rounds);
    }

    printf("file: %.1f MiB, %d rounds; wall-clock medians\n", mib, rounds);
    for (int alg = 0; alg < 2; ++alg) {
        const char* name = kAlgName[alg];
        Report(name, hashFile[alg], mib);
        Report(name, loop[alg], mib);
        ReportRatio(name, hashFile[alg], loop[alg]);
        Report(name, memory8k[alg], mib);
        Report(name, memory1m[alg], mib);
        ReportRatio(name, memory8k[alg], memory1m[alg]);
        Report(name, loop64k[alg], mib);
        ReportRatio(name, loop64k[alg], loop[alg]);
    }
    Report("read", read8k, mib);
    Report("read", read1m, mib);
    printf("peak working set %.1f MiB (includes the 1 MiB buffer of the loops; see --peak)\n",
           MiB(Memory().PeakWorkingSetSize));
    return 0;
}
