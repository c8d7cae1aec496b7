// SPDX-License-Identifier: Apache-2.0
#include "readback.h"

#include "errors.h"
#include "fileio.h"
#include "keygen.h"
#include "pkcs12.h"
#include "progress.h"

#include <openssl/bio.h>
#include <openssl/err.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace certmgr {

namespace {

// Far above any real .pfx; stops a wrong path from reading a disk image into memory.
constexpr std::size_t kLargestFile = 16 * 1024 * 1024;

// The reader words its messages for the signing file; here the file plays another part.
std::string AsOtherFile(std::string text, const std::string& role) {
    // Replaces every occurrence of the reader's phrase with `role`. The next search starts just
    // past the inserted text, so a role that contains the phrase is not matched again. For
    // example, "Cannot read signing certificate file x" becomes "Cannot read written file x".
    static const std::string kSigning = "signing certificate file";
    for (std::size_t at = text.find(kSigning); at != std::string::npos;
         at = text.find(kSigning, at + role.size())) {
        text.replace(at, kSigning.size(), role);
    }
    return text;
}

// Reads with pread from offset 0 and keeps its own offset, so the descriptor's file position is
// neither used nor moved. It returns at end of file, when pread gives 0.
std::string ReadBack(int fd, const std::string& path) {
    std::string content;
    char buffer[16384];
    for (off_t offset = 0;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
        // An interrupted read is retried at the same offset.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            Fail("Cannot write " + Quoted(path) + ": the file could not be read back after writing (" +
                 std::string(std::strerror(errno)) + "), so it was not put in place.");
        }
        if (got == 0) {
            return content;
        }
        content.append(buffer, static_cast<std::size_t>(got));
        offset += got;
        // The size is checked after each append, so a file of exactly kLargestFile bytes passes.
        // The chunk that takes it past that size fails.
        if (content.size() > kLargestFile) {
            Fail("Cannot write " + Quoted(path) +
                 ": the file read back is larger than what was written, "
                 "so it was not put in place.");
        }
    }
}

// Chains match only when they have the same count and the certificates are equal in the same
// order. The same certificates in another order do not match.
bool SameChain(const STACK_OF(X509) * read, const STACK_OF(X509) * written) {
    if (sk_X509_num(read) != sk_X509_num(written)) {
        return false;
    }
    for (int i = 0; i < sk_X509_num(read); ++i) {
        if (X509_cmp(sk_X509_value(read, i), sk_X509_value(written, i)) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Decodes the bytes read back with the same reader and password. It then compares the certificate,
// the key and the chain with what was written, and the first difference refuses the file.
void CheckReadsBack(const CryptoContext& context, int fd, const std::string& path, const char* password,
                    const Identity& written) {
    const std::string der = ReadBack(fd, path);
    const std::string refused = "Cannot write " + Quoted(path) +
                                ": the file as written does not read back with its password, so it was not "
                                "put in place";
    Identity read;
    try {
        // With a null sink, Step returns at once, so this decoding raises no events and cannot be
        // stopped.
        StepProgress silent(nullptr, nullptr, std::string());
        read = DecodePkcs12(context, der, path, password, silent);
    } catch (const Cancelled&) {
        throw;
    } catch (const Failure& failure) {
        // The password is the one just used to write it: what fails is the file, not the password.
        if (failure.Result() == CERTMGR_WRONG_PASSWORD) {
            Fail(refused + ": its integrity check or encryption does not match its contents.");
        }
        // Any other failure keeps the reader's text, with the signing-file wording changed to
        // "written file".
        Fail(refused + ". " + AsOtherFile(failure.what(), "written file"));
    }
    if (X509_cmp(read.cert.get(), written.cert.get()) != 0) {
        Fail(refused + ": it holds another certificate.");
    }
    // Any result other than 1 refuses, whether the keys differ or cannot be compared. The error
    // queue is cleared so the comparison's notes do not show up in later reports.
    if (EVP_PKEY_eq(read.key.get(), written.key.get()) != 1) {
        ERR_clear_error();
        Fail(refused + ": it holds another private key.");
    }
    if (!SameChain(read.chain.get(), written.chain.get())) {
        Fail(refused + ": its chain of CA certificates differs from the one written.");
    }
}

// Failures are rethrown with the same result code, and their text is reworded to name a
// certificate file. A Cancelled is passed on unchanged.
Identity LoadIdentity(const CryptoContext& context, const std::string& path, const char* password) {
    try {
        const std::string der = ReadWholeFile(path, "certificate file", kLargestFile);
        StepProgress silent(nullptr, nullptr, std::string());
        return DecodePkcs12(context, der, path, password, silent);
    } catch (const Cancelled&) {
        throw;
    } catch (const Failure& failure) {
        throw Failure(AsOtherFile(failure.what(), "certificate file"), failure.Result());
    }
}

// Only the first common-name entry is tried. If there is none, or it cannot be turned into UTF-8,
// the whole subject is printed on one line. An empty string comes back when printing fails too.
std::string FriendlyNameOf(X509* cert) {
    const X509_NAME* subject = X509_get_subject_name(cert);
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index >= 0) {
        unsigned char* utf8 = nullptr;
        const int size =
            ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
        if (size >= 0) {
            std::string name(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(size));
            OPENSSL_free(utf8);
            return name;
        }
        ERR_clear_error();
    }
    OsslPtr<BIO, BIO_free_all> bio(BIO_new(BIO_s_mem()));
    // One-line form without escaping bytes above 0x7F, so UTF-8 names stay readable, and without
    // spaces around "=".
    constexpr unsigned long kFlags = (XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB & ~XN_FLAG_SPC_EQ);
    if (!bio || X509_NAME_print_ex(bio.get(), subject, 0, kFlags) < 0) {
        ERR_clear_error();
        return {};
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // A subject with no entries prints nothing and gives an empty name.
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

}  // namespace certmgr
