// SPDX-License-Identifier: Apache-2.0
// RSA keys from nettle's generator, several times faster than OpenSSL 3's for 2048 bits and more, taken
// into OpenSSL only after its pairwise and private-key checks have passed.
#pragma once

#include "ossl.h"

#include <functional>

namespace certmgr {

// What the benchmark and messages call the generator below.
const char* RsaGeneratorName();

// Whether the generator below makes keys of this size. Above it, one key takes seconds of CPU time
// that a stop could not take back, so OpenSSL's generator, which stops at once, makes those.
bool FastRsaServes(int bits);

// A new RSA key with exponent 65537 from nettle, in `racers` worker threads at once; the first key
// that passes OpenSSL's checks is kept. The calling thread waits, calling `keepGoing` at once and then
// every 25 ms; when it answers false the call throws Cancelled at once. Workers that
// lose or are stopped cannot be interrupted inside nettle: they finish their key on their own, drawing
// no more from OpenSSL, and throw it away. Returns null when no key came or none passed the checks,
// so that the caller falls back to OpenSSL's generator.
EvpPkeyPtr GenerateRsaKeyFast(OSSL_LIB_CTX* libctx, int bits, unsigned racers,
                              const std::function<bool()>& keepGoing);

}  // namespace certmgr
