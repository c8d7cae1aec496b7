// SPDX-License-Identifier: Apache-2.0
// Writes the fuzzer's seed files into the folder given: the kinds of signing file the tests build,
// small, under the password the harness loads with.
#include "crafted.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace certmgr_test;

namespace {

void Write(const std::string& folder, const std::string& name, const std::string& bytes) {
    std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
}

std::string SelfSigned(EVP_PKEY* key, const Protection& protection = {},
                       const std::string& constraints = "") {
    const X509Ptr cert = NewCert("Seed CA", key, nullptr, key, constraints);
    return NewPfx(key, cert.get(), {}, protection);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    Protection plain;
    plain.certParts = 0;
    plain.keyShrouded = false;
    plain.macIterations = 0;
    Protection cheap;  // few iterations, so that each run is quick
    cheap.certIterations = 1;
    cheap.keyIterations = 1;
    cheap.macIterations = 1;
    Protection scrypt = cheap;
    scrypt.keyScrypt = std::vector<std::uint64_t>{16, 1, 1};

    const Chain chain = NewChain(4);
    const std::vector<X509*> above{chain.certs[2].get(), chain.certs[1].get(), chain.certs[0].get()};
    Write(folder, "chain-plain.pfx", NewPfx(chain.keys[3].get(), chain.certs[3].get(), above, plain));
    Write(folder, "chain-encrypted.pfx", NewPfx(chain.keys[3].get(), chain.certs[3].get(), above, cheap));
    Write(folder, "rsa.pfx", SelfSigned(NewKey("RSA").get(), cheap));
    Write(folder, "ed25519.pfx", SelfSigned(NewKey("ED25519").get(), plain));
    Write(folder, "scrypt.pfx", SelfSigned(NewKey("EC").get(), scrypt));
    Write(folder, "explicit-curve.pfx", SelfSigned(NewKey("EC", "P-256", true).get(), plain));
    Write(folder, "damaged-mac.pfx", WithDamagedMac(SelfSigned(NewKey("EC").get(), cheap)));
    // Name constraints permitting DNS:example.com: SEQUENCE { [0] { SEQUENCE { [2] "example.com" } } }.
    const std::string constraints(
        "\x30\x11\xa0\x0f\x30\x0d\x82\x0b"
        "example.com",
        19);
    Write(folder, "name-constraints.pfx", SelfSigned(NewKey("EC").get(), plain, constraints));
    return 0;
}
