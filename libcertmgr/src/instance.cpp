// SPDX-License-Identifier: Apache-2.0
#include "instance.h"

#include "certificate.h"
#include "errors.h"
#include "fileio.h"
#include "keygen.h"
#include "keytypes.h"
#include "outputs.h"
#include "pieces.h"
#include "pkcs12.h"
#include "progress.h"
#include "readback.h"
#include "readcert.h"
#include "signer.h"
#include "subject.h"

#include <array>
#include <ctime>
#include <vector>

namespace certmgr {

namespace {

// Far above any real .pfx; stops a wrong path from reading a disk image into memory.
constexpr std::size_t kLargestSigningFile = 16 * 1024 * 1024;

}  // namespace

Instance::Instance(CertMgrEventSink sink, void* context) : m_sink(sink), m_context(context) {}

Instance::~Instance() = default;

// Every operation that needs cryptography goes through here, so a shared context that failed to
// start throws its own start error before any work begins.
const CryptoContext& Instance::Crypto() const {
    const CryptoContext& crypto = CryptoContext::Shared();
    if (!crypto.Ready()) {
        Fail(crypto.StartError());
    }
    return crypto;
}

// Parses and stores one setting in m_settings; Make and Export read those settings later.
void Instance::ApplySetting(const char* text) {
    certmgr::ApplySetting(m_settings, text);
}

// Checks run in a set order: the made certificate is forgotten first, the subject is parsed, then
// the lifetime, serial, signer and name checks, and only then the slow key generation. A refusal
// therefore costs no key time and leaves no certificate behind. m_current and m_currentName are
// set only at the very end, once everything has succeeded.
void Instance::Make(const char* subjectText, std::uint32_t serial, bool issued) {
    ForgetMade();
    const CryptoContext& crypto = Crypto();
    if (issued && !m_signer) {
        Fail("No signing certificate is loaded: load one before issuing a certificate.");
    }
    const Subject subject = ParseSubject(subjectText);
    // One moment for the checks and the certificate, however long the key takes.
    const std::time_t now = std::time(nullptr);
    CheckEndsInTime(now, m_settings.validityDays);
    // The serial is chosen before CheckCanIssue, because that check is given this exact number to
    // judge against the signer.
    const Asn1IntegerPtr serialNumber = ChooseSerial(crypto.Get(), serial);
    if (issued) {
        CheckCanIssue(*m_signer, serialNumber.get(), now, m_settings.validityDays);
        if (m_settings.authority) {
            PathLengthBelow(*m_signer);
        }
        CheckNamesAllowed(NamesOnly(subject, m_settings).get(), *m_signer);
    }
    CheckNameLimits(issued);
    const KeygenProgress progress{m_sink, m_context, m_settings.keyRacers};
    EvpPkeyPtr key = GenerateKey(crypto.Get(), KeyTypeOf(m_settings.keyType), m_settings.keyBits, &progress);
    X509Ptr cert = BuildCertificate(crypto.Get(), subject, serialNumber.get(), now, m_settings, key.get(),
                                    issued ? &*m_signer : nullptr);
    // An issued certificate carries the chain that ChainFrom builds from the signer; a self-made
    // one is given ShareCertificates(nullptr).
    X509StackPtr chain = issued ? ChainFrom(*m_signer) : ShareCertificates(nullptr);
    // X509_get_ext_by_NID returns a negative index when the extension is absent, so this warns
    // only for a non-authority certificate without a subject alternative name.
    if (!m_settings.authority && X509_get_ext_by_NID(cert.get(), NID_subject_alt_name, -1) < 0) {
        Warn("the certificate has no subject alternative name, because its common name is not a host "
             "name or IP address, so browsers will refuse it for a web site");
    }
    m_currentName = subject.friendlyName;
    m_current = Identity{std::move(cert), std::move(key), std::move(chain)};
}

void Instance::Warn(const std::string& text) const {
    RaiseText(CERTMGR_EVENT_WARNING, text);
}

// Sends the text as the only parameter, with its length in lengths[0]. The pointer stays valid
// only for the duration of the sink call. Without a sink, warnings are dropped.
void Instance::RaiseText(std::int32_t event, const std::string& text) const {
    if (m_sink == nullptr) {
        return;
    }
    std::array<intptr_t, kEventArrayEntries> params{};
    std::array<intptr_t, kEventArrayEntries> lengths{};
    params[0] = reinterpret_cast<intptr_t>(text.c_str());
    lengths[0] = static_cast<intptr_t>(text.size());
    m_sink(m_context, event, 1, params.data(), lengths.data());
}

void Instance::Discard() {
    ForgetMade();
}

// Also resets m_request, so nothing made earlier outlives a new Make, a load or a discard.
void Instance::ForgetMade() {
    m_current.reset();
    m_currentName.clear();
    m_request.reset();
}

// Refuses before encoding when there is no certificate, no output at all, or a key file or .pfx is
// asked for a certificate without a key. Each encoded text lives in a local that outlives
// WriteAll, which writes the files in the order they were listed.
void Instance::Export(const char* path, const char* password) {
    if (!m_current) {
        Fail("There is no certificate to export: create one first.");
    }
    const Settings& settings = m_settings;
    const std::string pfxPath = path;
    if (pfxPath.empty() && settings.certOut.empty() && settings.chainOut.empty() && settings.keyOut.empty() &&
        settings.caOut.empty()) {
        Fail("No output file was given.");
    }
    if (!m_current->key && (!pfxPath.empty() || !settings.keyOut.empty())) {
        Fail("The certificate was issued for a signing request, so its private key stays with whoever made "
             "the request and no .pfx or key file can be written here: write the certificate alone.");
    }
    const CryptoContext& crypto = Crypto();
    const Identity& current = *m_current;
    // Everything is encoded before the first file is touched, so that a refusal here writes nothing.
    std::vector<OutputFile> files;
    std::string der;
    if (!pfxPath.empty()) {
        // The lambda below captures crypto, pfxPath and current by reference, which is sound only
        // because WriteAll runs before Export returns.
        der = EncodePkcs12(crypto.Get(), settings.pfxFormat, password, m_currentName, current);
        // First, so that a file that does not read back stops the export before any other is in place.
        files.push_back({pfxPath, der, [&crypto, &pfxPath, password, &current](int fd) {
                             CheckReadsBack(crypto, fd, pfxPath, password, current);
                         }});
    }
    std::string cert;
    if (!settings.certOut.empty()) {
        cert = CertificateFile(current, NamesDer(settings.certOut));
        files.push_back({settings.certOut, cert, {}});
    }
    std::string chain;
    if (!settings.chainOut.empty()) {
        chain = ChainFile(current);
        files.push_back({settings.chainOut, chain, {}});
    }
    std::string authorities;
    if (!settings.caOut.empty()) {
        authorities = CaFile(current);
        files.push_back({settings.caOut, authorities, {}});
    }
    // Built only when a key file is asked for; otherwise it stays an empty SecretText and is never
    // listed.
    const SecretText key =
        settings.keyOut.empty() ? SecretText() : KeyFile(current, settings.keyOutEncrypted, password);
    if (!settings.keyOut.empty()) {
        files.push_back({settings.keyOut, std::string_view(key.c_str(), key.size()), {}});
    }
    WriteAll(files, OutputRules());
}

// Only while a signer is loaded does the write refuse to replace m_signerFile under any name.
// replaceExisting comes straight from the settings.
WriteRules Instance::OutputRules() const {
    WriteRules rules{m_settings.replaceExisting, m_signer ? &m_signerFile : nullptr, {}};
    // The last moment a stop can be honoured, before each file is put in place: a stop then takes back
    // the files already in place, and after the last one the run has succeeded.
    rules.beforePublish = [this](int) {
        // Without a sink nothing can ask for a stop, so every file is put in place.
        if (m_sink == nullptr) {
            return;
        }
        std::array<intptr_t, kEventArrayEntries> params{};
        std::array<intptr_t, kEventArrayEntries> lengths{};
        // The progress event carries one parameter, left at zero. Any nonzero answer from the sink
        // cancels.
        if (m_sink(m_context, CERTMGR_EVENT_PROGRESS, 1, params.data(), lengths.data()) != 0) {
            throw Cancelled();
        }
    };
    return rules;
}

// m_signerFile is recorded only after every check has passed, so a failed load protects no file.
void Instance::LoadSigner(const char* path, const char* password) {
    // A failed load leaves no signer, so that a later IssueSigned cannot quietly use an earlier one.
    m_signer.reset();
    const CryptoContext& crypto = Crypto();
    const std::string der = ReadWholeFile(path, "signing certificate file", kLargestSigningFile);
    StepProgress progress(m_sink, m_context, "Loading the signing certificate was cancelled.");
    // A first step is raised before the decode, so a stop can be asked for before the slowest part
    // begins.
    progress.Step();
    Identity signer = DecodePkcs12(crypto, der, path, password, progress);
    CheckCanSign(signer.cert.get(), path);
    CheckSigningKey(signer, path);
    // What it issues carries the signer and every authority above it; that file must read back too.
    if (sk_X509_num(signer.chain.get()) >= kLongestChain) {
        Fail("The signing certificate in " + Quoted(path) + " has " + std::to_string(sk_X509_num(signer.chain.get())) +
             " certificate authorities above it: a certificate it issued would have more than " +
             std::to_string(kLongestChain) + " above it, which is refused.");
    }
    m_signer = std::move(signer);
    m_signerFile = IdentifyFile(path);
}

// The friendly name comes from the loaded certificate itself, not from the path.
void Instance::LoadCertificate(const char* path, const char* password) {
    // A failed load leaves nothing that a later export could write by mistake.
    m_current.reset();
    m_currentName.clear();
    Identity loaded = LoadIdentity(Crypto(), path, password);
    m_currentName = FriendlyNameOf(loaded.cert.get());
    m_current = std::move(loaded);
}

// Reads and checks the file even without a sink, so failures still throw. The size limit is the
// same as for a signing file.
void Instance::ReadCertificateFile(const char* path, const char* password) {
    const std::string content = ReadWholeFile(path, "certificate file", kLargestSigningFile);
    StepProgress progress(m_sink, m_context, "Reading the certificate was cancelled.");
    const CertificateFacts facts = ReadCertificate(Crypto(), content, path, password, progress);
    // With no sink the facts have nowhere to go, so the result is dropped.
    if (m_sink == nullptr) {
        return;
    }
    std::array<intptr_t, kEventArrayEntries> params{};
    std::array<intptr_t, kEventArrayEntries> lengths{};
    // The DER size is sent twice, as params[1] and as lengths[0]; the two flags are sent as 0 or
    // 1. Every pointer refers into facts, which ends when this method returns.
    params[0] = reinterpret_cast<intptr_t>(facts.der.data());
    params[1] = static_cast<intptr_t>(facts.der.size());
    params[2] = reinterpret_cast<intptr_t>(facts.sha256.c_str());
    params[3] = facts.authority ? 1 : 0;
    params[4] = static_cast<intptr_t>(facts.notAfter);
    params[5] = facts.nameConstrained ? 1 : 0;
    params[6] = reinterpret_cast<intptr_t>(facts.commonName.c_str());
    lengths[0] = params[1];
    m_sink(m_context, CERTMGR_EVENT_CERTIFICATE, 7, params.data(), lengths.data());
}

}  // namespace certmgr
