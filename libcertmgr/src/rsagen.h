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

// A new RSA key with exponent 65537 from nettle, made on a worker thread and taken into OpenSSL only
// when its pairwise and private-key checks pass. The calling thread waits, calling `keepGoing` at once
// and then every 25 ms; when it answers false the call throws Cancelled at once. nettle cannot be
// interrupted, so a worker stopped that way finishes its key on its own, drawing no more from OpenSSL,
// and throws it away; a call that returns a key or null leaves no thread behind. Null when nettle or
// the checks failed, so that the caller falls back to OpenSSL's generator. Never raced: a losing worker
// could not be stopped.
EvpPkeyPtr GenerateRsaKeyFast(OSSL_LIB_CTX* libctx, int bits, const std::function<bool()>& keepGoing);

}  // namespace certmgr
