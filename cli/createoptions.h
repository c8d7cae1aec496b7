// SPDX-License-Identifier: Apache-2.0
// The options of create, declared once: create parses its command line with them, and batch each row
// of its table, whose columns are named as these options are.
#pragma once

#include "cli/password.h"
#include "core/certrequest.h"

#include <CLI/CLI.hpp>

#include <string>

// What the command line sets: the request itself, and what the command needs to fill it in.
struct CreateOptions {
    CertRequest request;
    PasswordSource password;
    PasswordSource signerPassword;
    std::string keyType = "rsa";
    // A key and a signing request for it, instead of a certificate; the key goes to --key-out.
    std::string requestFile;
    std::string pfx = "compatible";
    bool legacyPfx = false;
    bool force = false;
};

// Declares create's options on `verb`, each bound to its field of `o`, with the defaults set in `o`.
void DeclareCreateOptions(CLI::App& verb, CreateOptions& o);

// What the options say beyond the request's own fields: the subject fields cut to what the desktop
// program's form keeps, so that both make the same certificate from the same text, the protection
// of the file and the key type.
void CompleteRequest(CreateOptions& o);
