// SPDX-License-Identifier: Apache-2.0
// RSA key generation side by side, one key at a time on one thread, for 2048, 3072 and 4096 bits:
// OpenSSL 3's own generator, GnuTLS's gnutls_privkey_generate2 (with its own random generator, and
// seeded from OpenSSL's, which makes it take its provable-prime path), nettle's rsa_generate_keypair
// fed by OpenSSL's random generator, and the component's generator without racing (the chosen library,
// the import into OpenSSL and OpenSSL's checks included). Then how soon a stop ends a call, per size.
//
// The generators take turns key by key, so that a change in the machine's load hits all of them
// alike. Each key's time is measured as the CPU time of the process (the component's generator works on
// a thread of its own) as well as on the wall clock: on a shared machine the CPU time is the steadier
// figure, and keys per second and core follow from it. "first of 2" is the median of the faster key of
// each pair of that generator's keys: what racing two of them would wait for on an idle machine.
// OMBREL_BENCH_SCALE (default 1) scales the number of keys; OMBREL_BENCH_BITS picks one size.
#include "context.h"
#include "keygen.h"
#include "ossl.h"
#include "rsagen.h"

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>
#include <nettle/rsa.h>
#include <openssl/rand.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace certmgr;

double CpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

void OpenSslRandom(void* /*context*/, size_t length, uint8_t* out) {
    if (RAND_bytes(out, static_cast<int>(length)) != 1) {
        std::abort();
    }
}

bool OpenSsl(int bits) {
    EvpPkeyPtr key(
        EVP_PKEY_Q_keygen(CryptoContext::Shared().Get(), nullptr, "RSA", static_cast<size_t>(bits)));
    return key != nullptr;
}

bool GnuTls(int bits, bool seeded) {
    gnutls_privkey_t key = nullptr;
    if (gnutls_privkey_init(&key) != 0) {
        return false;
    }
    // The seed of a provable key is twice the key's security strength.
    unsigned char seed[64] = {};
    const unsigned seedLength = bits <= 2048 ? 28 : bits <= 3072 ? 32 : 48;
    gnutls_keygen_data_st data{GNUTLS_KEYGEN_SEED, seed, seedLength};
    int result = 0;
    if (seeded) {
        result = RAND_bytes(seed, sizeof seed) == 1
                     ? gnutls_privkey_generate2(key, GNUTLS_PK_RSA, static_cast<unsigned>(bits),
                                                GNUTLS_PRIVKEY_FLAG_PROVABLE, &data, 1)
                     : -1;
    } else {
        result = gnutls_privkey_generate2(key, GNUTLS_PK_RSA, static_cast<unsigned>(bits), 0, nullptr, 0);
    }
    gnutls_privkey_deinit(key);
    return result == 0;
}

bool Nettle(int bits) {
    rsa_public_key pub;
    rsa_private_key priv;
    rsa_public_key_init(&pub);
    rsa_private_key_init(&priv);
    mpz_set_ui(pub.e, 65537);
    const bool made = rsa_generate_keypair(&pub, &priv, nullptr, OpenSslRandom, nullptr, nullptr,
                                           static_cast<unsigned>(bits), 0) == 1;
    rsa_public_key_clear(&pub);
    rsa_private_key_clear(&priv);
    return made;
}

bool Component(int bits) {
    EvpPkeyPtr key = GenerateRsaKey(CryptoContext::Shared().Get(), bits, 1);
    return key != nullptr;
}

// Asks to stop at the second progress event, which comes from inside the search, and notes when.
struct StopAtSecond {
    int events = 0;
    std::chrono::steady_clock::time_point asked;
};

int32_t StopSink(void* context, int32_t /*event*/, int32_t /*count*/, intptr_t* /*params*/,
                 intptr_t* /*lengths*/) {
    auto* stop = static_cast<StopAtSecond*>(context);
    if (++stop->events < 2) {
        return 0;
    }
    stop->asked = std::chrono::steady_clock::now();
    return 1;
}

// Milliseconds from the answer that says stop to the return of the call; negative when the key came
// before the second event.
double StopDelay(int bits) {
    StopAtSecond stop;
    const KeygenProgress progress{StopSink, &stop, 1};
    try {
        EvpPkeyPtr key = GenerateRsaKey(CryptoContext::Shared().Get(), bits, 1, &progress);
        return -1;
    } catch (const Cancelled&) {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stop.asked)
            .count();
    }
}

struct Contender {
    const char* name;
    std::function<bool(int)> make;
    std::vector<double> cpu;
    std::vector<double> wall;
    int failures = 0;
};

}  // namespace

int main() {
    const char* scaleText = std::getenv("OMBREL_BENCH_SCALE");
    const double scale = scaleText != nullptr ? std::atof(scaleText) : 1.0;
    const char* onlyBits = std::getenv("OMBREL_BENCH_BITS");
    if (!CryptoContext::Shared().Ready() || gnutls_global_init() != 0) {
        std::fprintf(stderr, "rsagen_bench: the libraries did not start\n");
        return 1;
    }
    std::printf("Single-thread RSA key generation; CPU time of the process per key, wall time beside it.\n");
    std::printf("Chosen generator: %s\n\n", RsaGeneratorName());
    std::printf("%-6s %-22s %5s %9s %9s %9s %11s %10s %9s\n", "bits", "generator", "keys", "cpu med",
                "cpu p90", "cpu mean", "keys/s/core", "first of 2", "wall med");
    for (const auto& [bits, keys] : std::vector<std::pair<int, int>>{{2048, 60}, {3072, 24}, {4096, 10}}) {
        if (onlyBits != nullptr && std::atoi(onlyBits) != bits) {
            continue;
        }
        std::vector<Contender> contenders;
        contenders.push_back({"openssl", OpenSsl, {}, {}});
        contenders.push_back({"gnutls", [](int b) { return GnuTls(b, false); }, {}, {}});
        // The seeded provable path is many times slower again above 2048 bits; one size shows it.
        if (bits == 2048) {
            contenders.push_back({"gnutls seeded", [](int b) { return GnuTls(b, true); }, {}, {}});
        }
        contenders.push_back({"nettle", Nettle, {}, {}});
        contenders.push_back({"component", Component, {}, {}});
        const int rounds = std::max(3, static_cast<int>(std::lround(keys * scale)));
        for (int round = 0; round < rounds; ++round) {
            for (std::size_t i = 0; i < contenders.size(); ++i) {
                // Rotate who goes first, so that no generator always follows the same one.
                Contender& c = contenders[(i + static_cast<std::size_t>(round)) % contenders.size()];
                const double cpu0 = CpuMs();
                const auto wall0 = std::chrono::steady_clock::now();
                const bool made = c.make(bits);
                c.cpu.push_back(CpuMs() - cpu0);
                c.wall.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0)
                        .count());
                c.failures += made ? 0 : 1;
            }
        }
        for (const Contender& c : contenders) {
            double sum = 0;
            for (double v : c.cpu) {
                sum += v;
            }
            const double mean = sum / static_cast<double>(c.cpu.size());
            std::vector<double> firstOfTwo;
            for (std::size_t i = 0; i < c.cpu.size(); ++i) {
                for (std::size_t j = i + 1; j < c.cpu.size(); ++j) {
                    firstOfTwo.push_back(std::min(c.cpu[i], c.cpu[j]));
                }
            }
            std::printf("%-6d %-22s %5zu %9.1f %9.1f %9.1f %11.2f %10.1f %9.1f%s\n", bits, c.name,
                        c.cpu.size(), Percentile(c.cpu, 0.5), Percentile(c.cpu, 0.9), mean, 1000.0 / mean,
                        Percentile(firstOfTwo, 0.5), Percentile(c.wall, 0.5),
                        c.failures != 0 ? "  (failures)" : "");
        }
        std::printf("\n");
    }
    std::printf(
        "Stop: milliseconds from the answer that says stop (the second progress event) to the return\n");
    for (const int bits : {2048, 3072, 4096, 8192}) {
        std::vector<double> delays;
        for (int i = 0; i < 10; ++i) {
            if (const double delay = StopDelay(bits); delay >= 0) {
                delays.push_back(delay);
            }
        }
        std::printf("%-6d stopped %2zu of 10, median %.2f ms, largest %.2f ms\n", bits, delays.size(),
                    Percentile(delays, 0.5), Percentile(delays, 1.0));
    }
    gnutls_global_deinit();
    return 0;
}
