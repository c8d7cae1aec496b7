// SPDX-License-Identifier: Apache-2.0
// ReadCertificate: the certificate of a .pfx, a PEM or a DER file, and the facts a trust store
// needs, handed over in one event; the openssl command checks each fact independently.
#include "component.h"
#include "shell.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>

namespace certmgr_test {
namespace {

// Collects what one certificate event hands over; events counts the calls, so a test can tell one
// event from none or several.
struct Read {
    int events = 0;
    std::int32_t count = 0;
    std::string der, sha256, commonName;
    bool authority = false, nameConstrained = false;
    std::int64_t notAfter = 0;
    intptr_t lengthOfDer = 0;
};

// Only the certificate event is recorded, and it overwrites every field, so a second event would
// leave just the last one's facts. The slots are read as: 0 the DER bytes and 1 their length, 2
// the hex SHA-256 text, 3 the authority flag, 4 notAfter in seconds, 5 the name-constraint flag, 6
// the common name.
std::int32_t Sink(void* context, std::int32_t event, std::int32_t count, intptr_t* params, intptr_t* lengths) {
    if (event != CERTMGR_EVENT_CERTIFICATE) return 0;
    auto& read = *static_cast<Read*>(context);
    ++read.events;
    read.count = count;
    read.der.assign(reinterpret_cast<const char*>(params[0]), static_cast<std::size_t>(params[1]));
    // The length slot is kept apart from params[1], so the test can check that both give the DER's
    // size.
    read.lengthOfDer = lengths[0];
    read.sha256 = reinterpret_cast<const char*>(params[2]);
    read.authority = params[3] != 0;
    read.notAfter = params[4];
    read.nameConstrained = params[5] != 0;
    read.commonName = reinterpret_cast<const char*>(params[6]);
    return 0;
}

// A fresh Component per read, with the sink bound to `read`, so nothing carries over from an
// earlier file.
std::int32_t ReadFile(Read& read, const std::string& path, const std::string& password, std::string* error = nullptr) {
    Component component(Sink, &read);
    const std::int32_t result = component.Do(CERTMGR_READ_CERTIFICATE, {TextArg(path), TextArg(password)});
    if (error) *error = component.Error();
    return result;
}

std::string Openssl(const std::string& args) {
    // Merging stderr into the output lets a failing command's message appear with the failed
    // expectation; the test still goes on with whatever was printed.
    const ShellOutcome outcome = Shell("openssl " + args + " 2>&1");
    EXPECT_EQ(outcome.status, 0) << args << "\n" << outcome.output;
    return outcome.output;
}

TEST(CertMgrReadCertificate, GivesTheCertificateAndItsFactsFromEveryKindOfFile) {
    TempDir dir;
    const std::string ca = dir.File("ca.pem"), key = dir.File("ca.key");
    // A CA limited to one domain, with a UTF-8 common name.
    Openssl("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -noenc -days 40 -keyout " + Quote(key) +
            " -out " + Quote(ca) + " -subj '/CN=Bücher CA' -utf8 -addext basicConstraints=critical,CA:TRUE" +
            " -addext keyUsage=critical,keyCertSign -addext 'nameConstraints=critical,permitted;DNS:.test'");
    const std::string site = dir.File("site.pem"), siteKey = dir.File("site.key");
    Openssl("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -noenc -days 10 -keyout " + Quote(siteKey) +
            " -out " + Quote(site) + " -subj /CN=myapp.test -CA " + Quote(ca) + " -CAkey " + Quote(key) +
            " -addext basicConstraints=critical,CA:FALSE");
    Openssl("x509 -in " + Quote(ca) + " -outform DER -out " + Quote(dir.File("ca.der")));
    Openssl("pkcs12 -export -in " + Quote(ca) + " -inkey " + Quote(key) + " -passout pass:pw -out " +
            Quote(dir.File("ca.pfx")));
    Openssl("pkcs12 -export -in " + Quote(site) + " -inkey " + Quote(siteKey) + " -passout pass:pw -out " +
            Quote(dir.File("site.pfx")));

    const std::string der = ReadFileBytes(dir.File("ca.der"));
    std::string fingerprint;
    const std::string printed = Openssl("x509 -in " + Quote(ca) + " -noout -fingerprint -sha256");
    // Keeps only the hex digits after the first '=', lowercased, so a printed "AB:0F" followed by
    // a newline becomes "ab0f", the form the event's fingerprint is compared with.
    for (char c : printed.substr(printed.find('=') + 1))
        if (std::isxdigit(static_cast<unsigned char>(c))) fingerprint += static_cast<char>(std::tolower(c));
    // The CA was made for 40 days, so its notAfter should be about now + 3,456,000 seconds; the
    // check allows 120 seconds either way.
    const auto now = static_cast<std::int64_t>(std::time(nullptr));

    struct Case {
        const char* file;
        const char* password;
        bool authority;
    } cases[] = {{"ca.pfx", "pw", true}, {"ca.pem", "", true}, {"ca.der", "ignored", true}, {"site.pfx", "pw", false}};
    for (const Case& c : cases) {
        Read read;
        std::string error;
        ASSERT_EQ(ReadFile(read, dir.File(c.file), c.password, &error), CERTMGR_OK) << c.file << ": " << error;
        ASSERT_EQ(read.events, 1) << c.file;
        EXPECT_EQ(read.count, 7);
        EXPECT_EQ(read.authority, c.authority) << c.file;
        // The site's facts belong to another certificate, so only its authority flag and the event
        // count are compared.
        if (!c.authority) continue;
        EXPECT_EQ(read.der, der) << c.file;
        EXPECT_EQ(read.lengthOfDer, static_cast<intptr_t>(der.size()));
        EXPECT_EQ(read.sha256, fingerprint) << c.file;
        EXPECT_TRUE(read.nameConstrained) << c.file;
        EXPECT_EQ(read.commonName, "Bücher CA") << c.file;
        // Each form of the same CA, whether .pfx, PEM or DER, must give the same DER bytes,
        // fingerprint, name constraint, UTF-8 name and expiry.
        EXPECT_NEAR(static_cast<double>(read.notAfter), static_cast<double>(now + 40 * 86400), 120.0) << c.file;
    }

    // One made without limits says so.
    Openssl("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -noenc -days 5 -keyout " + Quote(key) +
            " -out " + Quote(dir.File("open.pem")) + " -subj /CN=Open -addext basicConstraints=critical,CA:TRUE");
    Read open;
    // A self-signed CA without a nameConstraints extension should still count as an authority but
    // report no name constraint.
    ASSERT_EQ(ReadFile(open, dir.File("open.pem"), ""), CERTMGR_OK);
    EXPECT_TRUE(open.authority);
    EXPECT_FALSE(open.nameConstrained);
}

TEST(CertMgrReadCertificate, AFileItCannotReadFailsWithoutAnEvent) {
    TempDir dir;
    const std::string ca = dir.File("ca.pem"), key = dir.File("ca.key");
    Openssl("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -noenc -days 5 -keyout " + Quote(key) + " -out " +
            Quote(ca) + " -subj /CN=CA");
    Openssl("pkcs12 -export -in " + Quote(ca) + " -inkey " + Quote(key) + " -passout pass:right -out " +
            Quote(dir.File("ca.pfx")));
    // PEM armour around text that is not base64, so only the decoding can fail.
    WriteFileBytes(dir.File("junk.crt"), "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n");
    WriteFileBytes(dir.File("empty.der"), "");

    struct Case {
        std::string file, password;
        std::int32_t result;
    } cases[] = {{"ca.pfx", "wrong", CERTMGR_WRONG_PASSWORD},
                 {"junk.crt", "", CERTMGR_FAILED},
                 {"empty.der", "", CERTMGR_FAILED},
                 {"missing.pem", "", CERTMGR_FAILED}};
    for (const Case& c : cases) {
        Read read;
        std::string error;
        EXPECT_EQ(ReadFile(read, dir.File(c.file), c.password, &error), c.result) << c.file;
        EXPECT_EQ(read.events, 0) << c.file;
        // Every failure must name the file in its message and must not raise the certificate
        // event.
        EXPECT_NE(error.find(c.file), std::string::npos) << c.file << ": " << error;
    }
}

}  // namespace
}  // namespace certmgr_test
