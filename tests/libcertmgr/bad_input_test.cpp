// SPDX-License-Identifier: Apache-2.0
// Every bad input in one table: the call fails, says what is wrong in terms the user knows, and
// never repeats a password.
#include "component.h"
#include "signers.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <ostream>

#include <functional>
#include <vector>

namespace certmgr_test {
namespace {

// kOutputPassword is what the export rows write with, kWrongPassword what the wrong-password rows
// load with; both hold "-Pass-", which the leak check searches for.
constexpr char kWrongPassword[] = "Wrong-Pass-2";
constexpr char kOutputPassword[] = "Out-Pass-3";

using Call = std::function<int32_t(Component&, const TempDir&)>;

// One row of the table; its name becomes the gtest test name, so names must be unique and made
// only of letters, digits and underscores.
struct BadInput {
    const char* name;
    Call call;
    // Every entry must occur somewhere in the error text; only the first "{dir}" in an entry is
    // replaced.
    std::vector<std::string> expected;  // "{dir}" stands for the test's folder
};

// Test names and failure messages show the row by its name.
void PrintTo(const BadInput& row, std::ostream* out) {
    *out << row.name;
}

// Passes arrays straight to CertMgr_Do, for rows that need malformed arrays the Component helpers
// would not build.
int32_t Raw(Component& c, int32_t method, int32_t count, intptr_t* params, intptr_t* lengths) {
    return CertMgr_Do(c.Handle(), method, count, params, lengths);
}

// The text is captured by value, because the returned function runs after this one has returned.
Call Setting(std::string text) {
    return [text](Component& c, const TempDir&) { return c.Apply(text); };
}

// Sets the key length to 512, the smallest the KeyTooShort row allows, so that a row that does
// generate a key makes the smallest one; the setting's own result is ignored, and only the
// creation's result counts.
Call SelfSigned(std::string subject, uint32_t serial = 1) {
    return [subject, serial](Component& c, const TempDir&) {
        c.Apply("CertKeyLength=512");
        return c.CreateSelfSigned(subject, serial);
    };
}

// Builds the subject from the six form fields, taken in the order C, ST, L, O, OU, CN, the order
// in which every row passes them.
Call Subject(const std::string& c, const std::string& st, const std::string& l, const std::string& o,
             const std::string& ou, const std::string& cn) {
    return SelfSigned(SubjectText(c, st, l, o, ou, cn));
}

// Loads one of the prepared signing files with kSignerPassword unless a row passes another one to
// test its refusal.
Call LoadSigner(SignerKind kind, std::string password = kSignerPassword) {
    return [kind, password](Component& c, const TempDir&) { return c.Load(SignerFile(kind), password); };
}

// A certificate authority issued by the signer of `kind`.
Call IssueAuthority(SignerKind kind) {
    // Returns only the issue's result; the earlier calls are unchecked, so a failed load would
    // show up as the issue's failure. Serial 0 is the value that the serial-range message offers
    // for a random serial.
    return [kind](Component& c, const TempDir&) {
        c.Apply("CertKeyLength=512");
        c.Apply("CertAuthority=1");
        c.Load(SignerFile(kind), kSignerPassword);
        return c.IssueSigned("CN=x", 0);
    };
}

// One past the limits the expected texts name: 65 against 64 for O, OU and CN, and 129 against 128
// for ST and L.
const std::string kLongText(65, 'x');
const std::string kLongerText(129, 'x');
// Repeat("ab", 3) gives "ababab". The CN row repeats a two-byte unit 65 times, 130 bytes in all,
// and expects "it holds 65", so that limit counts characters, not bytes.
std::string Repeat(const std::string& unit, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += unit;
    }
    return text;
}

const std::vector<BadInput>& Cases() {
    // Built once, on first use. Rows are grouped by what they check: the calling interface,
    // settings, subject fields, characters that do not show, lookalike host names, attribute
    // rules, serials and the order of calls, signing requests and PEM parts, and signing files.
    static const std::vector<BadInput> cases = {
        // The interface itself.
        {"UnknownMethod", [](Component& c, const TempDir&) { return c.Do(3, {}); }, {"Unknown method 3"}},
        {"NegativeMethod", [](Component& c, const TempDir&) { return c.Do(-1, {}); }, {"Unknown method -1"}},
        {"CountNotTheMethods",
         [](Component& c, const TempDir&) {
             // Static, so the text whose address TextArg puts into the array lives for the whole
             // program.
             static const std::string subject = "CN=x";
             intptr_t params[] = {TextArg(subject), 0};
             intptr_t lengths[] = {0, 0};
             // CreateSelfSigned takes a subject and a serial; a count of 1 is refused even though
             // the array is properly closed after it, and the text names the method and both
             // counts.
             return Raw(c, CERTMGR_CREATE_SELF_SIGNED, 1, params, lengths);
         },
         {"CreateSelfSigned", "takes 2 parameters, not 1"}},
        {"NullParameterArray",
         [](Component& c, const TempDir&) {
             intptr_t lengths[] = {0};
             // The closing-entry row shows that index count must hold a 0, so even a count of 0
             // needs a parameter array; a null one is refused and named.
             return Raw(c, CERTMGR_DISCARD_CERTIFICATE, 0, nullptr, lengths);
         },
         {"DiscardCertificate", "parameter array"}},
        {"NullLengthArray",
         [](Component& c, const TempDir&) {
             static const std::string setting = "CertKeyLength=1024";
             intptr_t params[] = {TextArg(setting), 0};
             // A valid parameter array without a length array: the lengths are required even when
             // every text is zero-terminated.
             return Raw(c, CERTMGR_APPLY_SETTING, 1, params, nullptr);
         },
         {"ApplySetting", "length array"}},
        {"ParameterArrayNotClosed",
         [](Component& c, const TempDir&) {
             static const std::string setting = "CertKeyLength=1024";
             // The entry at index count must be 0; a 7 there is refused as an unclosed array
             // rather than taken as a further parameter.
             intptr_t params[] = {TextArg(setting), 7};
             intptr_t lengths[] = {0, 0};
             return Raw(c, CERTMGR_APPLY_SETTING, 1, params, lengths);
         },
         {"closed by a 0 entry"}},
        {"CountedTextWithZeroByte",
         [](Component& c, const TempDir& dir) {
             // Makes a certificate so that the export has something to write; these results are
             // not checked, only the export's result is.
             c.Apply("CertKeyLength=512");
             c.CreateSelfSigned("CN=x", 1);
             // The length-taking constructor keeps the zero byte that a literal would stop at: ten
             // bytes, with the zero at index 3, which the message reports as byte 4 because it
             // counts from 1.
             static const std::string password("Out\0Pass-3", 10);
             const std::string path = dir.File("out.pfx");
             intptr_t params[] = {TextArg(path), TextArg(password), 0};
             // A non-zero length makes the password a counted text that takes in the zero byte;
             // the path's 0 means it is zero-terminated.
             intptr_t lengths[] = {0, static_cast<intptr_t>(password.size()), 0};
             return Raw(c, CERTMGR_EXPORT_TO_FILE, 2, params, lengths);
         },
         {"The password holds a zero byte at byte 4 of its 10"}},
        {"NegativeLength",
         [](Component& c, const TempDir&) {
             static const std::string setting = "CertKeyLength=1024";
             intptr_t params[] = {TextArg(setting), 0};
             // Lengths below 0 are refused, and the text explains that 0 marks a zero-terminated
             // text.
             intptr_t lengths[] = {-1, 0};
             return Raw(c, CERTMGR_APPLY_SETTING, 1, params, lengths);
         },
         {"The setting has a length of -1 bytes", "0 for a zero-terminated text"}},
        {"NullSubjectText",
         [](Component& c, const TempDir&) {
             // A null pointer in the subject's place, with serial 1, is reported as a missing
             // subject.
             return c.Do(CERTMGR_CREATE_SELF_SIGNED, {0, 1});
         },
         {"The subject is missing"}},

        // Settings.
        {"UnknownSetting", Setting("CertColour=red"), {"\"CertColour\"", "unknown"}},
        {"SettingNameOtherCase", Setting("certkeylength=1024"), {"\"certkeylength\"", "unknown"}},
        {"SettingWithoutEquals", Setting("CertKeyLength"), {"name=value"}},
        {"ValidityZero", Setting("CertValidityTime=0"), {"CertValidityTime", "1 or more"}},
        {"ValidityNotANumber", Setting("CertValidityTime=ten"), {"CertValidityTime", "\"ten\""}},
        {"ValidityNegative", Setting("CertValidityTime=-5"), {"CertValidityTime"}},
        {"ValidityWithBlank", Setting("CertValidityTime= 5"), {"CertValidityTime"}},
        {"ValidityBeyond32Bits", Setting("CertValidityTime=4294967296"), {"CertValidityTime"}},
        {"ValidityPastYear9999", Setting("CertValidityTime=4294967295"), {"CertValidityTime", "9999-12-31"}},
        {"KeyTooShort", Setting("CertKeyLength=511"), {"CertKeyLength", "512 to 8192"}},
        {"KeyTooLong", Setting("CertKeyLength=8193"), {"CertKeyLength", "512 to 8192"}},
        {"KeyEmpty", Setting("CertKeyLength="), {"CertKeyLength"}},
        {"PfxEncryptionUnknown", Setting("PfxEncryption=RC2"), {"PfxEncryption", "3DES (the compatible file)", "AES256 (the modern one)"}},
        {"KeyOutEncryptedNotOneOrZero", Setting("KeyOutEncrypted=yes"), {"KeyOutEncrypted", "1 (encrypt"}},
        {"PfxEncryptionOtherCase", Setting("PfxEncryption=aes256"), {"PfxEncryption"}},
        {"AuthorityNotOneOrZero",
         Setting("CertAuthority=yes"),
         {"CertAuthority must be 1", "or 0", "\"yes\""}},
        {"AltNameNotAHost",
         Setting("CertSubjectAltNames=www.example.com, not a host"),
         {"CertSubjectAltNames", "\"not a host\""}},
        {"AltNameWildcardOverTopLevelDomain",
         Setting("CertSubjectAltNames=*.com"),
         {"CertSubjectAltNames", "\"*.com\"", "at least two labels"}},
        {"AltNameLabelEndsWithHyphen",
         Setting("CertSubjectAltNames=www-.example.com"),
         {"CertSubjectAltNames", "\"www-.example.com\""}},
        {"ReplaceExistingNotABoolean",
         Setting("ReplaceExisting=yes"),
         {"ReplaceExisting must be 1 or 0, not \"yes\"."}},
        {"AltNameEmptyEntry",
         Setting("CertSubjectAltNames=a.example,,b.example"),
         {"CertSubjectAltNames", "empty entry"}},

        // The subject, field by field, as the form labels the fields.
        {"SubjectEmpty", Subject("", "", "", "", "", ""), {"subject is empty"}},
        {"SubjectOnlyBlanks", Subject(" ", "", "", "  ", "", " "), {"subject is empty"}},
        {"CountryThreeLetters",
         Subject("USA", "", "", "", "", "x"),
         {"Country (C) must be a two-letter code, for example US."}},
        {"CountryDigit", Subject("U1", "", "", "", "", "x"), {"Country (C) must be a two-letter code"}},
        {"CountryNotAscii",
         Subject("\xC3\x9C"
                 "S",
                 "", "", "", "", "x"),
         {"Country (C)"}},
        {"StateTooLong", Subject("", kLongerText, "", "", "", "x"), {"State (ST) may hold at most 128"}},
        {"CityTooLong", Subject("", "", kLongerText, "", "", "x"), {"City (L) may hold at most 128"}},
        {"OrganizationTooLong",
         Subject("", "", "", kLongText, "", "x"),
         {"Organization (O) may hold at most 64 characters; it holds 65."}},
        {"UnitTooLong",
         Subject("", "", "", "", kLongText, "x"),
         {"Organizational Unit (OU) may hold at most 64"}},
        {"CommonNameTooLong",
         Subject("", "", "", "", "", kLongText),
         {"Common Name (CN) may hold at most 64"}},
        {"CommonNameTooLongInCharacters",
         Subject("", "", "", "", "", Repeat("\xC3\xA9", 65)),
         {"Common Name (CN)", "it holds 65."}},
        {"OrganizationNotUtf8",
         Subject("", "", "", "Acme \xFF", "", "x"),
         {"Organization (O) is not valid UTF-8 text."}},
        // U+D800, a surrogate: well-formed bytes, but no character.
        {"OrganizationWithSurrogate",
         Subject("", "", "", "Acme \xED\xA0\x80", "", "x"),
         {"Organization (O) is not valid UTF-8 text."}},

        // Characters that do not show, in any field: controls, bidirectional controls, zero widths.
        {"CommonNameWithLineFeed",
         Subject("", "", "", "", "", "host\nname"),
         {"Common Name (CN) holds a control character (U+000A)"}},
        {"StateWithTabInside",
         Subject("", "a\tb", "", "", "", "x"),
         {"State (ST) holds a control character (U+0009)"}},
        {"CommonNameWithUnitSeparator",
         Subject("", "", "", "", "",
                 "a\x1F"
                 "b"),
         {"Common Name (CN) holds a control character (U+001F)"}},
        {"CityWithDelete",
         Subject("", "", "a\x7F", "", "", "x"),
         {"City (L) holds a control character (U+007F)"}},
        {"UnitWithC1Control",
         Subject("", "", "", "", "a\xC2\x85", "x"),
         {"Organizational Unit (OU) holds a control character (U+0085)"}},
        {"OrganizationWithRightToLeftOverride",
         Subject("", "", "", "Acme\xE2\x80\xAEtxt.exe", "", "x"),
         {"Organization (O) holds a bidirectional control character (U+202E)"}},
        {"CommonNameWithIsolate",
         Subject("", "", "", "", "", "\xE2\x81\xA6x"),
         {"Common Name (CN) holds a bidirectional control character (U+2066)"}},
        {"CommonNameWithZeroWidthSpace",
         Subject("", "", "", "", "", "pay\xE2\x80\x8Bpal.com"),
         {"Common Name (CN) holds a zero-width character (U+200B)"}},
        {"CommonNameWithZeroWidthJoiner",
         Subject("", "", "", "", "", "a\xE2\x80\x8D"),
         {"Common Name (CN) holds a zero-width character (U+200D)"}},
        {"OrganizationWithByteOrderMark",
         Subject("", "", "",
                 "\xEF\xBB\xBF"
                 "Acme",
                 "", "x"),
         {"Organization (O) holds a zero-width character (U+FEFF)"}},
        // ...and whatever else Unicode's tables call a format, separator or default-ignorable character.
        {"OrganizationWithLeftToRightMark",
         Subject("", "", "", "Acme\xE2\x80\x8E", "", "x"),
         {"Organization (O) holds a bidirectional control character (U+200E)"}},
        {"CommonNameWithArabicLetterMark",
         Subject("", "", "", "", "", "a\xD8\x9C" "b"),
         {"Common Name (CN) holds a bidirectional control character (U+061C)"}},
        {"CommonNameWithWordJoiner",
         Subject("", "", "", "", "", "pay\xE2\x81\xA0pal.com"),
         {"Common Name (CN) holds a format character (U+2060)"}},
        {"CommonNameWithSoftHyphen",
         Subject("", "", "", "", "", "pay\xC2\xADpal.com"),
         {"Common Name (CN) holds a format character (U+00AD)"}},
        {"CityWithLineSeparator",
         Subject("", "", "a\xE2\x80\xA8" "b", "", "", "x"),
         {"City (L) holds a line or paragraph separator (U+2028)"}},
        {"StateWithParagraphSeparator",
         Subject("", "a\xE2\x80\xA9", "", "", "", "x"),
         {"State (ST) holds a line or paragraph separator (U+2029)"}},
        {"UnitWithTagCharacter",
         Subject("", "", "", "", "IT\xF3\xA0\x81\x81", "x"),
         {"Organizational Unit (OU) holds a format character (U+E0041)"}},
        {"OrganizationWithHangulFiller",
         Subject("", "", "", "\xE3\x85\xA4", "", "x"),
         {"Organization (O) holds an invisible character (U+3164)"}},
        {"CommonNameWithVariationSelector",
         Subject("", "", "", "", "", "a\xEF\xB8\x8F"),
         {"Common Name (CN) holds an invisible character (U+FE0F)"}},
        {"AltNameWithSoftHyphen",
         Setting("CertSubjectAltNames=pay\xC2\xADpal.com"),
         {"CertSubjectAltNames", "holds a character that does not show (U+00AD)"}},

        // Host names that would pass for others, shown in the "xn--" form that clients compare.
        {"CommonNameMixingScripts",
         Subject("", "", "", "", "", "p\xD0\xB0ypal.com"),
         {"Common Name (CN)", "\"xn--pypal-4ve\"", "mixes the scripts Cyrillic and Latin"}},
        {"AltNameMixingScriptsAsALabel",
         Setting("CertSubjectAltNames=www.xn--pypal-4ve.com"),
         {"CertSubjectAltNames", "\"xn--pypal-4ve\"", "mixes the scripts Cyrillic and Latin"}},
        {"CommonNameWithBrokenALabel",
         Subject("", "", "", "", "", "xn--zz.example"),
         {"Common Name (CN)", "\"xn--zz\" is not a valid internationalized label"}},
        {"AltNameWithUnderscoreInUnicodeLabel",
         Setting("CertSubjectAltNames=b\xC3\xBC_cher.example"),
         {"CertSubjectAltNames", "\"xn--b_cher-3ya\" is not a valid internationalized label"}},

        // One common name, attributes that hold text, and the form's size for every value.
        {"TwoCommonNames", SelfSigned("CN=a.example,O=Acme,CN=b.example"), {"more than one common name"}},
        {"UniqueIdentifierAsText",
         SelfSigned("CN=x,x500UniqueIdentifier=abc"),
         {"x500UniqueIdentifier holds no text but a bit string"}},
        {"CertificateAttributeAsText", SelfSigned("CN=x,userCertificate=abc"), {"userCertificate holds no text"}},
        {"DescriptionBeyondTheFormsSize",
         SelfSigned("CN=x,description=" + std::string(1024, 'd')),
         {"description may hold at most 1023 bytes; it holds 1024."}},
        {"StreetOf100Kilobytes",
         SelfSigned("CN=x,street=" + std::string(100 * 1024, 's')),
         {"The subject is 102412 bytes long; at most 65536 are taken."}},
        {"SubjectWithoutAttribute", SelfSigned("hello, world"), {"does not start with an attribute"}},
        {"EmailNotAscii", SelfSigned("CN=x,emailAddress=j\xC3\xB6@example.com"), {"emailAddress"}},

        // Serial numbers and the order of calls.
        {"SerialBeyond32Bits",
         [](Component& c, const TempDir&) {
             static const std::string subject = "CN=x";
             // 2 to the 40th is beyond the 32-bit range the row's name refers to; the text also
             // offers 0 for a random serial.
             return c.Do(CERTMGR_CREATE_SELF_SIGNED, {TextArg(subject), static_cast<intptr_t>(1LL << 40)});
         },
         {"serial number", "out of range", "0 for a random one"}},
        // A certificate authority's issuer and serial number must name one certificate.
        {"SerialOfTheSigner",
         [](Component& c, const TempDir&) {
             // The load's result is ignored, since only the issue's refusal is checked.
             c.Load(SignerFile(SignerKind::Aes256), kSignerPassword);
             // Uses the serial of RsaCa(), the certificate that the expected text names as the
             // signer, so the new certificate would carry the same serial as the signing
             // certificate.
             return c.IssueSigned("CN=x",
                                  static_cast<uint32_t>(ASN1_INTEGER_get(X509_get0_serialNumber(RsaCa()))));
         },
         {"is the signing certificate's own (\"Test RSA CA\")", "Firefox refuses a repeat"}},
        {"AuthorityBelowPathLength0",
         IssueAuthority(SignerKind::PathLength0),
         {"\"Test Path Length 0 CA\" may not sign further certificate authorities (its path length is 0)"}},
        {"AuthorityBelowARootOfPathLength1",
         IssueAuthority(SignerKind::BelowPathLength1),
         {"\"Test Path Length 1 Root\" allows no more certificate authorities below the signing certificate "
          "(its "
          "path length is 1)"}},
        // The smallest allowance of the chain counts, not the signer's own larger one.
        {"AuthorityBelowARootOfPathLength1WithinPathLength5",
         IssueAuthority(SignerKind::PathLength5BelowPathLength1),
         {"\"Test Path Length 1 Root\" allows no more certificate authorities below the signing "
          "certificate"}},
        {"IssueWithoutSigningCertificate",
         [](Component& c, const TempDir&) { return c.IssueSigned("CN=x", 1); },
         {"No signing certificate is loaded"}},
        {"ExportWithoutCertificate",
         [](Component& c, const TempDir& dir) { return c.Export(dir.File("out.pfx"), kOutputPassword); },
         {"no certificate to export"}},
        {"ExportAfterDiscard",
         [](Component& c, const TempDir& dir) {
             c.Apply("CertKeyLength=512");
             c.CreateSelfSigned("CN=x", 1);
             // After Discard the export finds nothing and gives the same text as an export with no
             // certificate at all.
             c.Discard();
             return c.Export(dir.File("out.pfx"), kOutputPassword);
         },
         {"no certificate to export"}},
        // A failed creation must not leave the earlier certificate to be written in its place.
        {"ExportAfterFailedCreation",
         [](Component& c, const TempDir& dir) {
             c.Apply("CertKeyLength=512");
             c.CreateSelfSigned("CN=first", 1);
             // Fails on the three-letter country, as in the CountryThreeLetters row; the first
             // certificate must not outlive this failure.
             c.CreateSelfSigned("C=USA,CN=second", 2);
             return c.Export(dir.File("out.pfx"), kOutputPassword);
         },
         {"no certificate to export"}},
        {"ExportToEmptyPath",
         [](Component& c, const TempDir&) {
             c.Apply("CertKeyLength=512");
             c.CreateSelfSigned("CN=x", 1);
             // An empty path gets its own text instead of being treated as a file that cannot be
             // written.
             return c.Export("", kOutputPassword);
         },
         {"No output file was given"}},

        // Signing requests and PEM parts.
        {"SignRequestWithoutSigningCertificate",
         [](Component& c, const TempDir& dir) { return c.SignRequest(dir.File("request.csr"), 0); },
         {"No signing certificate is loaded: load one before signing a request."}},
        {"SignMissingRequest",
         [](Component& c, const TempDir& dir) {
             c.Load(SignerFile(SignerKind::Ec), kSignerPassword);
             // The signer is loaded first so that the row reaches the request file; the expected
             // path lies in the test's folder.
             return c.SignRequest(dir.File("none.csr"), 0);
         },
         {"{dir}/none.csr", "does not exist"}},
        {"SignRequestTooLarge",
         [](Component& c, const TempDir& dir) {
             // 300 KiB of a single letter: the content does not matter here, because the text
             // reports the size over 256 KiB.
             WriteFileBytes(dir.File("big.csr"), std::string(300 * 1024, 'A'));
             c.Load(SignerFile(SignerKind::Ec), kSignerPassword);
             return c.SignRequest(dir.File("big.csr"), 0);
         },
         {"signing request file", "larger than 256 KiB"}},
        {"KeyTypeUnknown", Setting("CertKeyType=ed25519"),
         {"CertKeyType must be one of rsa, ecdsa-p256, ecdsa-p384, not \"ed25519\"."}},
        {"PemWithoutCertificate",
         [](Component& c, const TempDir& dir) { return c.ExportPem(dir.File("c.pem"), CERTMGR_PEM_CHAIN); },
         {"There is no certificate to write"}},
        {"PemRequestOfACertificate",
         [](Component& c, const TempDir& dir) {
             // ecdsa-p256 is one of the three key types the KeyTypeUnknown row lists.
             c.Apply("CertKeyType=ecdsa-p256");
             c.CreateSelfSigned("CN=x", 1);
             // A self-signed certificate leaves no signing request behind, so asking for the
             // request part has nothing to write.
             return c.ExportPem(dir.File("r.pem"), CERTMGR_PEM_REQUEST);
         },
         {"There is no signing request to write"}},
        // A failed request must not leave the earlier key to be written in its place.
        {"PemKeyAfterFailedRequest",
         [](Component& c, const TempDir& dir) {
             c.Apply("CertKeyType=ecdsa-p256");
             c.CreateRequest("CN=first");
             // This request fails on the country, as in the CountryThreeLetters row, and must take
             // the first request's key with it.
             c.CreateRequest("C=USA,CN=second");
             return c.ExportPem(dir.File("k.pem"), CERTMGR_PEM_PRIVATE_KEY);
         },
         {"There is no private key to write"}},
        {"PemUnknownPart",
         [](Component& c, const TempDir& dir) {
             c.Apply("CertKeyType=ecdsa-p256");
             c.CreateSelfSigned("CN=x", 1);
             // 5 is outside the part numbers the component knows, and the text quotes it.
             return c.ExportPem(dir.File("x.pem"), 5);
         },
         {"The part 5 is unknown"}},

        // Signing files.
        {"LoadMissingFile",
         [](Component& c, const TempDir& dir) { return c.Load(dir.File("none.pfx"), "pw"); },
         {"{dir}/none.pfx", "does not exist"}},
        {"LoadFolder",
         [](Component& c, const TempDir& dir) { return c.Load(dir.Path().string(), "pw"); },
         {"{dir}", "is a folder"}},
        {"LoadEmptyPath",
         [](Component& c, const TempDir&) { return c.Load("", "pw"); },
         {"No signing certificate file was given"}},
        {"LoadNotPkcs12", LoadSigner(SignerKind::NotPkcs12), {"certificate.pem", "is not a PKCS #12"}},
        {"LoadEmptyFile", LoadSigner(SignerKind::EmptyFile), {"is not a PKCS #12"}},
        {"LoadTruncatedFile", LoadSigner(SignerKind::Truncated), {"is not a PKCS #12"}},
        {"LoadWrongPassword",
         LoadSigner(SignerKind::Aes256, kWrongPassword),
         {"password", "is wrong."}},
        {"LoadWrongPasswordOfRc2File", LoadSigner(SignerKind::Rc2, kWrongPassword), {"password", "is wrong"}},
        {"LoadEmptyPasswordOfProtectedFile", LoadSigner(SignerKind::TripleDes, ""), {"password", "is wrong"}},
        {"LoadPasswordOfUnprotectedFile",
         LoadSigner(SignerKind::EmptyPassword, kWrongPassword),
         {"password", "is wrong"}},
        {"LoadWithoutKey", LoadSigner(SignerKind::NoKey), {"no-key.pfx", "no private key"}},
        {"LoadKeyWithoutItsCertificate",
         LoadSigner(SignerKind::Mismatch),
         {"no certificate that matches its private key"}},
        {"LoadNotACa",
         LoadSigner(SignerKind::NotCa),
         {"not-ca.pfx", "cannot sign certificates", "CA:FALSE",
          "\"Can sign other certificates (certificate authority)\" checked (ombrel-cli: --ca)"}},
        {"LoadWithoutCertSign",
         LoadSigner(SignerKind::NoCertSign),
         {"cannot sign certificates", "keyCertSign"}},
        {"LoadExpired", LoadSigner(SignerKind::Expired), {"expired.pfx", "expired on"}},
        {"LoadNotYetValid",
         LoadSigner(SignerKind::NotYetValid),
         {"not-yet-valid.pfx", "is not valid before"}},
        {"LoadWithoutBasicConstraints",
         LoadSigner(SignerKind::NoBasicConstraints),
         {"no-basic-constraints.pfx", "not marked as a certificate authority"}},
        {"LoadDamagedSignature",
         LoadSigner(SignerKind::BadSignature),
         {"bad-signature.pfx", "signature does not verify", "\"Test Root CA\""}},
        {"LoadDamagedSelfSignature",
         LoadSigner(SignerKind::BadSelfSignature),
         {"bad-self-signature.pfx", "signature does not verify with the key of its own"}},
    };
    // Returns the static table by reference; ValuesIn copies the rows into gtest's parameter list.
    return cases;
}

// An empty fixture: each row's parameter carries the whole test.
class BadInputTest : public testing::TestWithParam<BadInput> {};

// Each row gets a fresh folder and instance, so no row depends on another's state or order.
TEST_P(BadInputTest, FailsWithAClearText) {
    const BadInput& row = GetParam();
    TempDir dir;
    Component component;
    // Any non-zero result passes; the rows check the text, not the result code.
    EXPECT_NE(row.call(component, dir), 0);
    // Read once, right after the failing call on a new instance, so it can only be that call's
    // text.
    const std::string text = component.Error();
    for (std::string expected : row.expected) {
        // Only the first "{dir}" is replaced, 5 being its length; no entry holds more than one.
        if (const auto at = expected.find("{dir}"); at != std::string::npos) {
            expected.replace(at, 5, dir.Path().string());
        }
        EXPECT_NE(text.find(expected), std::string::npos) << "expected \"" << expected << "\" in: " << text;
    }
    // Both passwords defined at the top hold "-Pass-", so this catches either of them in any row's
    // text.
    EXPECT_EQ(text.find("-Pass-"), std::string::npos) << "a password leaked into: " << text;
    // Every message must be a full sentence that ends with a full stop.
    EXPECT_EQ(text.back(), '.') << text;
}

// The third argument names each test after its row, for example
// CertMgr/BadInputTest.FailsWithAClearText/UnknownMethod.
INSTANTIATE_TEST_SUITE_P(CertMgr, BadInputTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<BadInput>& info) { return info.param.name; });

}  // namespace
}  // namespace certmgr_test
