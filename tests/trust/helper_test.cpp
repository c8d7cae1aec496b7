// SPDX-License-Identifier: Apache-2.0
// The system store with administrator rights: the helper's work against a scratch system root, the
// desktop's split between its own stores and the helper, and the real helper program refusing
// what it must not act on (input that never reaches a store, so the machine's own is safe).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "scratchmachine.h"
#include "trust/elevated.h"
#include "trust/helper.h"

namespace trusttest {
namespace {

using trust::State;

// RunHelper with input as its standard input, through a file so that any size fits.
int Helper(const ScratchMachine& machine, const std::vector<std::string>& args, const std::string& input,
           const trust::Environment& env, std::string& out) {
    const fs::path file = machine.Root() / "helper-input";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << input;
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // ASSERT cannot be used in a function that returns int, so a failed open is recorded here and
    // the test carries on, leaving the helper to report its own outcome.
    EXPECT_GE(fd, 0);
    // The open descriptor serves as the helper's standard input, env names the store roots it
    // works on, and the helper's messages come back in out for the callers to search.
    const int status = trust::RunHelper(args, fd, env, out);
    // The descriptor is closed after every call, whether the helper finished or refused, so
    // repeated cases do not pile up open files.
    close(fd);
    return status;
}

// Copies the DER bytes one for one into a string, because Helper takes its input as text; the
// iterator-range constructor keeps any zero bytes, which a C-string conversion would cut off.
std::string Bytes(const std::vector<unsigned char>& der) { return std::string(der.begin(), der.end()); }

// Returns the first store of the given kind, or nullptr when the report has none, so callers must
// check the pointer before reading through it.
const trust::StoreResult* Find(const trust::Report& report, const std::string& kind) {
    for (const auto& store : report.stores)
        if (store.kind == kind) return &store;
    return nullptr;
}

TEST(TrustHelper, ChangesTheSystemStoreOnlyAndLeavesItAsItWas) {
    ScratchMachine machine;
    const fs::path nssdb = machine.Home() / ".pki/nssdb";
    machine.MakeNssDatabase(nssdb);
    const auto ca = machine.MakeCertificate("Helper CA", true);
    const auto env = machine.Environment();  // every kind of store included: the helper keeps to one
    const std::string systemBefore = machine.SystemListing(), nssBefore = machine.NssListing(nssdb);

    std::string out;
    // The helper's output must contain a store line ending in ": holds" for the trust to count.
    EXPECT_EQ(Helper(machine, {"trust"}, Bytes(ca.authority.der), env, out), trust::kHelperDone) << out;
    EXPECT_NE(out.find(": holds"), std::string::npos) << out;
    // With NSS and Java turned off only the system store is reported, so the first entry of the
    // report can be read as the system store.
    trust::Environment systemOnly = env;
    systemOnly.includeNss = systemOnly.includeJava = false;
    EXPECT_EQ(trust::Status(ca.authority, systemOnly).stores.at(0).state, State::Holds);
    // The NSS database was included in env, yet it is left unchanged: the helper writes to the
    // system store only.
    EXPECT_EQ(machine.NssListing(nssdb), nssBefore);

    out.clear();
    EXPECT_EQ(Helper(machine, {"remove"}, Bytes(ca.authority.der), env, out), trust::kHelperDone) << out;
    // The listing covers the names of the local files and the bundle's content, so it matches only
    // if remove undid everything trust added.
    EXPECT_EQ(machine.SystemListing(), systemBefore);
}

TEST(TrustHelper, RefusesAnythingButOneActionAndOneCertificateAuthority) {
    ScratchMachine machine;
    const auto ca = machine.MakeCertificate("Helper CA", true);
    const auto site = machine.MakeCertificate("site.test", false, &ca, "site.test");
    const std::string der = Bytes(ca.authority.der);
    const std::string systemBefore = machine.SystemListing();
    // Each case pairs arguments and standard input with a text that must appear in the helper's
    // output.
    const struct {
        std::vector<std::string> args;
        std::string input;
        std::string said;
    } cases[] = {
        {{}, der, "usage"},
        {{"status"}, der, "usage"},
        {{"trust", "remove"}, der, "usage"},
        {{"--localcertsdir=/tmp"}, der, "usage"},
        {{"trust"}, "", "no certificate"},
        {{"trust"}, std::string(trust::kHelperMaxInput + 1, '\x30'), "larger than"},
        {{"trust"}, "not a certificate", "refused:"},
        {{"trust"}, Bytes(site.authority.der), "browsers do not accept a site certificate"},
    };
    for (const auto& c : cases) {
        std::string out;
        // Every case must end as a refusal; the expected text also serves as the failure message,
        // so a failing case is named.
        EXPECT_EQ(Helper(machine, c.args, c.input, machine.Environment(), out), trust::kHelperRefused) << c.said;
        EXPECT_NE(out.find(c.said), std::string::npos) << out;
    }
    // After all eight refusals the scratch system store is exactly as it was.
    EXPECT_EQ(machine.SystemListing(), systemBefore);
}

TEST(TrustHelperProgram, RefusesBadArgumentsAndInputBeforeAnyStore) {
    // Only input that is refused before a store is looked at: the program works on the real one.
    const struct {
        std::vector<std::string> args;
        std::string input;
    } cases[] = {
        {{}, ""},
        {{"status"}, "x"},
        {{"trust", "extra"}, "x"},
        {{"remove"}, ""},
        {{"trust"}, std::string(trust::kHelperMaxInput + 1, 'A')},
        {{"trust"}, std::string(4 * trust::kHelperMaxInput, 'A')},
    };
    for (const auto& c : cases) {
        trust::ProcessOptions options;
        options.input = c.input;
        // Runs the built helper program as a separate process, with each case's text passed as
        // options.input.
        const auto run = trust::RunProcess(OMBREL_TRUST_HELPER_BUILT, c.args, options);
        // The run must have started, so that the refused status comes from the helper itself and
        // not from a failure to launch it.
        EXPECT_TRUE(run.started) << run.out;
        EXPECT_EQ(run.status, trust::kHelperRefused) << run.out;
        // No output line may claim that a store holds the authority.
        EXPECT_EQ(run.out.find(": holds"), std::string::npos) << run.out;
    }
}

// The desktop's way: its own stores in-process, the system store through an elevation that here
// runs the helper's work on the scratch root, as pkexec would run the program.
class WithRightsTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so machine exists before ca is made from it, even
    // though ca comes first in this initializer list.
    WithRightsTest() : ca(machine.MakeCertificate("Desktop CA", true)) {
        machine.MakeNssDatabase(nssdb);
        env = machine.Environment();
        env.includeJava = false;
        // With administrator off, WithRights must send the system store through the elevation,
        // while admin keeps full rights for the helper's side.
        env.administrator = false;
        env.administratorCommand = "sudo ombrel-cli trust --store system ca.pfx";
        admin = machine.Environment();
    }

    // Stands in for pkexec: each call is counted, and the helper's work runs on the scratch root
    // with admin and the requested action; the result is reported as started, carrying the
    // helper's real status.
    trust::Elevate HelperInProcess() {
        // The lambda captures this, so it must not be kept beyond the life of the fixture.
        return [this](const std::string& action, const std::vector<unsigned char>& der) {
            trust::ProcessResult result;
            result.started = true;
            ++elevations;
            result.status = Helper(machine, {action}, Bytes(der), admin, result.out);
            return result;
        };
    }

    ScratchMachine machine;
    fs::path nssdb = machine.Home() / ".pki/nssdb";
    Made ca;
    trust::Environment env, admin;
    // Lets tests check that rights are asked for only when the system store actually needs a
    // change.
    int elevations = 0;
};

TEST_F(WithRightsTest, SystemStoreThroughTheHelperOthersInProcess) {
    const std::string systemBefore = machine.SystemListing(), nssBefore = machine.NssListing(nssdb);
    // A first argument of false trusts and true removes, as the later remove call shows.
    const auto trusted = trust::WithRights(false, ca.authority, env, HelperInProcess());
    // Two stores remain because Java is excluded: the system store and ~/.pki/nssdb.
    ASSERT_EQ(trusted.stores.size(), 2u);
    EXPECT_TRUE(trusted.Succeeded()) << trust::Describe(trusted.stores[0]) << "\n" << trust::Describe(trusted.stores[1]);
    EXPECT_EQ(trusted.stores[0].kind, "system");
    // Only the system store needed rights; NSS was written in-process.
    EXPECT_EQ(elevations, 1);

    // Already there: no rights are asked for again.
    EXPECT_TRUE(trust::WithRights(false, ca.authority, env, HelperInProcess()).Succeeded());
    EXPECT_EQ(elevations, 1);

    const auto removed = trust::WithRights(true, ca.authority, env, HelperInProcess());
    EXPECT_TRUE(removed.Succeeded());
    // Every store ends Missing, and both listings below must equal the ones taken before trust.
    for (const auto& store : removed.stores) EXPECT_EQ(store.state, State::Missing) << trust::Describe(store);
    EXPECT_EQ(machine.SystemListing(), systemBefore);
    EXPECT_EQ(machine.NssListing(nssdb), nssBefore);
}

TEST_F(WithRightsTest, WithoutRightsTheSystemLineSaysWhyAndWhatToRun) {
    const struct {
        bool started;
        int status;
        std::string said;
    } cases[] = {
        {false, -1, "pkexec could not be run"},
        {true, 126, "cancelled"},
        {true, 127, "administrator rights were not given"},
        // A helper that claims success proves nothing: the status check decides.
        {true, 0, ""},
    };
    for (const auto& c : cases) {
        const trust::Elevate elevate = [&](const std::string&, const std::vector<unsigned char>&) {
            trust::ProcessResult result;
            result.started = c.started;
            result.status = c.status;
            // Only a run that never started carries an error text, as a missing pkexec would
            // print.
            result.out = c.started ? "" : "pkexec: No such file or directory";
            return result;
        };
        const auto report = trust::WithRights(false, ca.authority, env, elevate);
        const auto* system = Find(report, "system");
        const auto* nss = Find(report, "nss");
        ASSERT_TRUE(system && nss);
        // Even with status 0 the system store stays Missing, because the fake helper changed
        // nothing and the store is judged by what it holds.
        EXPECT_EQ(system->state, State::Missing) << trust::Describe(*system);
        EXPECT_NE(system->detail.find(c.said), std::string::npos) << trust::Describe(*system);
        // The suggested command is required only in the cases where a reason is given.
        if (!c.said.empty()) {
            EXPECT_EQ(system->command, env.administratorCommand);
        }
        // NSS is handled in-process, so it holds whatever happened to the elevation.
        EXPECT_EQ(nss->state, State::Holds) << trust::Describe(*nss);
        EXPECT_FALSE(report.Succeeded());
    }
}

}  // namespace
}  // namespace trusttest
