// SPDX-License-Identifier: Apache-2.0
// The request of one run, whichever front end filled it, and the subject name composed from it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Control numbers by which the logic addresses the form.
enum ControlId : int {
    IDC_GENERATE = 1000,
    IDC_SIGNING_FILE = 1001,
    IDC_BROWSE_SIGNING_FILE = 1002,
    IDC_KEY_LENGTH = 1003,
    IDC_VALID_DAYS = 1004,
    IDC_COMMON_NAME = 1005,
    IDC_COUNTRY = 1006,
    IDC_CITY = 1007,
    IDC_STATE = 1008,
    IDC_ORGANIZATION = 1009,
    IDC_ORGANIZATIONAL_UNIT = 1010,
    IDC_OUTPUT_FILE = 1011,
    IDC_BROWSE_OUTPUT_FILE = 1012,
    IDC_SERIAL_NUMBER = 1013,
    IDC_PASSWORD = 1014,
    IDC_SIGNING_PASSWORD = 1015,
    IDC_LINK_LABEL = 1016,
    IDC_CERT_AUTHORITY = 1017,
    IDC_NAME_LIMITS = 1018,
    IDC_OTHER_NAMES = 1030,
    IDC_PFX_PROTECTION = 1031,
    IDC_SERVER_FILES = 1032,
};

// The buffer through which each subject field is read: at most 1,023 bytes are kept.
inline constexpr std::size_t kSubjectFieldBuffer = 1024;

// The message-box icons the logic asks for; each front end maps them to its own.
enum class MessageIcon { Error, Information };

// The key lengths the form offers, in the order of its list.
inline constexpr std::array<std::int32_t, 4> kKeyLengths = {1024, 2048, 3072, 4096};
// What a key-length position outside the list (nothing selected) stands for.
inline constexpr std::int32_t kDefaultKeyLength = 2048;

// The form's key list as it names its choices: the RSA lengths of kKeyLengths in their order, then
// the ECDSA curves.
inline constexpr std::array<const char*, 6> kKeyListLabels = {"RSA 1024",    "RSA 2048 (default)", "RSA 3072",
                                                              "RSA 4096",    "ECDSA P-256",        "ECDSA P-384"};

// The kinds of key both front ends offer. Ed25519 is left out on purpose: browsers do not accept it
// for web sites.
enum class KeyType { Rsa, EcdsaP256, EcdsaP384 };

// The component's name of a key type ("rsa", "ecdsa-p256", "ecdsa-p384").
const char* KeyTypeName(KeyType type);

// How the private key and certificate are protected inside the .pfx file, named by who reads it.
enum class PfxProtection {
    Compatible,  // 3DES, SHA-1 MAC: every reader, older Windows, macOS, iOS, Android and Java included
    Modern,      // AES-256, SHA-256 MAC: for readers that are all current
};

// Every choice one run makes, each with its default. A new choice is a field here, a line in
// SettingsFor (core/requestsettings.h) and a declaration in the command's option table.
struct CertRequest {
    std::uint32_t validDays = 0;
    std::string country;
    std::string state;
    std::string city;
    std::string organization;
    std::string organizationalUnit;
    std::string commonName;
    std::uint32_t serialNumber = 0;
    std::string password;
    KeyType keyType = KeyType::Rsa;
    std::int32_t keyLength = kDefaultKeyLength;  // of an RSA key
    std::string outputFile;
    std::string signingFile;
    std::string signingPassword;
    // A certificate authority, which can sign others; otherwise a TLS server and client one.
    bool authority = false;
    // DNS names and IP addresses; empty lets the component take the common name.
    std::vector<std::string> altNames;
    // Name limits of a certificate authority: domains ("example.com", it and every name under it),
    // address ranges ("10.0.0.0/8") and e-mail domains ("@example.com") it may vouch for, or not.
    std::vector<std::string> permittedNames;
    std::vector<std::string> excludedNames;
    PfxProtection pfxProtection = PfxProtection::Compatible;
    // Files for web servers and trust stores written with the .pfx, or instead of it; empty for none:
    // the certificate alone, it with the CAs above it but not the root, its private key (PKCS #8,
    // owner-only) and the CAs that issued it.
    std::string certOut;
    std::string chainOut;
    std::string keyOut;
    std::string caOut;
    bool keyEncrypt = false;  // the key file encrypted with the password; web servers want it plain
    // Whether an existing output file may be replaced. The checks before the key narrow it to the
    // user's consent (CheckBeforeKey), so a file that appears meanwhile is left alone.
    bool replaceExisting = true;
};

// The logic's only way to the form and its message box. Texts are UTF-8; lengths count bytes.
// Front ends supply the raw control text; the bounded and numeric reads are shared here so
// that every front end cuts and parses the same way.
class IFormAccess {
public:
    virtual ~IFormAccess() = default;

    // The control's whole text; empty when the control holds none or does not exist.
    std::string GetDlgItemText(int control) { return ControlText(control); }
    // At most bufferSize - 1 bytes of the control's text, never ending inside a character.
    std::string GetDlgItemText(int control, std::size_t bufferSize);
    // The decimal number the control holds; 0 when it holds anything else.
    std::uint32_t GetDlgItemInt(int control);

    // Zero-based position of the key-length list's selection; -1 when nothing is selected.
    virtual std::int32_t GetKeyLengthSelection() = 0;
    // Modal: returns once the user has closed the box.
    virtual void MessageBox(const std::string& text, const std::string& caption, MessageIcon icon) = 0;

protected:
    virtual std::string ControlText(int control) = 0;
};

// The beginning of text that fits a zero-terminated buffer of bufferSize bytes. A UTF-8
// character that would not fit whole is left out rather than split.
std::string CutToBuffer(std::string_view text, std::size_t bufferSize);

// A decimal number made only of ASCII digits (no sign, no blanks) of at most limit; nothing
// for anything else, an empty text included.
std::optional<std::uint64_t> ParseUnsigned(std::string_view text, std::uint64_t limit);

CertRequest ReadCertRequest(IFormAccess& form);
bool HasSigningFile(const CertRequest& request);
// Every file a run writes: the .pfx when given, then the server files asked for.
std::vector<std::string> OutputFiles(const CertRequest& request);
std::int32_t KeyLengthFromSelection(std::int32_t position);
// The key type of a position of the key list; RSA for the RSA lengths and for no selection.
KeyType KeyTypeFromSelection(std::int32_t position);
// Replaces the whole of subject by the request's distinguished name.
void BuildSubjectName(const CertRequest& request, std::string& subject);
