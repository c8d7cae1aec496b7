// SPDX-License-Identifier: Apache-2.0
#include "core/secret.h"
#include "ui/mainapp.h"

#include <wipingalloc.h>

int main(int argc, char* argv[]) {
    DisableCoreDumps();  // before any password or key is in memory
    // Before OpenSSL's first allocation, or OpenSSL refuses it.
    ombrel::InstallWipingOpenSslAllocator();
    CMainApp app(argc, argv);
    app.InitInstance();
    return 0;
}
