// SPDX-License-Identifier: Apache-2.0
// The instance's signing requests, its PEM files and its checks of name limits.
#include "certificate.h"
#include "errors.h"
#include "instance.h"
#include "keytypes.h"
#include "nameconstraints.h"
#include "request.h"
#include "signer.h"
#include "subject.h"

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <array>
#include <ctime>
#include <string_view>

namespace certmgr {

namespace {

using BioPtr = OsslPtr<BIO, BIO_free_all>;

// Far above any request; bounds the work before it begins.
constexpr std::size_t kLargestRequestFile = 256 * 1024;

// The PEM text that `write` puts into a memory BIO; `secret` keeps it in memory that is wiped when freed.
template <typename Write>
void WritePem(const std::string& path, const WriteRules& rules, bool secret, Write write) {
    // A secure-heap BIO is used only for a private key, so that its PEM text is wiped when the BIO
    // is freed; a BIO that could not be made and a writer that reports failure both end in the
    // same error.
    BioPtr bio(BIO_new(secret ? BIO_s_secmem() : BIO_s_mem()));
    if (!bio || !write(bio.get())) {
        FailOssl("The PEM text could not be made");
    }
    // The view built from data points into the BIO's own memory, which lives until WritePem
    // returns, so the file is written before that memory is freed; a size of zero or less gives an
    // empty view.
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    WriteFileAtomically(path, std::string_view(data, size > 0 ? static_cast<std::size_t>(size) : 0), rules);
}

// The common name of a subject, or the whole subject, as the friendly name of a certificate.
std::string FriendlyNameOf(const X509_NAME* subject) {
    // The search starts at -1, so the first common name of the subject is taken when there are
    // several.
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index >= 0) {
        unsigned char* utf8 = nullptr;
        const int size = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
        // A negative size means the conversion failed; the name then falls back to the whole
        // subject text below.
        if (size >= 0) {
            std::string name(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(size));
            OPENSSL_free(utf8);
            return name;
        }
    }
    return NameText(subject);
}

std::string CommonNameOf(const X509_NAME* subject) {
    // Unlike FriendlyNameOf, a subject with no common name gives "" here rather than the whole
    // subject text, so AltNamesFor is not handed a distinguished name as if it were a host name.
    return X509_NAME_get_index_by_NID(subject, NID_commonName, -1) >= 0 ? FriendlyNameOf(subject) : "";
}

}  // namespace

void Instance::CheckNameLimits(bool issued) const {
    // With no limits set, nothing is checked, whether or not the certificate is an authority.
    if (m_settings.permittedNames.empty() && m_settings.excludedNames.empty()) {
        return;
    }
    if (!m_settings.authority) {
        Fail(std::string("Name limits (") + CERTMGR_SETTING_PERMITTED_NAMES + ", " + CERTMGR_SETTING_EXCLUDED_NAMES +
             ") belong to a certificate authority; make one (" + CERTMGR_SETTING_AUTHORITY +
             "=1) or leave them empty.");
    }
    // Only an issued certificate has a signer to compare with, and *m_signer relies on the caller
    // having loaded one, as SignRequest checks; only the permitted names are compared.
    if (issued) {
        CheckLimitsWithin(m_settings.permittedNames, *m_signer);
    }
}

void Instance::SignRequest(const char* path, std::uint32_t serial) {
    // Forgetting first means that any Fail below leaves neither a certificate nor a request that a
    // later export could write.
    ForgetMade();
    const CryptoContext& crypto = Crypto();
    if (!m_signer) {
        Fail("No signing certificate is loaded: load one before signing a request.");
    }
    const std::string file = Quoted(path);
    const std::string bytes = ReadWholeFile(path, "signing request file", kLargestRequestFile);
    const ReceivedRequest request = ReadRequest(crypto.Get(), bytes, file);
    // The names asked for unless the settings give others; the common name, as for a certificate made
    // here, when neither does.
    GeneralNamesPtr altNames;
    // Settings that name alternative names win over the request; a request that asks for none gets
    // the names derived from its common name, as CreateRequest does.
    if (m_settings.altNames || sk_GENERAL_NAME_num(request.altNames.get()) == 0) {
        altNames = AltNamesFor(CommonNameOf(request.subject.get()), m_settings);
    } else {
        CheckRequestedAltNames(request.altNames.get(), file);
        // The requested names are copied deeply, so altNames owns its own list apart from the
        // request's and is freed on its own.
        altNames.reset(static_cast<GENERAL_NAMES*>(ASN1_item_dup(ASN1_ITEM_rptr(GENERAL_NAMES), request.altNames.get())));
        if (!altNames) {
            FailOssl("The alternative names could not be kept");
        }
    }
    // One reading of the clock serves both the checks and the built certificate, so the validity
    // checked is the validity issued.
    const std::time_t now = std::time(nullptr);
    CheckEndsInTime(now, m_settings.validityDays);
    const Asn1IntegerPtr serialNumber = ChooseSerial(crypto.Get(), serial);
    CheckCanIssue(*m_signer, serialNumber.get(), now, m_settings.validityDays);
    if (m_settings.authority) {
        PathLengthBelow(*m_signer);
    }
    // The subject and alternative names are first checked against the signer's limits, then
    // CheckNameLimits checks the limits this certificate itself would carry.
    CheckNamesAllowed(NamesOnly(request.subject.get(), altNames.get()).get(), *m_signer);
    CheckNameLimits(true);

    if (m_sink != nullptr) {
        // Three texts are sent: the subject, the names the request asked for, and the names that
        // will be issued; texts outlives the sink call, so its c_str pointers stay valid, and the
        // entries past the third stay zero.
        const std::string texts[] = {NameText(request.subject.get()), AltNamesText(request.altNames.get()),
                                     AltNamesText(altNames.get())};
        std::array<intptr_t, kEventArrayEntries> params{};
        std::array<intptr_t, kEventArrayEntries> lengths{};
        for (std::size_t i = 0; i < std::size(texts); ++i) {
            params[i] = reinterpret_cast<intptr_t>(texts[i].c_str());
            lengths[i] = static_cast<intptr_t>(texts[i].size());
        }
        // An answer other than 0 stops the signing before any certificate is built, and m_current
        // stays empty.
        if (m_sink(m_context, CERTMGR_EVENT_REQUEST, static_cast<std::int32_t>(std::size(texts)), params.data(),
                   lengths.data()) != 0) {
            throw Cancelled();
        }
    }
    // A weak key only raises a warning: a 1024-bit RSA request gets "has 1024 bits" and is still
    // signed.
    if (EVP_PKEY_is_a(request.key.get(), "RSA") && EVP_PKEY_get_bits(request.key.get()) < 2048) {
        Warn("the request's RSA key has " + std::to_string(EVP_PKEY_get_bits(request.key.get())) +
             " bits, and current TLS libraries refuse keys under 2048 bits");
    }
    X509Ptr cert = BuildCertificate(crypto.Get(), request.subject.get(), altNames.get(), serialNumber.get(), now,
                                    m_settings, request.key.get(), &*m_signer);
    X509StackPtr chain = ChainFrom(*m_signer);
    if (!m_settings.authority && sk_GENERAL_NAME_num(altNames.get()) == 0) {
        Warn("the certificate has no subject alternative name, because the request asks for none and its "
             "common name is not a host name or IP address, so browsers will refuse it for a web site");
    }
    m_currentName = FriendlyNameOf(request.subject.get());
    // The identity's key is null because the private key belongs to whoever made the request;
    // ExportPem uses that null key to refuse writing a private key.
    m_current = Identity{std::move(cert), nullptr, std::move(chain)};
}

void Instance::CreateRequest(const char* subjectText) {
    ForgetMade();
    const CryptoContext& crypto = Crypto();
    const Subject subject = ParseSubject(subjectText);
    const GeneralNamesPtr altNames = AltNamesFor(subject.commonName, m_settings);
    // keyRacers of 0 leaves GenerateRsaKey with its own count of racers.
    const KeygenProgress progress{m_sink, m_context, m_settings.keyRacers};
    // keyBits matters only for RSA; a curve fixes the size of an EC key.
    EvpPkeyPtr key = GenerateKey(crypto.Get(), KeyTypeOf(m_settings.keyType), m_settings.keyBits, &progress);
    X509ReqPtr request = MakeRequest(crypto.Get(), subject.name.get(), altNames.get(), key.get());
    // The new key is kept beside the request so that part 4 can write it later.
    m_request = MadeRequest{std::move(request), std::move(key)};
}

void Instance::ExportPem(const char* path, std::int64_t part) {
    // The rules are worked out before the part is checked, so an unknown part still reads the
    // settings first.
    const WriteRules rules = OutputRules();
    switch (part) {
        case CERTMGR_PEM_CERTIFICATE:
        case CERTMGR_PEM_CHAIN: {
            if (!m_current) {
                Fail("There is no certificate to write: create one or sign a request first.");
            }
            const Identity& made = *m_current;
            // Parts 1 and 2 share one writer; the captured part decides whether issuers follow the
            // certificate.
            WritePem(path, rules, false, [&made, part](BIO* bio) {
                if (PEM_write_bio_X509(bio, made.cert.get()) != 1) {
                    return false;
                }
                // Servers send the intermediates; the root is the client's own, and sending it costs bytes.
                for (int i = 0; part == CERTMGR_PEM_CHAIN && i < sk_X509_num(made.chain.get()); ++i) {
                    X509* issuer = sk_X509_value(made.chain.get(), i);
                    // An issuer that calls itself self-signed is judged without checking its
                    // signature, and it is skipped rather than treated as a failure.
                    if (X509_self_signed(issuer, 0) != 1 && PEM_write_bio_X509(bio, issuer) != 1) {
                        return false;
                    }
                }
                return true;
            });
            break;
        }
        case CERTMGR_PEM_REQUEST:
            if (!m_request) {
                Fail("There is no signing request to write: make one first.");
            }
            WritePem(path, rules, false,
                     [this](BIO* bio) { return PEM_write_bio_X509_REQ(bio, m_request->request.get()) == 1; });
            break;
        case CERTMGR_PEM_PRIVATE_KEY: {
            // A request's key comes first; a certificate from SignRequest has a null key, so it
            // falls through to the refusal below.
            EVP_PKEY* key = m_request ? m_request->key.get() : m_current ? m_current->key.get() : nullptr;
            if (key == nullptr) {
                Fail(m_current ? "The certificate was issued for a signing request; its private key stays with "
                                 "whoever made the request."
                               : "There is no private key to write: create a certificate or a request first.");
            }
            OSSL_LIB_CTX* libctx = Crypto().Get();
            // No cipher is given, so the key is written unencrypted, in the secure-heap BIO, with
            // the instance's library context.
            WritePem(path, rules, true, [key, libctx](BIO* bio) {
                return PEM_write_bio_PrivateKey_ex(bio, key, nullptr, nullptr, 0, nullptr, nullptr, libctx,
                                                   nullptr) == 1;
            });
            break;
        }
        default:
            Fail("The part " + std::to_string(part) + " is unknown; the parts are 1 (certificate), 2 (certificate "
                 "and chain), 3 (signing request) and 4 (private key).");
    }
}

}  // namespace certmgr
