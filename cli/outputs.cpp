// SPDX-License-Identifier: Apache-2.0
#include "cli/outputs.h"

#include <sys/stat.h>

#include <cstdio>
#include <vector>

// The options write straight into the caller's variables while CLI11 parses, so `r`, `pfx` and
// `legacyPfx` must outlive the parse. `pfx` and `legacyPfx` stay raw text and a flag here;
// ProtectionFrom turns them into one protection afterwards. Every option goes into the "Output"
// group, so help lists them together.
void DeclareOutputs(CLI::App& verb, CertRequest& r, std::string& pfx, bool& legacyPfx) {
    const std::string output = "Output";
    verb.add_option(
            "--pfx", pfx,
            "how the .pfx is protected: compatible (default;\n3DES, which every reader opens, older "
            "Windows,\nmacOS, iOS and Android included) or modern\n(AES-256, for readers that are all "
            "current)")
        ->type_name("KIND")
        ->group(output)
        ->check(CLI::Validator(
            [](std::string& value) -> std::string {
                // CLI11 takes an empty returned string as acceptance and any other string as the
                // error it shows. Only the two exact lowercase words pass, so "Modern" is refused.
                return value == "compatible" || value == "modern"
                           ? std::string()
                           : "--pfx takes compatible or modern, not '" + value + "'";
            },
            ""));
    // The flag leaves `pfx` as it is; ProtectionFrom lets it win over whatever `pfx` holds.
    verb.add_flag("--legacy-pfx", legacyPfx, "the same as --pfx compatible")->group(output);
    verb.add_option("--cert-out", r.certOut,
                    "also write the certificate alone to FILE: PEM, or\nDER when FILE ends in .der or .cer")
        ->type_name("FILE")
        ->group(output);
    verb.add_option("--chain-out", r.chainOut,
                    "also write the certificate and the CAs above it,\nbut not the root, as PEM to FILE: the "
                    "full chain\nthat nginx, Apache and HAProxy serve")
        ->type_name("FILE")
        ->group(output);
    verb.add_option("--key-out", r.keyOut,
                    "also write the private key (PKCS #8 PEM) to FILE,\nreadable by its owner only; "
                    "unencrypted, as web\nservers read it, unless --key-encrypt")
        ->type_name("FILE")
        ->group(output);
    verb.add_flag("--key-encrypt", r.keyEncrypt, "encrypt the --key-out file with the password\n(AES-256)")
        ->group(output);
    verb.add_option("--ca-out", r.caOut,
                    "also write the CA certificates that issued it as\nPEM to FILE, for trust stores; a "
                    "self-signed\ncertificate is its own CA")
        ->type_name("FILE")
        ->group(output);
}

// The result is Modern only for the exact text "modern" with the flag unset. An empty `pfx` (the
// option not given) gives Compatible, and so does "--pfx modern --legacy-pfx".
PfxProtection ProtectionFrom(const std::string& pfx, bool legacyPfx) {
    return pfx == "modern" && !legacyPfx ? PfxProtection::Modern : PfxProtection::Compatible;
}

std::string ConsentRefusal(const CertRequest& request) {
    std::string names;
    int count = 0;
    for (const std::string& file : OutputFiles(request)) {
        struct stat entry {};
        // lstat does not follow links, so a symbolic link counts as an existing file even when its
        // target is missing.
        if (::lstat(file.c_str(), &entry) == 0) {
            names += (names.empty() ? "'" : ", '") + file + "'";
            ++count;
        }
    }
    // The count chooses the verb. With a.pfx and a.key present the text is "'a.pfx', 'a.key'
    // exist; add --force to replace them".
    return count > 1 ? names + " exist; add --force to replace them"
                     : names + " exists; add --force to replace it";
}

void PrintWritten(const GenerationOutcome& outcome) {
    std::printf("%s\n", outcome.message.c_str());
    // With the .pfx alone, the message is enough; otherwise every file follows it, indented by two
    // spaces.
    if (outcome.files.size() > 1) {
        for (const std::string& file : outcome.files) {
            std::printf("  %s\n", file.c_str());
        }
    }
}
