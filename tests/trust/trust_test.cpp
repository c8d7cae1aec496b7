// SPDX-License-Identifier: Apache-2.0
// Trusting an authority in real stores of a scratch machine: the system bundle built by Debian's
// update-ca-certificates, NSS databases (one made by Firefox ESR), a Java keystore.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <map>

#include "scratchmachine.h"
#include "trust/trust.h"

namespace trusttest {
namespace {

using trust::State;

std::map<std::string, State> States(const trust::Report& report) {
    std::map<std::string, State> states;
    // Keyed by location, so tests can look up stores by path; a later store with the same location
    // would overwrite an earlier one.
    for (const auto& store : report.stores) states[store.location] = store.state;
    return states;
}

std::string Lines(const trust::Report& report) {
    // Builds text for failure messages: the action, the refusal when there is one, then one
    // indented line per store.
    std::string text = report.action + (report.refusal.empty() ? "" : " refused: " + report.refusal) + "\n";
    for (const auto& store : report.stores) text += "  " + trust::Describe(store) + "\n";
    return text;
}

void ExpectAll(const trust::Report& report, State state, std::size_t stores) {
    // Checks both the number of stores and the state of each one, so a store that goes missing or
    // an extra store fails the test.
    EXPECT_EQ(report.stores.size(), stores) << Lines(report);
    for (const auto& store : report.stores)
        EXPECT_EQ(store.state, state) << trust::Describe(store) << "\n" << Lines(report);
}

TEST(TrustRoundTrip, EveryStoreHoldsAfterTrustAndIsAsBeforeAfterRemove) {
    ScratchMachine machine;
    machine.MakeNssDatabase(machine.Home() / ".pki/nssdb");
    const auto firefox = machine.MakeFirefoxProfile("esr");
    const auto java = machine.MakeJavaRuntime("jdk");
    const auto ca = machine.MakeCertificate("Round Trip CA", true);
    const auto site = machine.MakeCertificate("myapp.test", false, &ca, "myapp.test");
    const auto env = machine.Environment();

    const std::string nssBefore = machine.NssListing(machine.Home() / ".pki/nssdb");
    const std::string firefoxBefore = machine.NssListing(firefox);
    const std::string javaBefore = machine.JavaListing(java);
    const std::string systemBefore = machine.SystemListing();

    // The four stores are the system bundle, ~/.pki/nssdb, the Firefox profile and the Java
    // runtime; before trust, none of them holds the CA.
    ExpectAll(trust::Status(ca.authority, env), State::Missing, 4);

    std::vector<std::string> progressed;
    // The callback receives each store as it is done, once per store, so four calls are expected.
    const auto trusted = trust::Trust(ca.authority, env, [&](const trust::StoreResult& r) { progressed.push_back(r.name); });
    ExpectAll(trusted, State::Holds, 4);
    EXPECT_TRUE(trusted.Succeeded());
    EXPECT_EQ(progressed.size(), 4u);
    // The CA made here has no name constraints, so trust adds exactly this one warning.
    ASSERT_EQ(trusted.notes.size(), 1u);
    EXPECT_EQ(trusted.notes[0], "this authority has no name constraints: it may vouch for any site");
    const auto status = trust::Status(ca.authority, env);
    ExpectAll(status, State::Holds, 4);
    EXPECT_TRUE(status.Succeeded());

    // Independently of trust's own check: a site certificate the CA issued now verifies, for a
    // TLS server, against each store.
    const std::string bundle = (env.etcCertsDir / "ca-certificates.crt").string();
    // -no-CApath and -no-CAstore restrict verification to the scratch bundle, so the machine's own
    // authorities cannot make it pass.
    RunTool("openssl", {"verify", "-no-CApath", "-no-CAstore", "-purpose", "sslserver", "-CAfile", bundle,
                    site.pem.string()});
    for (const auto& db : {machine.Home() / ".pki/nssdb", firefox})
        EXPECT_NE(RunTool("vfychain", {"-d", "sql:" + db.string(), "-u", "1", "-a", site.pem.string()}).out.find("Chain is good"),
                  std::string::npos);
    EXPECT_NE(machine.JavaListing(java).find(trust::EntryName(ca.authority)), std::string::npos);
    // Trusted for web sites only, not for mail or code.
    EXPECT_NE(machine.NssListing(firefox).find("C,,"), std::string::npos) << machine.NssListing(firefox);

    // Trusting again must also report four stores that hold, with no failures caused by entries
    // that are already there.
    const auto again = trust::Trust(ca.authority, env);
    ExpectAll(again, State::Holds, 4);

    // A status without a file finds what was trusted, read back from the stores.
    const auto found = trust::FindTrusted(env);
    // Only the CA is found; the entries the scratch stores held from the start are not reported as
    // trusted.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(trust::EntryName(found[0]), trust::EntryName(ca.authority));
    EXPECT_EQ(found[0].der, ca.authority.der);
    // Each kind of store gives the certificate back on its own.
    for (bool trust::Environment::*only :
         {&trust::Environment::includeSystem, &trust::Environment::includeNss, &trust::Environment::includeJava}) {
        auto single = env;
        single.includeSystem = single.includeNss = single.includeJava = false;
        single.*only = true;
        const auto inOne = trust::FindTrusted(single);
        ASSERT_EQ(inOne.size(), 1u);
        EXPECT_EQ(inOne[0].der, ca.authority.der);
    }

    const auto removed = trust::Remove(ca.authority, env);
    ExpectAll(removed, State::Missing, 4);
    EXPECT_TRUE(removed.Succeeded());
    // Each listing must equal its state before trust, so remove took out exactly what trust added
    // and nothing else.
    EXPECT_EQ(machine.NssListing(machine.Home() / ".pki/nssdb"), nssBefore);
    EXPECT_EQ(machine.NssListing(firefox), firefoxBefore);
    EXPECT_EQ(machine.JavaListing(java), javaBefore);
    EXPECT_EQ(machine.SystemListing(), systemBefore);
    ExpectAll(trust::Status(ca.authority, env), State::Missing, 4);
    // After remove, nothing trusted is found anywhere.
    EXPECT_TRUE(trust::FindTrusted(env).empty());
}

TEST(TrustFailures, AFailingStoreIsReportedWhileTheOthersHold) {
    ScratchMachine machine;
    // Chromium's database cannot be written (immutable, since root ignores permissions); one
    // Firefox profile's database is damaged; JAVA_HOME names a folder without Java.
    machine.MakeNssDatabase(machine.Home() / ".pki/nssdb");
    // Without root this removes write permission, and as root it sets the immutable flag, so
    // either way writing the database fails.
    machine.MakeImmutable(machine.Home() / ".pki/nssdb/cert9.db");
    const auto good = machine.MakeFirefoxProfile("good");
    const auto damaged = machine.MakeFirefoxProfile("damaged");
    // Overwrites the damaged profile's database with text, so certutil cannot open it.
    std::ofstream(damaged / "cert9.db") << "not a database";
    const auto locked = machine.MakeFirefoxProfile("locked");  // a Primary Password
    std::ofstream(machine.Root() / "password") << "primary\n";
    // certutil -N with a password file gives this profile's database a password, which trust does
    // not have.
    RunTool("certutil", {"-N", "-d", "sql:" + locked.string(), "-f", (machine.Root() / "password").string()});
    const auto java = machine.MakeJavaRuntime("jdk");
    const auto ca = machine.MakeCertificate("Failing Stores CA", true);
    auto env = machine.Environment();
    // The Java store's location becomes this folder, which has no keytool or cacerts, so it is
    // reported as failed.
    env.javaHome = machine.Root() / "no-java-here";

    const auto trusted = trust::Trust(ca.authority, env);
    const auto states = States(trusted);
    EXPECT_EQ(states.at((machine.Home() / ".pki/nssdb").string()), State::Failed) << Lines(trusted);
    EXPECT_EQ(states.at(damaged.string()), State::Failed) << Lines(trusted);
    EXPECT_EQ(states.at((machine.Root() / "no-java-here").string()), State::Failed) << Lines(trusted);
    EXPECT_EQ(states.at(locked.string()), State::Failed) << Lines(trusted);
    // The locked database must hold no entries after the failed attempt.
    EXPECT_EQ(machine.NssListing(locked), "") << "half an entry left behind";
    EXPECT_EQ(states.at(good.string()), State::Holds) << Lines(trusted);
    EXPECT_EQ(states.at((java / "lib/security/cacerts").string()), State::Holds) << Lines(trusted);
    EXPECT_EQ(states.at(env.localCertsDir.string()), State::Holds) << Lines(trusted);
    EXPECT_FALSE(trusted.Succeeded());
    // Every failed store must explain itself in its detail.
    for (const auto& store : trusted.stores) {
        if (store.state == State::Failed) {
            EXPECT_FALSE(store.detail.empty()) << trust::Describe(store);
        }
    }

    // Status tells the same truth afterwards: the read-only and the locked database can be read,
    // and lack it.
    auto expected = states;
    expected[(machine.Home() / ".pki/nssdb").string()] = State::Missing;
    expected[locked.string()] = State::Missing;
    EXPECT_EQ(States(trust::Status(ca.authority, env)), expected);
    // Only the stores that took the CA are checked, and each must lose it.
    const auto removed = States(trust::Remove(ca.authority, env));
    EXPECT_EQ(removed.at(good.string()), State::Missing);
    EXPECT_EQ(removed.at(env.localCertsDir.string()), State::Missing);
    EXPECT_EQ(removed.at((java / "lib/security/cacerts").string()), State::Missing);
}

TEST(TrustProof, AStoreIsJudgedByReadingItBackNotByTheToolsExitStatus) {
    // update-ca-certificates exits with 0 but keeps the old bundle when the new one would be empty:
    // the authority is still trusted, and remove must say so.
    ScratchMachine machine(false);
    const auto ca = machine.MakeCertificate("Last Authority", true);
    auto env = machine.Environment();
    env.includeNss = env.includeJava = false;
    // Status reports Failed, not Missing, when the bundle file does not exist.
    EXPECT_EQ(trust::Status(ca.authority, env).stores.at(0).state, State::Failed);  // no bundle at all yet
    ExpectAll(trust::Trust(ca.authority, env), State::Holds, 1);

    const auto removed = trust::Remove(ca.authority, env);
    // Remove reports Holds because the bundle is read back afterwards, and it still contains the
    // CA.
    ExpectAll(removed, State::Holds, 1);
    EXPECT_NE(removed.stores[0].detail.find("still holds it"), std::string::npos) << removed.stores[0].detail;
    EXPECT_FALSE(removed.Succeeded());
}

TEST(TrustRights, WithoutAdministratorRightsTheSystemStoreSaysWhatToRun) {
    ScratchMachine machine;
    const auto ca = machine.MakeCertificate("Rights CA", true);
    auto env = machine.Environment();
    env.includeJava = false;
    env.administrator = false;
    env.administratorCommand = "sudo ombrel-cli trust --system ca.pfx";

    const auto trusted = trust::Trust(ca.authority, env);
    ASSERT_EQ(trusted.stores.size(), 2u) << Lines(trusted);
    EXPECT_EQ(trusted.stores[0].kind, "system");
    // Without rights the system store is left untouched, and its line carries the command to run
    // instead.
    EXPECT_EQ(trusted.stores[0].state, State::Missing);
    EXPECT_EQ(trusted.stores[0].command, env.administratorCommand);
    // The local certificates folder stays empty, so nothing was written without rights.
    EXPECT_TRUE(std::filesystem::is_empty(env.localCertsDir));
    EXPECT_EQ(trusted.stores[1].state, State::Holds) << Lines(trusted);  // ~/.pki/nssdb, made on the way
    // The folders that trust creates give access to their owner only (0700), with no group or
    // other bits.
    for (const auto& dir : {machine.Home() / ".pki", machine.Home() / ".pki/nssdb"})
        EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all) << dir;
    EXPECT_FALSE(trusted.Succeeded());

    // Installed by an administrator; removing it again needs one too, and says so.
    env.administrator = true;
    ASSERT_EQ(trust::Trust(ca.authority, env).stores[0].state, State::Holds);
    env.administrator = false;
    // Removing without rights leaves the CA in place and again suggests the command.
    const auto removed = trust::Remove(ca.authority, env);
    EXPECT_EQ(removed.stores[0].state, State::Holds);
    EXPECT_EQ(removed.stores[0].command, env.administratorCommand);
    EXPECT_FALSE(removed.Succeeded());
}

TEST(TrustEntries, AnEntryTrustDidNotAddIsNeitherDuplicatedNorRemoved) {
    ScratchMachine machine;
    const auto db = machine.Home() / ".pki/nssdb";
    machine.MakeNssDatabase(db);
    const auto ca = machine.MakeCertificate("Already Trusted CA", true);
    // The CA is added under a nickname of the user's own, before trust runs.
    RunTool("certutil", {"-A", "-d", "sql:" + db.string(), "-n", "the user's own", "-t", "C,,", "-a", "-i", ca.pem.string()});
    auto env = machine.Environment();
    env.includeSystem = env.includeJava = false;
    const std::string before = machine.NssListing(db);

    ExpectAll(trust::Trust(ca.authority, env), State::Holds, 1);
    // Trust sees that the CA is already present and adds nothing, so the listing stays the same.
    EXPECT_EQ(machine.NssListing(db), before);
    const auto removed = trust::Remove(ca.authority, env);
    ExpectAll(removed, State::Holds, 1);
    // Remove leaves an entry it did not add, and its detail says so.
    EXPECT_NE(removed.stores[0].detail.find("did not add"), std::string::npos) << removed.stores[0].detail;
    EXPECT_EQ(machine.NssListing(db), before);
}

TEST(TrustRefusal, OnlyAValidAuthorityIsTrusted) {
    // A fixed time passed to Refusal, so the outcome never depends on the clock.
    const std::int64_t now = 1'800'000'000;
    struct Case {
        const char* what;
        bool isCa;
        std::int64_t notAfter;
        std::string refusal;  // the start of it
    } cases[] = {
        {"a valid CA", true, now + 86400, ""},
        {"a site certificate",
         false,
         now + 86400,
         "browsers do not accept a site certificate as an authority: make a CA, trust it, and issue the site "
         "certificate from it"},
        {"an expired CA", true, now - 1, "this authority expired on 2027-01-15"},
        {"a CA that ends now", true, now, "this authority expired on"},
    };
    for (const auto& c : cases) {
        trust::Authority authority;
        authority.isCa = c.isCa;
        authority.notAfter = c.notAfter;
        const std::string refusal = trust::Refusal(authority, now);
        if (c.refusal.empty()) {
            EXPECT_EQ(refusal, "") << c.what;
        } else {
            // Only the start of each refusal is compared; the expired case continues with a date.
            EXPECT_TRUE(refusal.starts_with(c.refusal)) << c.what << ": " << refusal;
        }
    }
}

TEST(TrustRefusal, ARefusedCertificateTouchesNoStore) {
    ScratchMachine machine;
    const auto ca = machine.MakeCertificate("Refusal CA", true);
    const auto site = machine.MakeCertificate("myapp.test", false, &ca, "myapp.test");
    const std::string systemBefore = machine.SystemListing();
    const auto report = trust::Trust(site.authority, machine.Environment());
    EXPECT_TRUE(report.refusal.starts_with("browsers do not accept a site certificate")) << report.refusal;
    // A refused certificate produces no store lines, and no folder such as ~/.pki is created.
    EXPECT_TRUE(report.stores.empty());
    EXPECT_FALSE(report.Succeeded());
    EXPECT_FALSE(std::filesystem::exists(machine.Home() / ".pki"));
    EXPECT_EQ(machine.SystemListing(), systemBefore);

    // A CA limited to some names gets no warning that it may vouch for any site.
    trust::Authority limited = ca.authority;
    limited.nameConstrained = true;
    auto env = machine.Environment();
    // With every kind of store turned off, Status reports only the notes, which is enough to
    // compare the two authorities.
    env.includeSystem = env.includeJava = env.includeNss = false;
    EXPECT_TRUE(trust::Status(limited, env).notes.empty());
    EXPECT_EQ(trust::Status(ca.authority, env).notes.size(), 1u);
}

TEST(TrustDiscovery, FindsEveryFirefoxProfileWhereverItsListSays) {
    ScratchMachine machine;
    const auto home = machine.Home();
    const auto elsewhere = machine.Root() / "profiles-elsewhere/work";
    // One profile folder is made for each of the four places a profiles.ini is read from, plus a
    // folder outside them for an absolute path.
    for (const auto& dir : {home / ".config/mozilla/firefox/abc.default-esr", home / ".mozilla/firefox/def.default",
                            home / "snap/firefox/common/.mozilla/firefox/ghi.snap",
                            home / ".var/app/org.mozilla.firefox/.mozilla/firefox/jkl.flatpak", elsewhere})
        std::filesystem::create_directories(dir);
    auto write = [](const std::filesystem::path& ini, const std::string& text) { std::ofstream(ini) << text; };
    // CRLF line endings, an install section, a relative path and an absolute path must all be
    // handled.
    write(home / ".config/mozilla/firefox/profiles.ini",
          "[Install4F96D1932A9F858E]\r\nDefault=abc.default-esr\r\n\r\n[Profile0]\r\nName=default-esr\r\n"
          "IsRelative=1\r\nPath=abc.default-esr\r\n\r\n[Profile1]\r\nName=work\r\nIsRelative=0\r\nPath=" +
              elsewhere.string() + "\r\n\r\n[General]\r\nVersion=2\r\n");
    // The same profile listed twice (once through a link) is one store; a listed folder that is
    // gone is a note, not a store.
    std::filesystem::create_directory_symlink(elsewhere, machine.Root() / "link-to-work");
    // The third entry reaches the work profile through a link and must be recognized as the same
    // store, while gone.default does not exist.
    write(home / ".mozilla/firefox/profiles.ini",
          "[Profile0]\nName=default\nIsRelative=1\nPath=def.default\n[Profile1]\nName=gone\nIsRelative=1\n"
          "Path=gone.default\n[Profile2]\nName=again\nIsRelative=0\nPath=" +
              (machine.Root() / "link-to-work").string() + "\n");
    // This entry has no IsRelative line, yet its path is still taken relative to the folder of its
    // list.
    write(home / "snap/firefox/common/.mozilla/firefox/profiles.ini", "[Profile0]\nName=snap\nPath=ghi.snap\n");
    write(home / ".var/app/org.mozilla.firefox/.mozilla/firefox/profiles.ini",
          "[Profile0]\nName=flatpak\nIsRelative=1\nPath=jkl.flatpak\n");

    const auto ca = machine.MakeCertificate("Discovery CA", true);
    auto env = machine.Environment();
    env.includeSystem = env.includeJava = false;
    const auto report = trust::Status(ca.authority, env);
    std::vector<std::string> names;
    for (const auto& store : report.stores) names.push_back(store.name);
    // The order follows the ~/.pki/nssdb database first, then the lists in the order of their
    // places, and within a list the order of its entries; the duplicate and the missing folder are
    // left out.
    EXPECT_EQ(names, (std::vector<std::string>{"Chromium and Chrome (~/.pki/nssdb)", "Firefox profile default-esr",
                                               "Firefox profile work", "Firefox profile default", "Firefox profile snap",
                                               "Firefox profile flatpak"}))
        << Lines(report);
    ExpectAll(report, State::Missing, 6);
    // Two notes are expected, and the second one names the missing profile folder.
    ASSERT_EQ(report.notes.size(), 2u);
    EXPECT_NE(report.notes[1].find("gone.default is missing"), std::string::npos) << report.notes[1];
}

TEST(TrustJson, OneDocumentWithStableNames) {
    trust::Report report;
    report.action = "status";
    report.notes.push_back("a \"quoted\"\nnote");
    trust::StoreResult store;
    store.kind = "nss";
    store.name = "Firefox profile \\ one";
    store.location = "/home/u/p";
    store.state = State::Missing;
    store.detail = std::string("tab\there, bell\a");
    report.stores.push_back(store);
    const std::string json = trust::ToJson(report);
    EXPECT_NE(json.find("\"action\": \"status\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"succeeded\": false"), std::string::npos) << json;
    EXPECT_NE(json.find("\"refusal\": null"), std::string::npos) << json;
    EXPECT_NE(json.find("\"a \\\"quoted\\\"\\nnote\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"kind\": \"nss\", \"name\": \"Firefox profile \\\\ one\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"state\": \"missing\", \"detail\": \"tab\\there, bell\\u0007\""), std::string::npos) << json;
}

}  // namespace
}  // namespace trusttest
