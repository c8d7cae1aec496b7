// SPDX-License-Identifier: Apache-2.0
// Makes, through the component's C interface, what a web server is set up with: a root CA, an
// intermediate CA below it and a certificate for localhost below that, each as its .pfx; the root's
// certificate for the clients' trust (root-ca.pem), and the server's chain, key and CA files.
// Usage: server_files FOLDER PASSWORD
#include <certmgr.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

class Run {
public:
    Run() : m_handle(CertMgr_Create(nullptr, nullptr)) {}
    ~Run() { CertMgr_Destroy(m_handle); }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // Calls a method with text and number parameters; false, with the component's text shown, on failure.
    bool Do(std::int32_t method, std::vector<std::intptr_t> params) {
        const auto count = static_cast<std::int32_t>(params.size());
        params.push_back(0);
        std::vector<std::intptr_t> lengths(params.size(), 0);
        if (CertMgr_Do(m_handle, method, count, params.data(), lengths.data()) == CERTMGR_OK) {
            return true;
        }
        std::fprintf(stderr, "server_files: %s\n", CertMgr_GetLastError(m_handle));
        return false;
    }
    bool Set(const std::string& name, const std::string& value) {
        const std::string text = name + "=" + value;
        return Do(CERTMGR_APPLY_SETTING, {Text(text)});
    }
    static std::intptr_t Text(const std::string& text) {
        return reinterpret_cast<std::intptr_t>(text.c_str());
    }

private:
    void* m_handle;
};

// One certificate: self-signed without a signer, otherwise issued by it; written to `pfx` with the
// pieces of `pieces` (setting name, path).
bool Make(const std::string& subject, bool authority, const std::string& signer, const std::string& pfx,
          const std::vector<std::pair<std::string, std::string>>& pieces, const std::string& password) {
    Run run;
    if (!run.Set(CERTMGR_SETTING_AUTHORITY, authority ? "1" : "0")) {
        return false;
    }
    for (const auto& [name, path] : pieces) {
        if (!run.Set(name, path)) {
            return false;
        }
    }
    const std::string none;
    if (signer.empty()) {
        if (!run.Do(CERTMGR_CREATE_SELF_SIGNED, {Run::Text(subject), 0})) {
            return false;
        }
    } else if (!run.Do(CERTMGR_LOAD_SIGNING_CERTIFICATE,
                       {Run::Text(signer), Run::Text(password), Run::Text(none)}) ||
               !run.Do(CERTMGR_ISSUE_SIGNED, {Run::Text(subject), 0})) {
        return false;
    }
    return run.Do(CERTMGR_EXPORT_TO_FILE, {Run::Text(pfx), Run::Text(password)});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: server_files FOLDER PASSWORD\n");
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    const std::string password = argv[2];
    const bool made = Make("O=Ombrel Test,CN=Ombrel Test Root", true, "", dir + "root.pfx",
                           {{CERTMGR_SETTING_CA_OUT, dir + "root-ca.pem"}}, password) &&
                      Make("O=Ombrel Test,CN=Ombrel Test Intermediate", true, dir + "root.pfx",
                           dir + "intermediate.pfx", {}, password) &&
                      Make("CN=localhost", false, dir + "intermediate.pfx", dir + "server.pfx",
                           {{CERTMGR_SETTING_CERT_OUT, dir + "server.crt"},
                            {CERTMGR_SETTING_CHAIN_OUT, dir + "server-chain.pem"},
                            {CERTMGR_SETTING_KEY_OUT, dir + "server.key"},
                            {CERTMGR_SETTING_CA_OUT, dir + "server-ca.pem"}},
                           password);
    return made ? 0 : 1;
}
