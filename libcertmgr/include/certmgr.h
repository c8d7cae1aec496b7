/* SPDX-License-Identifier: Apache-2.0 */
/*
 * The certificate manager's C interface: four functions, an opaque handle, and
 * methods invoked by number with two parallel argument arrays.
 *
 * Each argument array has count + 1 pointer-wide entries and is closed by a 0
 * entry. A text parameter is the address of a UTF-8 text: zero-terminated when
 * its entry in the length array is 0, otherwise exactly that many bytes, none of
 * them zero. A number is passed as the value itself. Every method returns 0 for
 * success and any other value for failure; CertMgr_GetLastError then describes
 * the failure.
 *
 * One instance is used by one thread at a time; separate instances may work in
 * parallel. A call that meets another thread's call on the same instance fails
 * at once with CERTMGR_BUSY; on the refused thread CertMgr_GetLastError then
 * says so, while the running call's own text is left untouched.
 *
 * CertMgr_GetLastError gives the calling thread's own copy of the text of its
 * last failed call on the instance, so no other thread's call can change it.
 * A handle that CertMgr_Destroy has freed, or that CertMgr_Create never
 * returned, is refused by every function without harm; handles are never reused.
 */
#ifndef CERTMGR_H
#define CERTMGR_H

#include <stdint.h>

#if defined(__GNUC__)
#define CERTMGR_API __attribute__((visibility("default")))
#else
#define CERTMGR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Method numbers for CertMgr_Do, with their parameters in order. */
enum {
    CERTMGR_APPLY_SETTING = 1,            /* setting text "name=value" */
    CERTMGR_CREATE_SELF_SIGNED = 2,       /* subject text, serial number (0: a random one) */
    CERTMGR_DISCARD_CERTIFICATE = 4,      /* none */
    CERTMGR_EXPORT_TO_FILE = 6,           /* file path (may be empty, see below), password */
    CERTMGR_LOAD_SIGNING_CERTIFICATE = 8, /* file path, password, unused text */
    CERTMGR_ISSUE_SIGNED = 10,            /* subject text, serial number (0: a random one) */
    /* Issues, with the loaded signing certificate, a certificate for the key of a signing request
     * (PKCS #10, PEM or DER) whose own signature verifies: its subject, and its requested alternative
     * names unless CertSubjectAltNames gives others; none of its other extensions. The profile,
     * validity, serial number and name checks are those of IssueSigned. Raises CERTMGR_EVENT_REQUEST
     * first. The certificate has no private key here: write it with CERTMGR_EXPORT_PEM. */
    CERTMGR_SIGN_REQUEST = 12,            /* request file path, serial number (0: a random one) */
    /* Makes a new key (CertKeyType, CertKeyLength) and a signing request for it, with the subject and
     * the alternative names a certificate would get; write both with CERTMGR_EXPORT_PEM. */
    CERTMGR_CREATE_REQUEST = 14,          /* subject text */
    /* Writes one part of what was made last, as PEM, to a new file (ReplaceExisting applies). */
    CERTMGR_EXPORT_PEM = 16,              /* file path, part (CERTMGR_PEM_...) */
    CERTMGR_LOAD_CERTIFICATE = 18,        /* file path, password */
    /* Describes a .pfx (opened with the password, within the bounds of a signing file), a PEM or DER
     * certificate or a PEM bundle: raises CERTMGR_EVENT_DESCRIPTION once, then returns. The password
     * is not used for other files. Changes nothing in the instance. */
    CERTMGR_DESCRIBE_FILE = 20,           /* file path, password */
    CERTMGR_READ_CERTIFICATE = 22         /* file path, password (not read for a certificate file) */
};

/* The parts CERTMGR_EXPORT_PEM writes. */
enum {
    CERTMGR_PEM_CERTIFICATE = 1, /* the certificate alone */
    CERTMGR_PEM_CHAIN = 2,       /* the certificate, then its issuers up to, without, the root */
    CERTMGR_PEM_REQUEST = 3,     /* the signing request of CERTMGR_CREATE_REQUEST */
    CERTMGR_PEM_PRIVATE_KEY = 4  /* the new private key, PKCS #8 unencrypted; the file is 0600 */
};

/* CERTMGR_LOAD_CERTIFICATE reads any .pfx, within the same bounds as a signing file, and makes its
 * certificate, key and the certificates that issued it the current certificate, as if it had just
 * been made: CERTMGR_EXPORT_TO_FILE then writes it again, in this instance's protection and pieces.
 * The signing certificate loaded, if any, is left as it is.
 *
 * CERTMGR_EXPORT_TO_FILE writes the .pfx and every piece file asked for with the settings below, all
 * or nothing: each file goes to an owner-only temporary file beside it, is flushed and then moved into
 * place; when one fails, none is left and every file that was replaced is put back. The .pfx is read
 * back with its password (its MAC, every part, the key against the certificate, the chain) before it
 * is put in place, and a file that does not read back fails the call. The .pfx path may be empty when
 * at least one piece file is asked for. Files holding a key are created owner-only (0600). */

/* CERTMGR_READ_CERTIFICATE reads the certificate of a .pfx (opened with the password, within the
 * bounds of a signing file) or of a PEM or DER certificate file, and hands it to the caller in one
 * CERTMGR_EVENT_CERTIFICATE. Nothing in the instance changes. */

/* Names of the settings that CERTMGR_APPLY_SETTING takes as "name=value". */
#define CERTMGR_SETTING_VALIDITY_DAYS "CertValidityTime"      /* days, 1 or more */
/* The kind of the new key: "rsa" (the default, of CertKeyLength bits), "ecdsa-p256" or "ecdsa-p384".
 * Signatures use SHA-256 with RSA and P-256 keys and SHA-384 with P-384 keys, whichever key signs. An
 * ECDSA end entity's key usage is digitalSignature alone. Ed25519 is left out on purpose: browsers do
 * not accept it for web sites. */
#define CERTMGR_SETTING_KEY_TYPE "CertKeyType"
#define CERTMGR_KEY_TYPE_RSA "rsa"
#define CERTMGR_KEY_TYPE_ECDSA_P256 "ecdsa-p256"
#define CERTMGR_KEY_TYPE_ECDSA_P384 "ecdsa-p384"
#define CERTMGR_SETTING_KEY_LENGTH "CertKeyLength"            /* RSA key bits */
#define CERTMGR_SETTING_PFX_ENCRYPTION "PfxEncryption"        /* CERTMGR_PFX_COMPATIBLE (default) or CERTMGR_PFX_MODERN */
/* How many generations of one RSA key race on their own threads, the first key kept: 0 (the default)
 * one per usable core, at most four, for the shortest wait; 1 none, for a caller that already makes one
 * key per core, where racing only costs CPU time. */
#define CERTMGR_SETTING_KEY_RACERS "CertKeyRacers"
#define CERTMGR_SETTING_SUBJECT_ALT_NAMES "CertSubjectAltNames" /* comma-separated DNS names and IP addresses */
#define CERTMGR_SETTING_REPLACE_EXISTING "ReplaceExisting"    /* 1 (default) replaces an existing output file, 0 never does */
#define CERTMGR_SETTING_AUTHORITY "CertAuthority"             /* 1 makes a certificate authority, 0 (default) a TLS server/client one */
/* Name limits of a certificate authority (CertAuthority=1), written as a critical name-constraints
 * extension: comma-separated domains ("example.com": it and every name under it), address ranges
 * ("10.0.0.0/8", "fd00::/8"; a lone address is a range of one) and e-mail domains ("@example.com").
 * Permitted DNS names without a permitted address range also exclude every IPv4 and IPv6 address.
 * Below a signing certificate with limits, they may narrow its limits, never widen them. Empty: none. */
#define CERTMGR_SETTING_PERMITTED_NAMES "CertPermittedNames"
#define CERTMGR_SETTING_EXCLUDED_NAMES "CertExcludedNames"
/* Piece files that CERTMGR_EXPORT_TO_FILE writes besides the .pfx; each is a path, empty (the default)
 * for none. Certificates are PEM, except that CERTMGR_SETTING_CERT_OUT is DER when its name ends in
 * ".der" or ".cer". */
#define CERTMGR_SETTING_CERT_OUT "CertOutFile"    /* the certificate alone */
#define CERTMGR_SETTING_CHAIN_OUT "ChainOutFile"  /* the certificate, then the CAs above it but not the root */
#define CERTMGR_SETTING_KEY_OUT "KeyOutFile"      /* the private key, PKCS #8 PEM, owner-only */
#define CERTMGR_SETTING_CA_OUT "CaOutFile"        /* the CAs that issued it, issuer first; for a
                                                     self-signed certificate, the certificate itself */
#define CERTMGR_SETTING_KEY_OUT_ENCRYPTED "KeyOutEncrypted" /* 1: the key file is encrypted with the export
                                                               password (AES-256-CBC, PBKDF2); 0 (default): it is not,
                                                               as web servers read keys */

/* Values of CERTMGR_SETTING_PFX_ENCRYPTION, named by where the file goes. */
/* 3DES for the key and the certificates, SHA-1 MAC: every reader opens it, Windows Server 2016, iOS,
 * Android 13 and the macOS 13-14 Keychain included; the password is what protects it. */
#define CERTMGR_PFX_COMPATIBLE "3DES"
/* PBES2 with PBKDF2-HMAC-SHA-256 and AES-256-CBC, SHA-256 MAC: for readers that are all current. */
#define CERTMGR_PFX_MODERN "AES256"

/* Results of CertMgr_Do. Callers may treat every non-zero value as a failure; the distinct
 * values let a front end word its message. */
enum {
    CERTMGR_OK = 0,
    CERTMGR_FAILED = 1,
    CERTMGR_WRONG_PASSWORD = 2, /* LoadSigningCertificate: the password does not open the file */
    CERTMGR_CANCELLED = 3,      /* the event sink asked to stop */
    CERTMGR_BUSY = 4            /* another thread is in a call on the same instance */
};

/* Events raised through the sink. CERTMGR_EVENT_PROGRESS comes repeatedly while a key is
 * generated, while a signing certificate is loaded (before each key derivation and between steps
 * through its certificates), and once more when ExportToFile has the file ready, right before it
 * puts it in place; always on the thread that made the call: params[0] counts the steps of the
 * call so far (0 for the export) and params[1] is the closing 0; count is 1 and the lengths are 0.
 * Both arrays have at least 8
 * entries. A non-zero answer stops the call, which then fails with CERTMGR_CANCELLED and leaves
 * nothing behind; an export that no longer asks has written its file. */
enum { CERTMGR_EVENT_PROGRESS = 3 };
/* CERTMGR_EVENT_WARNING tells of a certificate that is made as asked but that common clients will
 * refuse for some use: params[0] is a zero-terminated UTF-8 sentence, lengths[0] its length in
 * bytes; count is 1. The answer is not looked at. */
enum { CERTMGR_EVENT_WARNING = 4 };
/* CERTMGR_EVENT_REQUEST comes once during CERTMGR_SIGN_REQUEST, after the request has been read and
 * checked and before anything is signed: params[0] is the request's subject, params[1] the alternative
 * names it asks for and params[2] those the certificate will carry, each a zero-terminated UTF-8 text
 * ("DNS:www.example.com, IP Address:192.0.2.1"; empty for none) with its length in bytes in lengths;
 * count is 3. A non-zero answer stops the call, which then fails with CERTMGR_CANCELLED. */
enum { CERTMGR_EVENT_REQUEST = 5 };
/* CERTMGR_EVENT_CERTIFICATE hands over the certificate that CERTMGR_READ_CERTIFICATE read; count is
 * 7 and every pointer is valid during the event only: params[0] the DER bytes and params[1] their
 * number; params[2] the SHA-256 fingerprint of the DER as 64 lower-case hex digits, zero-terminated;
 * params[3] 1 for a certificate authority (basicConstraints cA), else 0; params[4] the end of its
 * validity in seconds since 1970 (UTC); params[5] 1 when it has name constraints, else 0;
 * params[6] its subject's common name, zero-terminated UTF-8, empty without one. The lengths
 * are 0 but lengths[0], which repeats params[1]. The answer is not looked at. */
enum { CERTMGR_EVENT_CERTIFICATE = 6 };

/* CERTMGR_EVENT_DESCRIPTION hands over the description of CERTMGR_DESCRIBE_FILE: params[0] is one
 * zero-terminated UTF-8 JSON document and lengths[0] its length in bytes, both valid during the event
 * only; count is 1. Its member names are documented in docs/describe-json.md and do not change. The
 * answer is not looked at. */
enum { CERTMGR_EVENT_DESCRIPTION = 1 };

/* Called by the component during a method call; context is the pointer given
 * to CertMgr_Create. The result goes back to the component. */
typedef int32_t (*CertMgrEventSink)(void *context, int32_t event, int32_t count, intptr_t *params,
                                    intptr_t *lengths);

CERTMGR_API void *CertMgr_Create(CertMgrEventSink sink, void *context);
CERTMGR_API int32_t CertMgr_Do(void *handle, int32_t method, int32_t count, intptr_t *params,
                               intptr_t *lengths);
/* The text stays valid until this thread's next call on the same instance. */
CERTMGR_API const char *CertMgr_GetLastError(void *handle);
/* Accepts a null handle. */
CERTMGR_API int32_t CertMgr_Destroy(void *handle);

#ifdef __cplusplus
}
#endif

#endif /* CERTMGR_H */
