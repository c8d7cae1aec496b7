// SPDX-License-Identifier: Apache-2.0
// End to end with real clients, headless, in a scratch HOME: a site served by openssl s_server with
// a certificate the CA issued is refused by Firefox ESR, Chromium, curl and Python before the CA is
// trusted, and loads without a certificate error after.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "scratchmachine.h"
#include "trust/trust.h"

extern char** environ;

namespace trusttest {
namespace {

using namespace std::chrono_literals;

// A program left running in a process group of its own, its output in a file; ended with the
// object, the whole group with it (a browser's helper processes too).
class Background {
public:
    Background(std::vector<std::string> argv, const fs::path& log,
               const std::vector<std::pair<std::string, std::string>>& environment = {}) {
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e) envText.emplace_back(*e);
        for (const auto& [key, value] : environment) envText.push_back(key + "=" + value);
        std::vector<char*> args, env;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        for (auto& e : envText) env.push_back(e.data());
        env.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        if (posix_spawnp(&m_pid, args[0], &files, &attr, args.data(), env.data()) != 0) m_pid = -1;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&files);
    }
    ~Background() {
        if (m_pid <= 0) return;
        kill(-m_pid, SIGTERM);
        for (int i = 0; i < 50 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(100ms);
        kill(-m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    bool Running() const { return m_pid > 0 && kill(m_pid, 0) == 0; }

private:
    pid_t m_pid = -1;
};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

enum class Verdict { None, Accepted, Refused };

// What the server saw of one client, from its -msg trace after offset: the client's Finished
// comes only once it has accepted the server's certificate; a fatal alert is its refusal.
Verdict ServerVerdict(const fs::path& log, std::size_t offset) {
    std::istringstream lines(ReadFile(log).substr(std::min(offset, ReadFile(log).size())));
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("<<< ")) continue;
        if (line.find("Alert") != std::string::npos && line.find("fatal") != std::string::npos) return Verdict::Refused;
        if (line.find("Handshake") != std::string::npos && line.ends_with(", Finished")) return Verdict::Accepted;
    }
    return Verdict::None;
}

const char* Name(Verdict verdict) {
    return verdict == Verdict::Accepted ? "accepted" : verdict == Verdict::Refused ? "refused" : "no connection";
}

class BrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        ca = machine.MakeCertificate("Browser Test CA", true);
        site = machine.MakeCertificate("myapp.test", false, &ca, "myapp.test");
        profile = machine.MakeFirefoxProfile("esr");
        // Firefox has no host-resolver switch: this preference sends the name to this machine.
        std::ofstream(profile / "user.js") << "user_pref(\"network.dns.localDomains\", \"myapp.test\");\n"
                                              "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
                                              "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n";
        serverLog = machine.Root() / "server.log";
        server = std::make_unique<Background>(
            std::vector<std::string>{"openssl", "s_server", "-accept", "0", "-www", "-msg", "-cert", site.pem.string(),
                                     "-key", site.key.string()},
            serverLog);
        for (int i = 0; i < 100 && port.empty(); ++i) {
            const std::string log = ReadFile(serverLog);
            if (auto at = log.find("ACCEPT "); at != std::string::npos) {
                const auto end = log.find('\n', at);
                if (end != std::string::npos) port = log.substr(log.rfind(':', end) + 1, end - log.rfind(':', end) - 1);
            }
            if (port.empty()) std::this_thread::sleep_for(50ms);
        }
        ASSERT_FALSE(port.empty()) << "openssl s_server did not start: " << ReadFile(serverLog);
        url = "https://myapp.test:" + port + "/";
    }

    // Chromium's DOM of the page (empty on a certificate error) and what the server saw.
    std::pair<std::string, Verdict> Chromium() {
        const auto offset = ReadFile(serverLog).size();
        const fs::path userData = machine.Root() / ("chromium-" + std::to_string(++runs));
        trust::ProcessOptions options;
        options.timeout = 90s;
        options.environment = {{"HOME", machine.Home().string()}};
        const auto run = trust::RunProcess(
            "chromium",
            {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--user-data-dir=" + userData.string(),
             "--host-resolver-rules=MAP myapp.test 127.0.0.1", "--dump-dom", url},
            options);
        EXPECT_TRUE(run.started) << run.out;
        return {run.out, ServerVerdict(serverLog, offset)};
    }

    // Firefox ESR opens the page in the profile; the server says whether it took the certificate.
    Verdict Firefox() {
        const auto offset = ReadFile(serverLog).size();
        Background firefox({"firefox-esr", "--headless", "--no-remote", "--profile", profile.string(), url},
                           machine.Root() / ("firefox-" + std::to_string(++runs) + ".log"),
                           {{"HOME", machine.Home().string()}, {"MOZ_HEADLESS", "1"}});
        Verdict verdict = Verdict::None;
        for (auto until = std::chrono::steady_clock::now() + 90s;
             verdict == Verdict::None && std::chrono::steady_clock::now() < until;) {
            std::this_thread::sleep_for(200ms);
            verdict = ServerVerdict(serverLog, offset);
        }
        return verdict;
    }

    // curl and Python read the system bundle; here it is the scratch one.
    int Curl() {
        trust::ProcessOptions options;
        options.environment = {{"CURL_CA_BUNDLE", Bundle()}, {"SSL_CERT_DIR", "/nonexistent"}};
        return trust::RunProcess("curl", {"-sS", "-o", "/dev/null", "--resolve", "myapp.test:" + port + ":127.0.0.1", url},
                                 options)
            .status;
    }
    int Python() {
        trust::ProcessOptions options;
        options.environment = {{"SSL_CERT_FILE", Bundle()}, {"SSL_CERT_DIR", "/nonexistent"}};
        return trust::RunProcess(
                   "python3",
                   {"-c",
                    "import socket, ssl, sys\n"
                    "context = ssl.create_default_context()\n"
                    "with socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=20) as raw:\n"
                    "    with context.wrap_socket(raw, server_hostname='myapp.test') as tls:\n"
                    "        tls.sendall(b'GET / HTTP/1.0\\r\\n\\r\\n')\n",
                    port},
                   options)
            .status;
    }
    std::string Bundle() const { return (machine.Environment().etcCertsDir / "ca-certificates.crt").string(); }

    ScratchMachine machine;
    Made ca, site;
    fs::path profile, serverLog;
    std::unique_ptr<Background> server;
    std::string port, url;
    int runs = 0;
};

TEST_F(BrowserTest, ClientsLoadTheSiteOnlyOnceTheAuthorityIsTrusted) {
    auto [domBefore, chromiumBefore] = Chromium();
    EXPECT_EQ(chromiumBefore, Verdict::Refused) << Name(chromiumBefore);
    EXPECT_EQ(domBefore.find("s_server"), std::string::npos) << domBefore;
    const Verdict firefoxBefore = Firefox();
    EXPECT_EQ(firefoxBefore, Verdict::Refused) << Name(firefoxBefore);
    EXPECT_NE(Curl(), 0);
    EXPECT_NE(Python(), 0);

    auto env = machine.Environment();
    env.includeJava = false;
    const auto trusted = trust::Trust(ca.authority, env);
    ASSERT_TRUE(trusted.Succeeded()) << trust::ToJson(trusted);

    auto [domAfter, chromiumAfter] = Chromium();
    EXPECT_EQ(chromiumAfter, Verdict::Accepted) << Name(chromiumAfter);
    EXPECT_NE(domAfter.find("s_server"), std::string::npos) << domAfter;  // the server's own page
    const Verdict firefoxAfter = Firefox();
    EXPECT_EQ(firefoxAfter, Verdict::Accepted) << Name(firefoxAfter);
    EXPECT_EQ(Curl(), 0);
    EXPECT_EQ(Python(), 0);

    // And after remove, refused again.
    ASSERT_TRUE(trust::Remove(ca.authority, env).Succeeded());
    auto [domRemoved, chromiumRemoved] = Chromium();
    EXPECT_EQ(chromiumRemoved, Verdict::Refused) << Name(chromiumRemoved);
    EXPECT_EQ(Firefox(), Verdict::Refused);
    EXPECT_NE(Curl(), 0);
}

}  // namespace
}  // namespace trusttest
