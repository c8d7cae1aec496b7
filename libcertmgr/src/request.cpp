// SPDX-License-Identifier: Apache-2.0
#include "request.h"

#include "altnames.h"
#include "errors.h"
#include "keytypes.h"
#include "signer.h"
#include "textutil.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <string_view>

namespace certmgr {

namespace {

using BioPtr = OsslPtr<BIO, BIO_free_all>;

// Far more than any server needs, and few enough that checking them against a signer's limits
// stays instant.
constexpr int kMostAltNames = 1000;

// Frees every extension and then the stack; used as the deleter of owned extension stacks.
void FreeExtensions(STACK_OF(X509_EXTENSION) * extensions) {
    sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
}

// Copies everything written to the memory BIO so far, or gives an empty string when nothing was.
std::string TextOf(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// A view of the raw bytes without copying, so it is valid only while the ASN.1 string lives. It
// may hold any byte, including NUL.
std::string_view BytesOf(const ASN1_STRING* text) {
    return {reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
            static_cast<std::size_t>(ASN1_STRING_length(text))};
}

// Printable ASCII without blanks: what an e-mail address or a URI in a certificate may hold.
bool IsVisibleAscii(std::string_view text) {
    // Empty text fails. Space, DEL, control bytes and every byte above 0x7F fail whether char is
    // signed or not.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

// The request is decoded into an object created with `libctx`, so it works within that library
// context. DER must use every byte, and trailing data is refused.
X509ReqPtr Decode(OSSL_LIB_CTX* libctx, const std::string& bytes, const std::string& file) {
    X509ReqPtr request(X509_REQ_new_ex(libctx, nullptr));
    if (!request) {
        FailOssl("The signing request could not be read");
    }
    X509_REQ* into = request.get();
    bool decoded = false;
    if (bytes.find("-----BEGIN") != std::string::npos) {
        BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
        decoded = bio && PEM_read_bio_X509_REQ(bio.get(), &into, nullptr, nullptr) != nullptr;
    } else {
        const auto* start = reinterpret_cast<const unsigned char*>(bytes.data());
        const unsigned char* next = start;
        decoded = d2i_X509_REQ(&into, &next, static_cast<long>(bytes.size())) != nullptr &&
                  next == start + bytes.size();
    }
    if (!decoded) {
        const OsslError error = TakeOsslError();
        // The reason is added only when OpenSSL recorded one; otherwise the message just ends with
        // a period.
        Fail(file + " is not a certificate signing request (PKCS #10, in PEM or DER form)" +
             (error.reason == OsslReason::None ? std::string(".") : ": " + PlainReason(error) + "."));
    }
    return request;
}

// Every entry is converted to UTF-8. The first entry that is not text, or that holds a hidden
// character, refuses the whole request.
void CheckSubject(const X509_NAME* subject, const std::string& file) {
    for (int i = 0; i < X509_NAME_entry_count(subject); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, i);
        unsigned char* utf8 = nullptr;
        const int size = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
        if (size < 0) {
            TakeOsslError();
            Fail("The subject of the signing request in " + file + " holds a value that is not text.");
        }
        const std::string value(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(size));
        OPENSSL_free(utf8);
        if (FirstHiddenCharacter(value)) {
            // Shown to whoever signs, a name must read as what the certificate will say.
            Fail("The subject of the signing request in " + file + " holds " + Quoted(value) +
                 ", with a character that does not show or changes how the text around it shows.");
        }
    }
}

}  // namespace

// Each name must fit its kind, and the first one that does not stops the request with its shown
// form. An empty list passes.
void CheckRequestedAltNames(const GENERAL_NAMES* names, const std::string& file) {
    const int count = sk_GENERAL_NAME_num(names);
    for (int i = 0; i < count; ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        bool fits = false;
        std::string shown;
        switch (name->type) {
            case GEN_DNS: {
                const std::string_view value = BytesOf(name->d.dNSName);
                const auto host = AltNameOf(value);
                // A DNS name passes only when AltNameOf reads it as a DNS name and gives it back
                // unchanged. A value it reads as another kind, or alters, is refused.
                fits = host && host->kind == AltName::Kind::Dns && host->value == value;
                shown = "DNS:" + std::string(value);
                break;
            }
            case GEN_IPADD: {
                const int size = ASN1_STRING_length(name->d.iPAddress);
                // 4 bytes for IPv4, 16 for IPv6; any other length is refused.
                fits = size == 4 || size == 16;
                shown = "an IP address of " + std::to_string(size) + " bytes";
                break;
            }
            case GEN_EMAIL: {
                const std::string_view value = BytesOf(name->d.rfc822Name);
                const auto at = value.find('@');
                // Exactly one '@', neither first nor last: "a@b" fits, while "@b", "a@" and
                // "a@b@c" do not.
                fits = IsVisibleAscii(value) && at != std::string_view::npos && at > 0 && at + 1 < value.size() &&
                       value.find('@', at + 1) == std::string_view::npos;
                shown = "email:" + std::string(value);
                break;
            }
            case GEN_URI:
                fits = IsVisibleAscii(BytesOf(name->d.uniformResourceIdentifier));
                shown = "URI:" + std::string(BytesOf(name->d.uniformResourceIdentifier));
                break;
            // `fits` stays false here, so every other kind is refused.
            default:
                shown = "a name of a kind other than DNS, IP address, e-mail or URI";
                break;
        }
        if (!fits) {
            Fail("The signing request in " + file + " asks for the alternative name " + Quoted(shown) +
                 ", which is not one clients can check; give the names yourself instead (" +
                 CERTMGR_SETTING_SUBJECT_ALT_NAMES + ").");
        }
    }
}

namespace {

// Gives the requested names, or an empty stack when the request asks for none, so the result is
// never null. Two alternative-name extensions, or one that cannot be decoded, refuse the request.
GeneralNamesPtr RequestedAltNames(X509_REQ* request, const std::string& file) {
    OsslPtr<STACK_OF(X509_EXTENSION), FreeExtensions> extensions(X509_REQ_get_extensions(request));
    GeneralNamesPtr names;
    int found = 0;
    for (int i = 0; i < sk_X509_EXTENSION_num(extensions.get()); ++i) {
        X509_EXTENSION* extension = sk_X509_EXTENSION_value(extensions.get(), i);
        if (OBJ_obj2nid(X509_EXTENSION_get_object(extension)) != NID_subject_alt_name) {
            continue;
        }
        if (++found > 1) {
            Fail("The signing request in " + file + " asks for alternative names twice.");
        }
        names.reset(static_cast<GENERAL_NAMES*>(X509V3_EXT_d2i(extension)));
        if (!names) {
            TakeOsslError();
            Fail("The alternative names of the signing request in " + file + " cannot be read.");
        }
    }
    ERR_clear_error();  // a request without extensions leaves a note behind
    if (!names) {
        names.reset(GENERAL_NAMES_new());
        if (!names) {
            FailOssl("The alternative names could not be kept");
        }
    }
    // 1000 names are taken; 1001 are refused.
    if (const int count = sk_GENERAL_NAME_num(names.get()); count > kMostAltNames) {
        Fail("The signing request in " + file + " asks for " + std::to_string(count) +
             " alternative names; at most " + std::to_string(kMostAltNames) + " are taken.");
    }
    return names;
}

}  // namespace

// Each name is printed into its own memory BIO, and the names are joined with ", ". An empty stack
// gives "".
std::string AltNamesText(const GENERAL_NAMES* names) {
    std::string text;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        BioPtr bio(BIO_new(BIO_s_mem()));
        if (!bio || GENERAL_NAME_print(bio.get(), sk_GENERAL_NAME_value(names, i)) != 1) {
            FailOssl("The alternative names could not be shown");
        }
        text += (text.empty() ? "" : ", ") + TextOf(bio.get());
    }
    return text;
}

// The signature is verified before the subject and alternative names are read, so both come from
// signed content. The key is checked by CheckForeignKey before that.
ReceivedRequest ReadRequest(OSSL_LIB_CTX* libctx, const std::string& bytes, const std::string& file) {
    const X509ReqPtr request = Decode(libctx, bytes, file);
    EvpPkeyPtr key(X509_REQ_get_pubkey(request.get()));
    if (!key) {
        const OsslError error = TakeOsslError();
        Fail("The key of the signing request in " + file + " cannot be read: " + PlainReason(error) + ".");
    }
    CheckForeignKey(key.get(), "The key of the signing request in " + file);
    // Proves that whoever made the request holds the key, and that nothing changed on the way.
    if (X509_REQ_verify_ex(request.get(), key.get(), libctx, nullptr) != 1) {
        TakeOsslError();
        Fail("The signature of the signing request in " + file +
             " does not verify with its own key: the request was changed after it was made, or is damaged.");
    }
    // The subject is duplicated because the request is freed when this function returns.
    X509NamePtr subject(X509_NAME_dup(X509_REQ_get_subject_name(request.get())));
    if (!subject) {
        FailOssl("The subject of the signing request could not be kept");
    }
    CheckSubject(subject.get(), file);
    GeneralNamesPtr altNames = RequestedAltNames(request.get(), file);
    return {std::move(subject), std::move(key), std::move(altNames)};
}

// The subject, key and optional alternative names are set first and the signature comes last,
// since it covers all of them. An empty name list adds no extension at all.
X509ReqPtr MakeRequest(OSSL_LIB_CTX* libctx, const X509_NAME* subject, const GENERAL_NAMES* altNames,
                       EVP_PKEY* key) {
    X509ReqPtr request(X509_REQ_new_ex(libctx, nullptr));
    if (!request || X509_REQ_set_version(request.get(), X509_REQ_VERSION_1) != 1 ||
        X509_REQ_set_subject_name(request.get(), subject) != 1 || X509_REQ_set_pubkey(request.get(), key) != 1) {
        FailOssl("The signing request could not be built");
    }
    if (sk_GENERAL_NAME_num(altNames) > 0) {
        OsslPtr<STACK_OF(X509_EXTENSION), FreeExtensions> extensions(sk_X509_EXTENSION_new_null());
        // X509V3_EXT_i2d takes a non-const pointer, which is why the const is cast away.
        X509ExtPtr extension(X509V3_EXT_i2d(NID_subject_alt_name, 0, const_cast<GENERAL_NAMES*>(altNames)));
        if (!extensions || !extension || sk_X509_EXTENSION_push(extensions.get(), extension.get()) == 0) {
            FailOssl("The alternative names of the signing request could not be made");
        }
        // Once pushed, the extension belongs to the stack and FreeExtensions frees it. Releasing
        // it only after a successful push avoids both a leak and a double free.
        extension.release();
        if (X509_REQ_add_extensions(request.get(), extensions.get()) != 1) {
            FailOssl("The alternative names of the signing request could not be made");
        }
    }
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    // The digest comes from SignatureDigest for this key; the request is signed with the same key
    // it carries.
    if (!ctx ||
        EVP_DigestSignInit_ex(ctx.get(), nullptr, SignatureDigest(key), libctx, nullptr, key, nullptr) != 1 ||
        X509_REQ_sign_ctx(request.get(), ctx.get()) <= 0) {
        FailOssl("The signing request could not be signed");
    }
    return request;
}

}  // namespace certmgr
