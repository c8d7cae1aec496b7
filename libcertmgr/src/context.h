// SPDX-License-Identifier: Apache-2.0
// The component's own OpenSSL library context, so that loading the legacy provider for old .pfx
// files changes nothing in the OpenSSL state of the program that loads the component. The legacy
// provider is loaded only once a file needs it: most runs never read such a file, and loading it
// costs every run a shared library.
#pragma once

#include "ossl.h"

#include <openssl/provider.h>
#include <openssl/x509.h>

#include <mutex>
#include <string>

namespace certmgr {

class CryptoContext {
public:
    // The one context of the process, made on first use and shared by every instance: providers,
    // fetched algorithms and the random generator are set up once, not once per instance. It is
    // never freed, so an instance destroyed late during exit still finds it.
    static const CryptoContext& Shared();

    CryptoContext(const CryptoContext&) = delete;
    CryptoContext& operator=(const CryptoContext&) = delete;

    OSSL_LIB_CTX* Get() const { return m_libctx.get(); }
    bool Ready() const { return m_startError.empty(); }
    const std::string& StartError() const { return m_startError; }
    // Loads the legacy provider when the password-based encryption `algorithm` (PBES1 or PBES2) names a
    // cipher or digest that the default provider lacks, such as RC2, RC4 or single DES. Call it before
    // decrypting with that algorithm; it never fails, a missing provider shows when decrypting.
    void PrepareFor(const X509_ALGOR* algorithm) const;
    // Loads the legacy provider if it is not yet loaded; whether it is there. Without it, RC2 and the
    // other old algorithms of older .pfx files are missing.
    bool HasLegacy() const;

private:
    // Never fails outright: what went wrong is kept in StartError, and every method reports it.
    CryptoContext();

    struct Unload {
        void operator()(OSSL_PROVIDER* provider) const noexcept { OSSL_PROVIDER_unload(provider); }
    };
    using ProviderPtr = std::unique_ptr<OSSL_PROVIDER, Unload>;

    // Declared first, so the providers are unloaded before their context is freed.
    LibCtxPtr m_libctx;
    ProviderPtr m_default;
    mutable std::once_flag m_legacyOnce;
    mutable ProviderPtr m_legacy;
    std::string m_startError;
};

}  // namespace certmgr
