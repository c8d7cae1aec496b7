// SPDX-License-Identifier: Apache-2.0
// Builds and signs a version 3 certificate for a new key.
#pragma once

#include "identity.h"
#include "settings.h"
#include "subject.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace certmgr {

// A certificate for TLS servers and clients, or with the authority setting a certificate authority that
// can sign others; self-signed when `issuer` is null, otherwise signed by the issuer's key. Valid from
// five minutes before `now`, for clients whose clocks are a little behind, until `now` plus the days.
// The end entity's key usage follows its key (see EndEntityUsage) and the signature's digest the signing
// key (see SignatureDigest); a certificate authority carries the name limits of the settings.
X509Ptr BuildCertificate(OSSL_LIB_CTX* libctx, const X509_NAME* subject, const GENERAL_NAMES* altNames,
                         const ASN1_INTEGER* serial, std::time_t now, const Settings& settings, EVP_PKEY* key,
                         const Identity* issuer);
// The same with the alternative names of AltNamesFor.
X509Ptr BuildCertificate(OSSL_LIB_CTX* libctx, const Subject& subject, const ASN1_INTEGER* serial,
                         std::time_t now, const Settings& settings, EVP_PKEY* key, const Identity* issuer);

// The alternative names a certificate gets: those of the settings when they give some, otherwise the
// common name when it is a host name or an address, otherwise none (an empty list, never null).
GeneralNamesPtr AltNamesFor(const std::string& commonName, const Settings& settings);
GeneralNamesPtr ToGeneralNames(const std::vector<AltName>& names);

// The serial number asked for, or for 0 a random positive one of at most 127 bits from the context's
// generator: unique enough that no two certificates of one issuer share it.
Asn1IntegerPtr ChooseSerial(OSSL_LIB_CTX* libctx, std::uint32_t requested);

// The chain an issued certificate travels with: its issuer, then the issuer's own chain.
X509StackPtr ChainFrom(const Identity& issuer);

// An unsigned certificate with only the subject and the alternative names that BuildCertificate would
// give it: enough to check the names against a signer's constraints before a key is made for them.
X509Ptr NamesOnly(const Subject& subject, const Settings& settings);
X509Ptr NamesOnly(const X509_NAME* subject, const GENERAL_NAMES* altNames);

}  // namespace certmgr
