// SPDX-License-Identifier: Apache-2.0
// The slowest signing files an attacker can craft within the 16 MiB limit, and how soon a load stops
// when asked: each file is built, then loaded through the C functions a few times, and the slowest
// load is reported. Not a test: the times depend on the machine.
//
//   build/bench/load_bench            # prints one line per file, then the stop latencies
//   build/bench/load_bench FILE [PASSWORD]   # times loading one file, for a profiler
#include "crafted.h"

#include <certmgr.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace certmgr_test;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kLimit = 16 * 1024 * 1024;
constexpr char kPassword[] = "Crafted-Pass-1";

std::string Scratch() {
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "load-bench-XXXXXX").string();
        return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string(".");
    }();
    return folder;
}

std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = Scratch() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::size_t DerSize(X509* cert) {
    return static_cast<std::size_t>(i2d_X509(cert, nullptr));
}

std::atomic<bool> g_stop{false};
std::atomic<long long> g_stoppedAt{0};

int32_t Sink(void*, int32_t event, int32_t, intptr_t*, intptr_t*) {
    return event == CERTMGR_EVENT_PROGRESS && g_stop.load() ? 1 : 0;
}

int32_t Load(void* handle, const std::string& path, const char* password) {
    const std::string empty;
    intptr_t params[] = {reinterpret_cast<intptr_t>(path.c_str()), reinterpret_cast<intptr_t>(password),
                         reinterpret_cast<intptr_t>(empty.c_str()), 0};
    intptr_t lengths[4] = {};
    return CertMgr_Do(handle, CERTMGR_LOAD_SIGNING_CERTIFICATE, 3, params, lengths);
}

double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The slowest of three loads, by the clock and by the calling thread's CPU time: on a shared machine
// the second tells what the load itself costs.
void Time(const char* what, const std::string& path, const char* password = kPassword) {
    void* handle = CertMgr_Create(nullptr, nullptr);
    double slowest = 0;
    double mostCpu = 0;
    int32_t result = 0;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        const double cpu = CpuSeconds();
        result = Load(handle, path, password);
        mostCpu = std::max(mostCpu, CpuSeconds() - cpu);
        slowest = std::max(slowest, std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::printf("%-58s %5.1f MiB %7.3f s (CPU %.3f s)  %s\n", what,
                static_cast<double>(std::filesystem::file_size(path)) / 1048576.0, slowest, mostCpu,
                result == 0 ? "loaded" : CertMgr_GetLastError(handle));
    std::fflush(stdout);
    CertMgr_Destroy(handle);
}

// `copies` of `filler` (0: up to the size limit), then `tail`, behind the signer.
std::string Filled(EVP_PKEY* key, X509* signer, X509* filler, const std::vector<X509*>& tail,
                   const Protection& protection, std::size_t copies = 0) {
    const std::size_t each = DerSize(filler) + 40;  // the bag around it
    std::vector<X509*> others(copies != 0 ? copies : kLimit / each - 40, filler);
    others.insert(others.end(), tail.begin(), tail.end());
    std::string der = NewPfx(key, signer, others, protection);
    while (der.size() > kLimit) {
        others.erase(others.begin(), others.begin() + static_cast<long>((der.size() - kLimit) / each + 1));
        der = NewPfx(key, signer, others, protection);
    }
    return der;
}

Protection Plain() {
    Protection plain;
    plain.certParts = 0;
    plain.keyShrouded = false;
    plain.macIterations = 0;
    return plain;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        Time(argv[1], argv[1], argc > 2 ? argv[2] : kPassword);
        return 0;
    }
    const Protection plain = Plain();
    {
        // The issuer search's worst case before: a long chain, no MAC, nothing encrypted.
        const Chain chain = NewChain(18);
        std::vector<X509*> above;
        for (std::size_t i = chain.certs.size() - 1; i-- > 0;) {
            above.push_back(chain.certs[i].get());
        }
        const EvpPkeyPtr otherKey = NewKey("EC");
        const X509Ptr other = NewCert("Unrelated CA", otherKey.get(), nullptr, otherKey.get());
        Time("16 MiB of certificates, then a chain one too long",
             Write("chain.pfx",
                   Filled(chain.keys.back().get(), chain.certs.back().get(), other.get(), above, plain)));
        // Every certificate under the issuer's name, so each step up would look at all of them.
        const EvpPkeyPtr impostorKey = NewKey("EC");
        const X509Ptr impostor = NewCert("Chain CA 16", impostorKey.get(), nullptr, impostorKey.get());
        Time("16 MiB of certificates under the issuer's name",
             Write("impostors.pfx",
                   Filled(chain.keys.back().get(), chain.certs.back().get(), impostor.get(), {}, plain)));
        // The most certificates a file may hold, all under the issuer's name, then the real issuers.
        Time("982 under the issuer's name, then a chain one too long",
             Write("impostors-chain.pfx", Filled(chain.keys.back().get(), chain.certs.back().get(),
                                                 impostor.get(), above, plain, 1000 - 1 - above.size())));
        Time("982 unrelated, then a chain one too long",
             Write("unrelated-chain.pfx", Filled(chain.keys.back().get(), chain.certs.back().get(),
                                                 other.get(), above, plain, 1000 - 1 - above.size())));
    }
    {
        // Every derivation at its cap, up to the whole file's budget.
        const Chain chain = NewChain(2);
        Protection costly;
        costly.macIterations = 100000;
        costly.certParts = 8;
        costly.certIterations = 100000;
        costly.keyIterations = 100000;
        const std::string path = Write(
            "budget.pfx", NewPfx(chain.keys[1].get(), chain.certs[1].get(), {chain.certs[0].get()}, costly));
        Time("MAC, 8 parts and key at 100,000 iterations (the budget)", path);
        Time("the same, wrong password", path, "wrong");

        // How soon a load stops: the sink starts saying stop at a moment during the load, and the
        // time from then to the call's return is the latency. The longest single derivation bounds it.
        double worst = 0;
        std::vector<double> latencies;
        for (int delayMs = 20; delayMs <= 400; delayMs += 20) {
            g_stop = false;
            void* handle = CertMgr_Create(Sink, nullptr);
            std::thread stopper([delayMs] {
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                g_stoppedAt = Clock::now().time_since_epoch().count();
                g_stop = true;
            });
            const int32_t result = Load(handle, path, kPassword);
            const auto returned = Clock::now().time_since_epoch().count();
            stopper.join();
            if (result == CERTMGR_CANCELLED) {
                const double latency = static_cast<double>(returned - g_stoppedAt.load()) / 1e6;
                latencies.push_back(latency);
                worst = std::max(worst, latency);
            }
            CertMgr_Destroy(handle);
        }
        std::sort(latencies.begin(), latencies.end());
        std::printf("stop during a load: %zu stops, median %.1f ms, worst %.1f ms\n", latencies.size(),
                    latencies.empty() ? 0.0 : latencies[latencies.size() / 2], worst);
    }
    if (std::getenv("LOAD_BENCH_KEEP") == nullptr) {
        std::filesystem::remove_all(Scratch());
    } else {
        std::printf("files kept in %s\n", Scratch().c_str());
    }
    return 0;
}
