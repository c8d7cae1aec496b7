// SPDX-License-Identifier: Apache-2.0
#include "rsagen.h"

#include "errors.h"
#include "keygen.h"

#include <nettle/rsa.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace certmgr {

namespace {

// OpenSSL's checks of a nettle key cannot be interrupted: about 56 ms at 2048 bits, but 120 ms at 3072
// and 4096, longer than a stop may take. OpenSSL's own generator, which stops at once, makes those.
constexpr int kLargestFastKey = 2048;
constexpr auto kPollInterval = std::chrono::milliseconds(25);
constexpr unsigned long kExponent = 65537;

using ParamBldPtr = OsslPtr<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using ParamsPtr = OsslPtr<OSSL_PARAM, OSSL_PARAM_free>;

// A big number as unsigned big-endian bytes, wiped when dropped.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(const mpz_t value) : m_bytes((mpz_sizeinbase(value, 2) + 7) / 8) {
        std::size_t written = 0;
        mpz_export(m_bytes.data(), &written, 1, 1, 1, 0, value);
        m_bytes.resize(written);
    }
    SecretBytes(SecretBytes&&) noexcept = default;
    SecretBytes& operator=(SecretBytes&&) noexcept = default;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { OPENSSL_cleanse(m_bytes.data(), m_bytes.size()); }

    BignumPtr ToBignum() const {
        return BignumPtr(BN_bin2bn(m_bytes.data(), static_cast<int>(m_bytes.size()), nullptr));
    }

private:
    std::vector<unsigned char> m_bytes;
};

// n, e, d, p, q, d mod (p-1), d mod (q-1), q^-1 mod p: nettle's and OpenSSL's order of the parts.
using KeyParts = std::array<SecretBytes, 8>;

// What the waiting caller and its worker share. A worker that outlives the call holds it alive.
struct Job {
    explicit Job(OSSL_LIB_CTX* ctx) : libctx(ctx) {}

    OSSL_LIB_CTX* libctx;
    std::mutex mutex;
    std::condition_variable changed;
    bool abandoned = false;  // the caller has returned: OpenSSL is no longer ours to use
    unsigned running = 0;
    std::vector<bool> finished;  // by worker
    std::vector<KeyParts> keys;  // made, not yet taken by the caller
};

// The randomness of the worker: OpenSSL's private generator while the caller waits, then (for a worker
// left to finish a key nobody wants) a plain counter mix, so that nothing of OpenSSL is used after the
// call has returned, perhaps while the process exits.
struct WorkerRandom {
    std::shared_ptr<Job> job;
    std::uint64_t state = 0;
};

std::uint64_t SplitMix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

void Random(void* context, std::size_t length, std::uint8_t* out) {
    auto* random = static_cast<WorkerRandom*>(context);
    {
        // Held across the draw, so that the caller cannot return (and the process end) in between.
        std::lock_guard lock(random->job->mutex);
        if (!random->job->abandoned) {
            if (RAND_priv_bytes_ex(random->job->libctx, out, length, 0) == 1) {
                return;
            }
            ERR_clear_error();
            random->job->abandoned = true;  // no key made from anything less than OpenSSL's randomness
        }
    }
    for (std::size_t i = 0; i < length; ++i) {
        out[i] = static_cast<std::uint8_t>(SplitMix(random->state));
    }
}

// GMP frees without wiping; the parts of a private key are wiped before.
void WipeAndClear(mpz_t value) {
    const std::size_t limbs = mpz_size(value);
    if (limbs != 0) {
        std::memset(mpz_limbs_modify(value, static_cast<mp_size_t>(limbs)), 0, limbs * sizeof(mp_limb_t));
    }
    mpz_clear(value);
}

void Work(std::shared_ptr<Job> job, int bits, std::size_t worker) noexcept {
    WorkerRandom random{job, reinterpret_cast<std::uintptr_t>(&random)};
    rsa_public_key pub;
    rsa_private_key priv;
    rsa_public_key_init(&pub);
    rsa_private_key_init(&priv);
    mpz_set_ui(pub.e, kExponent);
    const bool made = rsa_generate_keypair(&pub, &priv, &random, Random, nullptr, nullptr,
                                           static_cast<unsigned>(bits), 0) == 1;
    {
        std::lock_guard lock(job->mutex);
        if (made && !job->abandoned) {
            try {
                job->keys.push_back(KeyParts{SecretBytes(pub.n), SecretBytes(pub.e), SecretBytes(priv.d),
                                             SecretBytes(priv.p), SecretBytes(priv.q), SecretBytes(priv.a),
                                             SecretBytes(priv.b), SecretBytes(priv.c)});
            } catch (...) {
                // out of memory: OpenSSL's generator makes the key instead
            }
        }
        --job->running;
        job->finished[worker] = true;
    }
    job->changed.notify_all();
    for (mpz_ptr part : {priv.d, priv.p, priv.q, priv.a, priv.b, priv.c}) {
        WipeAndClear(part);
    }
    mpz_clear(pub.n);
    mpz_clear(pub.e);
}

bool PushPart(OSSL_PARAM_BLD* build, const char* name, const SecretBytes& part,
              std::vector<BignumPtr>& keep) {
    BignumPtr number = part.ToBignum();
    if (!number || OSSL_PARAM_BLD_push_BN(build, name, number.get()) != 1) {
        return false;
    }
    keep.push_back(std::move(number));  // the builder refers to it until the parameters are made
    return true;
}

// The key in OpenSSL, or null when it does not load or does not pass OpenSSL's checks.
EvpPkeyPtr Import(OSSL_LIB_CTX* libctx, int bits, const KeyParts& parts) {
    static constexpr std::array<const char*, 8> kNames = {
        OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,
        OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
        OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
        OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1,
    };
    ParamBldPtr build(OSSL_PARAM_BLD_new());
    if (!build) {
        return nullptr;
    }
    std::vector<BignumPtr> keep;
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (!PushPart(build.get(), kNames[i], parts[i], keep)) {
            return nullptr;
        }
    }
    // The builder copies the numbers into memory that OSSL_PARAM_free wipes.
    const ParamsPtr params(OSSL_PARAM_BLD_to_param(build.get()));
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(libctx, "RSA", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_KEYPAIR, params.get()) != 1) {
        return nullptr;
    }
    EvpPkeyPtr key(raw);
    EvpPkeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(libctx, key.get(), nullptr));
    if (!check || EVP_PKEY_pairwise_check(check.get()) != 1 || EVP_PKEY_private_check(check.get()) != 1 ||
        EVP_PKEY_get_bits(key.get()) != bits) {
        return nullptr;
    }
    return key;
}

// Tells the workers that the call is over, whichever way it ends: a worker that has finished is joined;
// one still inside nettle (a racer that lost, or any after a stop) is left to finish and throw its key
// away, drawing nothing more from OpenSSL.
class Abandon {
public:
    explicit Abandon(Job& job) : m_job(job) {}
    Abandon(const Abandon&) = delete;
    Abandon& operator=(const Abandon&) = delete;
    ~Abandon() {
        std::vector<bool> finished;
        {
            std::lock_guard lock(m_job.mutex);
            m_job.abandoned = true;
            m_job.keys.clear();
            finished = m_job.finished;
        }
        for (std::size_t i = 0; i < m_workers.size(); ++i) {
            if (finished[i]) {
                m_workers[i].join();
            } else {
                m_workers[i].detach();
            }
        }
    }
    void Start(std::thread worker) { m_workers.push_back(std::move(worker)); }

private:
    Job& m_job;
    std::vector<std::thread> m_workers;
};

}  // namespace

const char* RsaGeneratorName() {
    return "nettle";
}

bool FastRsaServes(int bits) {
    return bits <= kLargestFastKey;
}

EvpPkeyPtr GenerateRsaKeyFast(OSSL_LIB_CTX* libctx, int bits, unsigned racers,
                              const std::function<bool()>& keepGoing) {
    if (!keepGoing()) {
        throw Cancelled();
    }
    const auto job = std::make_shared<Job>(libctx);
    job->finished.assign(std::max(racers, 1U), false);
    Abandon abandon(*job);
    for (std::size_t i = 0; i < job->finished.size(); ++i) {
        std::lock_guard lock(job->mutex);
        try {
            abandon.Start(std::thread(Work, job, bits, i));
            ++job->running;
        } catch (const std::system_error&) {
            job->finished[i] = true;  // fewer racers is still correct, only slower
        }
    }
    if (job->running == 0) {
        return nullptr;
    }
    std::unique_lock lock(job->mutex);
    while (true) {
        if (!job->keys.empty()) {
            const KeyParts parts = std::move(job->keys.back());
            job->keys.pop_back();
            lock.unlock();
            ERR_set_mark();
            EvpPkeyPtr key = Import(libctx, bits, parts);
            ERR_pop_to_mark();
            return key;
        }
        if (job->running == 0) {
            return nullptr;
        }
        job->changed.wait_for(lock, kPollInterval);
        if (job->keys.empty() && job->running != 0) {
            lock.unlock();
            const bool goOn = keepGoing();
            lock.lock();
            if (!goOn) {
                throw Cancelled();
            }
        }
    }
}

}  // namespace certmgr
