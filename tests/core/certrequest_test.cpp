// SPDX-License-Identifier: Apache-2.0
#include "core/certrequest.h"
#include "decimal_cases.h"
#include "fakeform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

namespace {

// Fields always appear in the order C, ST, L, O, OU, CN, empty ones included. Commas, equals
// signs, per cents, blanks and UTF-8 pass through with no escaping or trimming.
TEST(BuildSubjectName, CopiesEveryFieldByteForByteInFixedOrder) {
    struct Case {
        const char* name;
        CertRequest request;
        std::string expected;
    };
    CertRequest all;
    all.country = "US";
    all.state = "Texas";
    all.city = "Austin";
    all.organization = "Acme";
    all.organizationalUnit = "IT";
    all.commonName = "www.example.com";
    CertRequest special;
    special.organization = "Acme, Inc.";
    special.organizationalUnit = "a=b";
    special.commonName = "100% %s %d";
    CertRequest blanks;
    blanks.city = "  Zürich ";
    blanks.commonName = " ";
    const Case cases[] = {
        {"all empty", CertRequest{}, "C=,ST=,L=,O=,OU=,CN="},
        {"all filled", all, "C=US,ST=Texas,L=Austin,O=Acme,OU=IT,CN=www.example.com"},
        {"comma, equals, per cent", special, "C=,ST=,L=,O=Acme, Inc.,OU=a=b,CN=100% %s %d"},
        {"blanks and UTF-8 kept", blanks, "C=,ST=,L=  Zürich ,O=,OU=,CN= "},
    };
    for (const Case& c : cases) {
        // Starts from a non-empty string to show the result replaces the earlier content rather
        // than appending to it.
        std::string subject = "C=XX,CN=left over from before";
        BuildSubjectName(c.request, subject);
        EXPECT_EQ(subject, c.expected) << c.name;
    }
}

// With a 1024-byte buffer at most 1023 bytes are kept, and the cut backs off to the start of a
// character. For 1022 'a' plus "é" (1024 bytes), keeping 1023 would split é, so only the 1022 'a'
// remain. For 1021 'a' plus "é" plus "z", é ends at byte 1023 and only "z" is dropped. Bytes that
// are all continuation bytes give no character start, so the cut falls at the limit. A buffer of 0
// or 1 gives an empty string.
TEST(CutToBuffer, KeepsAtMostBufferMinusOneBytesWithoutSplittingACharacter) {
    const std::string a1022(1022, 'a');
    const std::string a1021(1021, 'a');
    struct Case {
        const char* name;
        std::string text;
        std::size_t buffer;
        std::string expected;
    };
    const Case cases[] = {
        {"short text whole", "Acme", 1024, "Acme"},
        {"exactly 1023 bytes", std::string(1023, 'x'), 1024, std::string(1023, 'x')},
        {"1,500 bytes", std::string(1500, 'x'), 1024, std::string(1023, 'x')},
        {"two-byte character fits whole", a1021 + "é" + "z", 1024, a1021 + "é"},
        {"two-byte character would be split", a1022 + "é", 1024, a1022},
        {"three-byte character would be split", a1021 + "€", 1024, a1021},
        {"four-byte character would be split", a1021 + "😀", 1024, a1021},
        {"not UTF-8: cut at the limit", std::string(1030, '\x80'), 1024, std::string(1023, '\x80')},
        {"buffer of one byte", "abc", 1, ""},
        {"buffer of no bytes", "abc", 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CutToBuffer(c.text, c.buffer), c.expected) << c.name;
    }
}

TEST(ParseUnsigned, AcceptsOnlyPlainDecimalsWithinTheLimit) {
    // kDecimalCases pairs each text with the value it must parse to, or nullopt when it must be
    // rejected.
    for (const DecimalCase& c : kDecimalCases) {
        EXPECT_EQ(ParseUnsigned(c.text, UINT32_MAX), c.value) << '"' << c.text << '"';
    }
    EXPECT_EQ(ParseUnsigned("8192", 8192), 8192u);
    // The limit is inclusive: 8192 passes at limit 8192, while 8193 does not.
    EXPECT_EQ(ParseUnsigned("8193", 8192), std::nullopt);
}

TEST(GetDlgItemInt, ReadsZeroForAnythingButANumber) {
    // Any text the shared table rejects reads as 0, the same as a literal "0".
    for (const DecimalCase& c : kDecimalCases) {
        FakeForm form;
        form.texts[IDC_VALID_DAYS] = c.text;
        EXPECT_EQ(form.GetDlgItemInt(IDC_VALID_DAYS), c.value.value_or(0)) << '"' << c.text << '"';
    }
}

TEST(KeyLengthFromSelection, MapsPositionsAndFallsBackTo2048) {
    // Positions 0 to 3 give 1024, 2048, 3072 and 4096 bits. Every other position, including 4 and
    // 5, gives 2048.
    const std::pair<std::int32_t, std::int32_t> cases[] = {
        {0, 1024}, {1, 2048}, {2, 3072}, {3, 4096}, {-1, 2048}, {4, 2048}, {INT_MIN, 2048}, {INT_MAX, 2048},
    };
    for (const auto& [position, bits] : cases) {
        EXPECT_EQ(KeyLengthFromSelection(position), bits) << position;
    }
}

// The list names RSA lengths first, then the curves; every position outside means RSA.
TEST(KeyTypeFromSelection, CurvesFollowTheRsaLengths) {
    // Positions 4 and 5 are the two curves, and the label checks tie positions to the list's text.
    const std::pair<std::int32_t, KeyType> cases[] = {
        {0, KeyType::Rsa},       {3, KeyType::Rsa},       {4, KeyType::EcdsaP256}, {5, KeyType::EcdsaP384},
        {6, KeyType::Rsa},       {-1, KeyType::Rsa},      {INT_MIN, KeyType::Rsa}, {INT_MAX, KeyType::Rsa},
    };
    for (const auto& [position, type] : cases) {
        EXPECT_EQ(KeyTypeFromSelection(position), type) << position;
    }
    EXPECT_EQ(std::string(kKeyListLabels[4]), "ECDSA P-256");
    EXPECT_EQ(std::string(kKeyListLabels[1]), "RSA 2048 (default)");
}

// Every field is read once in this order. IDC_OTHER_NAMES is read even though the form leaves it
// unset, and the key list is read between the password and the output file.
TEST(ReadCertRequest, ReadsEachFieldOnceInOrder) {
    FakeForm form;
    const std::string longPath = "/tmp/" + std::string(2000, 'p') + ".pfx";
    const std::string longPassword(1500, 'w');
    form.texts = {{IDC_VALID_DAYS, "30"},
                  {IDC_COUNTRY, "US"},
                  {IDC_STATE, "Texas"},
                  {IDC_CITY, "Austin"},
                  {IDC_ORGANIZATION, "Acme"},
                  {IDC_ORGANIZATIONAL_UNIT, std::string(1500, 'u')},
                  {IDC_COMMON_NAME, "example.org"},
                  {IDC_SERIAL_NUMBER, "42"},
                  {IDC_PASSWORD, longPassword},
                  {IDC_OUTPUT_FILE, longPath},
                  {IDC_SIGNING_FILE, "/ca.pfx"},
                  {IDC_SIGNING_PASSWORD, "secret"}};
    // List position 0 is RSA 1024.
    form.selection = 0;

    const CertRequest r = ReadCertRequest(form);

    EXPECT_EQ(form.reads,
              (std::vector<int>{IDC_VALID_DAYS, IDC_COUNTRY, IDC_STATE, IDC_CITY, IDC_ORGANIZATION,
                                IDC_ORGANIZATIONAL_UNIT, IDC_COMMON_NAME, IDC_OTHER_NAMES, IDC_SERIAL_NUMBER,
                                IDC_PASSWORD,
                                IDC_KEY_LENGTH, IDC_OUTPUT_FILE, IDC_SIGNING_FILE, IDC_SIGNING_PASSWORD}));
    EXPECT_EQ(r.validDays, 30u);
    EXPECT_EQ(r.country, "US");
    EXPECT_EQ(r.state, "Texas");
    EXPECT_EQ(r.city, "Austin");
    EXPECT_EQ(r.organization, "Acme");
    // The 1500-byte unit is cut to 1023 bytes, unlike the path and password below, which are kept
    // whole.
    EXPECT_EQ(r.organizationalUnit, std::string(1023, 'u'));
    EXPECT_EQ(r.commonName, "example.org");
    EXPECT_EQ(r.serialNumber, 42u);
    EXPECT_EQ(r.keyLength, 1024);
    // Paths and passwords are taken whole, whatever their length.
    EXPECT_EQ(r.password, longPassword);
    EXPECT_EQ(r.outputFile, longPath);
    EXPECT_EQ(r.signingFile, "/ca.pfx");
    EXPECT_EQ(r.signingPassword, "secret");
}

TEST(ReadCertRequest, EmptyFormGivesZeroNumbersAndDefaultKeyLength) {
    FakeForm form;
    // Position -1 falls back to 2048; empty texts read as 0 for both days and serial.
    form.selection = -1;
    const CertRequest r = ReadCertRequest(form);
    EXPECT_EQ(r.validDays, 0u);
    EXPECT_EQ(r.serialNumber, 0u);
    EXPECT_EQ(r.keyLength, 2048);
    EXPECT_FALSE(HasSigningFile(r));
}

TEST(ReadCertRequest, ReadsSigningPasswordOnlyWithASigningFile) {
    // Any non-empty signing file counts, even a single blank. Only then is the signing password
    // read; otherwise it stays empty.
    const std::pair<const char*, bool> cases[] = {{"", false}, {" ", true}, {"/ca.pfx", true}};
    for (const auto& [signingFile, hasFile] : cases) {
        FakeForm form;
        form.texts = {{IDC_SIGNING_FILE, signingFile}, {IDC_SIGNING_PASSWORD, "secret"}};
        const CertRequest r = ReadCertRequest(form);
        const bool passwordRead =
            std::find(form.reads.begin(), form.reads.end(), IDC_SIGNING_PASSWORD) != form.reads.end();
        EXPECT_EQ(HasSigningFile(r), hasFile) << '"' << signingFile << '"';
        EXPECT_EQ(passwordRead, hasFile) << '"' << signingFile << '"';
        EXPECT_EQ(r.signingPassword, hasFile ? "secret" : "") << '"' << signingFile << '"';
    }
}

}  // namespace
