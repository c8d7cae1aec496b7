// SPDX-License-Identifier: Apache-2.0
// The kinds of key the component makes, in one table: what each is called in the settings and in
// messages, how it is made, which digest its signatures use and what an end entity's key may do.
#pragma once

#include "keygen.h"
#include "ossl.h"

#include <string>
#include <string_view>

namespace certmgr {

enum class KeyKind { Rsa, EcdsaP256, EcdsaP384 };

struct KeyType {
    KeyKind kind;
    std::string_view name;   // the value of the key-type setting
    std::string_view label;  // as messages name it
    const char* curve;       // the named curve of an ECDSA key; null for RSA
    const char* digest;      // the digest of the signatures this key makes
    // The key usage of an end entity: keyEncipherment is an RSA notion (the client encrypts the
    // premaster secret to the key); an ECDSA key only signs.
    const char* endEntityUsage;
};

const KeyType& KeyTypeOf(KeyKind kind);

// The row a setting value names; throws a Failure listing the names when none does.
const KeyType& KeyTypeNamed(std::string_view name, std::string_view settingName);

// A new key of the type: RSA of `rsaBits` bits (see GenerateRsaKey), or ECDSA on the type's named
// curve. An ECDSA key takes no noticeable time; it still raises one progress event first, so a stop
// asked for at once is honoured for every type.
EvpPkeyPtr GenerateKey(OSSL_LIB_CTX* libctx, const KeyType& type, int rsaBits, const KeygenProgress* progress);

// The digest of signatures made with `key`: the table's for our own types, SHA-256 for any other RSA
// key, the digest that matches the order of another named curve (SHA-512 for P-521), and null for keys
// that sign with a digest of their own (Ed25519, Ed448).
const char* SignatureDigest(EVP_PKEY* key);

// The key usage of an end entity certificate for `key`, as an extension value.
const char* EndEntityUsage(EVP_PKEY* key);

// Refuses a public key from outside (a signing request's) that our certificates cannot carry: key
// types other than RSA, ECDSA on a named curve, Ed25519 and Ed448. `whose` starts the sentence.
void CheckForeignKey(EVP_PKEY* key, const std::string& whose);

}  // namespace certmgr
