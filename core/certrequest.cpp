// SPDX-License-Identifier: Apache-2.0
#include "core/certrequest.h"

#include <certmgr.h>
#include "core/formwords.h"

#include <charconv>

std::string IFormAccess::GetDlgItemText(int control, std::size_t bufferSize) {
    // With kSubjectFieldBuffer (1024), at most 1,023 bytes are kept.
    return CutToBuffer(ControlText(control), bufferSize);
}

std::uint32_t IFormAccess::GetDlgItemInt(int control) {
    // The UINT32_MAX limit keeps the cast lossless. Anything ParseUnsigned refuses becomes 0, so "
    // 365", "-1" and "4294967296" all read as 0.
    return static_cast<std::uint32_t>(ParseUnsigned(ControlText(control), UINT32_MAX).value_or(0));
}

std::string CutToBuffer(std::string_view text, std::size_t bufferSize) {
    if (bufferSize == 0) {
        return {};
    }
    // end is both the number of bytes kept and the index of the first byte dropped.
    std::size_t end = bufferSize - 1;
    if (text.size() <= end) {
        return std::string(text);
    }
    // Back up over continuation bytes (10xxxxxx) so the cut falls before the lead byte of
    // the character that straddles the limit. A character has at most three of them; a longer
    // run is not UTF-8, and is cut at the limit like any other bytes.
    const std::size_t limit = end;
    // With bufferSize 4 and "ab€" (bytes 61 62 E2 82 AC), end 3 holds 82, a continuation byte, so
    // end backs up to 2, the lead byte E2, and "ab" is kept.
    while (end > 0 && limit - end < 3 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    // True only when backing up stopped on a continuation byte, either after three steps or at the
    // start of the text.
    if ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        end = limit;
    }
    return std::string(text.substr(0, end));
}

std::optional<std::uint64_t> ParseUnsigned(std::string_view text, std::uint64_t limit) {
    std::uint64_t value = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars accepts no blank; a sign is refused here, and overflow is reported, not wrapped.
    auto [ptr, ec] = std::from_chars(first, last, value);
    // ptr != last refuses trailing text such as "12a". value > limit turns away a number that fits
    // in 64 bits but exceeds the caller's range.
    if (text.empty() || text.front() == '-' || ec != std::errc{} || ptr != last || value > limit) {
        return std::nullopt;
    }
    return value;
}

CertRequest ReadCertRequest(IFormAccess& form) {
    CertRequest request;
    request.validDays = form.GetDlgItemInt(IDC_VALID_DAYS);
    // Subject fields are bounded. The other-names list, password and file names are read whole.
    request.country = form.GetDlgItemText(IDC_COUNTRY, kSubjectFieldBuffer);
    request.state = form.GetDlgItemText(IDC_STATE, kSubjectFieldBuffer);
    request.city = form.GetDlgItemText(IDC_CITY, kSubjectFieldBuffer);
    request.organization = form.GetDlgItemText(IDC_ORGANIZATION, kSubjectFieldBuffer);
    request.organizationalUnit = form.GetDlgItemText(IDC_ORGANIZATIONAL_UNIT, kSubjectFieldBuffer);
    request.commonName = form.GetDlgItemText(IDC_COMMON_NAME, kSubjectFieldBuffer);
    request.altNames = SplitOtherNames(form.GetDlgItemText(IDC_OTHER_NAMES));
    // When the other-names control yields no name, the list is built from the common name.
    if (request.altNames.empty()) {
        request.altNames = AltNamesForCommonName(request.commonName);
    }
    request.serialNumber = form.GetDlgItemInt(IDC_SERIAL_NUMBER);
    request.password = form.GetDlgItemText(IDC_PASSWORD);
    // One selection sets both fields. An ECDSA position (4 or 5) lies outside kKeyLengths, so
    // keyLength falls back to 2048, a value only RSA keys use.
    const std::int32_t keyPosition = form.GetKeyLengthSelection();
    request.keyType = KeyTypeFromSelection(keyPosition);
    request.keyLength = KeyLengthFromSelection(keyPosition);
    request.outputFile = form.GetDlgItemText(IDC_OUTPUT_FILE);
    request.signingFile = form.GetDlgItemText(IDC_SIGNING_FILE);
    // Without a signing file, signingPassword stays empty. Fields the form has no control for,
    // such as authority, name limits and server files, keep their defaults.
    if (HasSigningFile(request)) {
        request.signingPassword = form.GetDlgItemText(IDC_SIGNING_PASSWORD);
    }
    return request;
}

const char* KeyTypeName(KeyType type) {
    switch (type) {
        case KeyType::EcdsaP256:
            return CERTMGR_KEY_TYPE_ECDSA_P256;
        case KeyType::EcdsaP384:
            return CERTMGR_KEY_TYPE_ECDSA_P384;
        // Rsa breaks out to the shared return, which also answers any value outside the enum.
        case KeyType::Rsa:
            break;
    }
    return CERTMGR_KEY_TYPE_RSA;
}

std::vector<std::string> OutputFiles(const CertRequest& request) {
    std::vector<std::string> files;
    // Files come in this order: .pfx, certificate, chain, key, CA. Empty names are skipped and
    // duplicates are kept.
    for (const std::string* file : {&request.outputFile, &request.certOut, &request.chainOut, &request.keyOut,
                                     &request.caOut}) {
        if (!file->empty()) {
            files.push_back(*file);
        }
    }
    return files;
}

bool HasSigningFile(const CertRequest& request) {
    return !request.signingFile.empty();
}

std::int32_t KeyLengthFromSelection(std::int32_t position) {
    // -1 (nothing selected) and the ECDSA positions 4 and 5 give 2048; position 2 gives 3072.
    if (position < 0 || static_cast<std::size_t>(position) >= kKeyLengths.size()) {
        return kDefaultKeyLength;
    }
    return kKeyLengths[static_cast<std::size_t>(position)];
}

KeyType KeyTypeFromSelection(std::int32_t position) {
    constexpr auto kRsaEntries = static_cast<std::int32_t>(kKeyLengths.size());
    // kRsaEntries is 4, so the curves sit at positions 4 and 5, and -1 or any position from 6 up
    // counts as RSA.
    if (position == kRsaEntries) {
        return KeyType::EcdsaP256;
    }
    if (position == kRsaEntries + 1) {
        return KeyType::EcdsaP384;
    }
    return KeyType::Rsa;
}

void BuildSubjectName(const CertRequest& request, std::string& subject) {
    // Fields are copied byte for byte: nothing is escaped, trimmed or left out.
    subject.clear();
    subject.append("C=").append(request.country).append(",");
    subject.append("ST=").append(request.state).append(",");
    subject.append("L=").append(request.city).append(",");
    subject.append("O=").append(request.organization).append(",");
    subject.append("OU=").append(request.organizationalUnit).append(",");
    // CN gets no trailing comma. With only CN "host" set, subject becomes
    // "C=,ST=,L=,O=,OU=,CN=host".
    subject.append("CN=").append(request.commonName);
}
