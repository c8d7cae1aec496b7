// SPDX-License-Identifier: Apache-2.0
#include "context.h"

#include "errors.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <mutex>

namespace certmgr {

const CryptoContext& CryptoContext::Shared() {
    static std::once_flag once;
    static const CryptoContext* shared = nullptr;
    // call_once makes any thread arriving while the context is being built wait for it, so no
    // caller ever dereferences the null pointer; a context whose start failed is shared all the
    // same and reports it through Ready.
    std::call_once(once, [] { shared = new CryptoContext; });
    return *shared;
}

CryptoContext::CryptoContext() : m_libctx(OSSL_LIB_CTX_new()) {
    if (!m_libctx) {
        // Returning early leaves m_default null, and the non-empty m_startError is what makes
        // Ready() false from then on.
        m_startError = "OpenSSL could not set up its library context: " + PlainReason(TakeOsslError()) + ".";
        return;
    }
    m_default.reset(OSSL_PROVIDER_load(m_libctx.get(), "default"));
    if (!m_default) {
        m_startError =
            "OpenSSL's default provider could not be loaded: " + PlainReason(TakeOsslError()) + ".";
        return;
    }
}

bool CryptoContext::HasLegacy() const {
    // m_legacyOnce makes the load happen at most once, even from concurrent const callers; a
    // failed load is not tried again, so HasLegacy stays false for the life of the process.
    std::call_once(m_legacyOnce, [this] {
        ERR_set_mark();
        m_legacy.reset(OSSL_PROVIDER_load(m_libctx.get(), "legacy"));
        ERR_pop_to_mark();  // only the files that need it will fail, and they say why
    });
    return m_legacy != nullptr;
}

namespace {

using Pbe2ParamPtr = OsslPtr<PBE2PARAM, PBE2PARAM_free>;
using CipherPtr = OsslPtr<EVP_CIPHER, EVP_CIPHER_free>;

// Whether the context can fetch the cipher and digest, each NID_undef when there is none to fetch.
bool CanFetch(OSSL_LIB_CTX* libctx, int cipher, int digest) {
    // A failed fetch queues errors; popping back to the mark removes them, so probing leaves the
    // error queue as it found it.
    ERR_set_mark();
    bool found = true;
    if (cipher != NID_undef) {
        const char* name = OBJ_nid2sn(cipher);
        // The fetched cipher is freed at once by the temporary pointer; only whether the fetch
        // succeeded matters.
        found = name != nullptr && CipherPtr(EVP_CIPHER_fetch(libctx, name, nullptr)) != nullptr;
    }
    if (found && digest != NID_undef) {
        const char* name = OBJ_nid2sn(digest);
        found = name != nullptr && EvpMdPtr(EVP_MD_fetch(libctx, name, nullptr)) != nullptr;
    }
    ERR_pop_to_mark();
    return found;
}

}  // namespace

void CryptoContext::PrepareFor(const X509_ALGOR* algorithm) const {
    if (algorithm == nullptr || !Ready()) {
        return;
    }
    int cipher = NID_undef;
    int digest = NID_undef;
    const int nid = OBJ_obj2nid(algorithm->algorithm);
    // For PBES2 only the encryption cipher is probed; digest stays NID_undef, so the key
    // derivation's function is not checked here.
    if (nid == NID_pbes2) {
        const Pbe2ParamPtr pbes2(static_cast<PBE2PARAM*>(
            ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter)));
        if (!pbes2 || pbes2->encryption == nullptr) {
            return;  // damaged: decrypting says so
        }
        cipher = OBJ_obj2nid(pbes2->encryption->algorithm);
    } else if (EVP_PBE_find(EVP_PBE_TYPE_OUTER, nid, &cipher, &digest, nullptr) != 1) {
        return;
    }
    if (!CanFetch(m_libctx.get(), cipher, digest)) {
        HasLegacy();
    }
}

}  // namespace certmgr
