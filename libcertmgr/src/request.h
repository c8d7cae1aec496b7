// SPDX-License-Identifier: Apache-2.0
// Certificate signing requests (PKCS #10): reading one that another machine made, to issue a
// certificate for its key, and making one for a new key of ours.
#pragma once

#include "ossl.h"

#include <string>

namespace certmgr {

// What a certificate is issued for from a request: its subject, its key and the alternative names it
// asks for (never null, possibly empty). Its other extensions are not kept.
struct ReceivedRequest {
    X509NamePtr subject;
    EvpPkeyPtr key;
    GeneralNamesPtr altNames;
};

// Reads a request in PEM or DER form and checks that its signature verifies with its own key, that the
// key is one a certificate can carry, and that its subject holds no hidden characters. `file` is the
// quoted path, for messages.
ReceivedRequest ReadRequest(OSSL_LIB_CTX* libctx, const std::string& bytes, const std::string& file);

// Refuses requested alternative names that clients could not check as they read: DNS names must be
// ASCII host names; IP addresses, e-mail addresses and URIs are taken; other kinds are refused by name,
// so that none is silently lost.
void CheckRequestedAltNames(const GENERAL_NAMES* names, const std::string& file);

// A request for `key` with the subject and, when there are any, the alternative names, signed by the key.
X509ReqPtr MakeRequest(OSSL_LIB_CTX* libctx, const X509_NAME* subject, const GENERAL_NAMES* altNames,
                       EVP_PKEY* key);

// "DNS:www.example.com, IP Address:192.0.2.1", or "" for none.
std::string AltNamesText(const GENERAL_NAMES* names);

}  // namespace certmgr
