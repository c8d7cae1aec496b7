// SPDX-License-Identifier: Apache-2.0
// The choices that common clients refuse, kept in one table: which clients, why in plain words, and
// what to change. The warnings before a certificate is made and the description of a file both judge
// by it, from a few facts of the certificate and of its .pfx.
#pragma once

#include "core/certrequest.h"

#include <cstdint>
#include <string>
#include <vector>

enum class PfxCipher { None, Aes, TripleDes, Other };

struct CertFacts {
    bool authority = false;          // may sign other certificates
    std::int64_t validityDays = 0;   // from its start to its end
    bool dnsAltName = false;         // a host name among its alternative names
    bool anyAltName = false;         // any alternative name
    bool serverAuth = true;          // its extended key usage names server authentication
    std::string keyType = "RSA";     // "RSA", "EC", "Ed25519"...
    int keyBits = 2048;
    std::string signatureHash = "SHA256";  // "SHA1", "MD5"...; empty where the key type fixes it
    bool selfSigned = true;
    bool outsideNameLimits = false;  // its names break the name limits of an authority above it
    bool fixedSerial = false;        // a serial number chosen by hand, not drawn at random
    PfxCipher pfx = PfxCipher::None;  // None: no .pfx is judged
    bool pfxWithChain = false;       // the .pfx carries the certificates above it too
    bool passwordNonAscii = false;   // the .pfx password holds characters outside ASCII
};

struct Verdict {
    std::string rule;     // a stable name, for tests and JSON
    std::string clients;  // who refuses
    std::string reason;   // why, in plain words
    std::string change;   // what to do instead

    // "<clients> will refuse it: <reason>. <change>"
    std::string Sentence() const;
};

// The verdicts of every rule that the facts break, in the table's order.
std::vector<Verdict> JudgeCertificate(const CertFacts& facts);

// The facts of the certificate a request is about to make, and of its .pfx. Its alternative names
// are those given, or else the common name when it has the form of a host name or an address, as the
// component takes it.
CertFacts FactsOfRequest(const CertRequest& request);

// The verdicts worth a question before a certificate is made: those of JudgeCertificate, except the
// ones about the .pfx protection, which the user picks by its readers.
std::vector<Verdict> JudgeRequest(const CertRequest& request);

// Whether a UTF-8 text holds a character outside ASCII.
bool HasNonAscii(const std::string& text);
