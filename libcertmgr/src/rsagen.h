// SPDX-License-Identifier: Apache-2.0
// RSA keys from nettle's generator, several times faster than OpenSSL 3's for 2048 bits and more, taken
// into OpenSSL only after its pairwise and private-key checks have passed.
#pragma once

#include "ossl.h"

#include <functional>

namespace certmgr {

// What the benchmark and messages call the generator below.
const char* RsaGeneratorName();

// Whether the generator below makes keys of this size for a run. Above it, the checks of a finished key
// take longer than a stop may wait, so OpenSSL's generator, which stops at once, makes those.
bool FastRsaServes(int bits);

// A new RSA key with exponent 65537 from nettle, made by `racers` worker threads at once, the first key
// kept, and taken into OpenSSL only when its pairwise and private-key checks pass. The calling thread
// waits, calling `keepGoing` at once and then every 25 ms; when it answers false the call throws
// Cancelled at once. nettle cannot be interrupted, so a worker still making a key when the call ends (a
// racer that lost, or any after a stop) finishes it on its own, drawing no more from OpenSSL, and throws
// it away; finished workers are joined. Null when nettle or the checks failed, so that the caller falls
// back to OpenSSL's generator.
EvpPkeyPtr GenerateRsaKeyFast(OSSL_LIB_CTX* libctx, int bits, unsigned racers,
                              const std::function<bool()>& keepGoing);

}  // namespace certmgr
