// SPDX-License-Identifier: Apache-2.0
// The two signing-request runs against the recording fake: the calls in order, what each passes,
// and that a failure at any step reports the component's text and leaves nothing made behind.
#include "core/signingrequest.h"
#include "fakecertmgr.h"

#include <certmgr.h>
#include <gtest/gtest.h>

namespace {

// Sequence() records each GetLastError read as -1, so the expected lists use this name where the
// error text is fetched after the failing call.
constexpr std::int32_t kLastError = -1;  // how Sequence() shows CertMgr_GetLastError

// Builds the same request for every run; the fake only records the paths and password it is given
// and never reads the files.
CertRequest Request() {
    CertRequest request;
    request.validDays = 30;
    request.commonName = "www.example.com";
    request.keyType = KeyType::EcdsaP256;
    request.signingFile = "/tmp/ca.pfx";
    request.signingPassword = "ca-pw";
    return request;
}

// One row: failing is the method scripted to return CERTMGR_FAILED, and calls is the list of Do
// and GetLastError entries the run must leave, with kLastError right after the failed call.
struct Case {
    const char* name;
    std::int32_t failing;  // the method that fails, or 0
    std::vector<std::int32_t> calls;
};

// When the first setting is refused, the list ends at the error read with no later entry; later
// failures still end with the same last entry as the run that succeeds.
TEST(RequestCreation, CallsInOrderAndStopsAtTheFirstFailure) {
    const Case cases[] = {
        {"written", 0, {1, 1, 1, 14, 16, 16, 4}},
        {"refused setting", CERTMGR_APPLY_SETTING, {1, kLastError}},
        {"request not made", CERTMGR_CREATE_REQUEST, {1, 1, 1, 14, kLastError, 4}},
        {"file not written", CERTMGR_EXPORT_PEM, {1, 1, 1, 14, 16, kLastError, 4}},
    };
    for (const Case& c : cases) {
        fake::Component& component = fake::Component::Instance();
        // The fake is one process-wide recorder, so each row resets it to drop the previous row's
        // calls and scripts.
        component.Reset();
        if (c.failing != 0) {
            component.SetResult(c.failing, CERTMGR_FAILED, "refused");
        }
        GenerationOutcome outcome;
        {
            CCertMgr certMgr;
            // The wrapper is destroyed at the end of this block, before the checks; Sequence
            // leaves out Create and Destroy, so the expected lists hold only method calls and
            // error reads.
            outcome = RunRequestCreation(certMgr, Request(), "/tmp/www.csr", "/tmp/www.key");
        }
        EXPECT_EQ(component.Sequence(), c.calls) << c.name;
        EXPECT_EQ(outcome.written, c.failing == 0) << c.name;
        if (c.failing != 0) {
            // A plain failure passes the component's text on unchanged; compare the wrong-password
            // hint at the end of the signing test.
            EXPECT_EQ(outcome.message, "refused") << c.name;
        }
    }
    // The key first, so that a request is never written for a key that was not.
    fake::Component& component = fake::Component::Instance();
    component.Reset();
    CCertMgr certMgr;
    RunRequestCreation(certMgr, Request(), "/tmp/www.csr", "/tmp/www.key");
    std::vector<std::pair<std::string, std::intptr_t>> exports;
    for (const fake::Call& call : component.Calls()) {
        // Only the EXPORT_PEM calls, whose first parameter the fake records as text (the path) and
        // whose second it records as a number (the part).
        if (call.function == fake::Function::Do && call.method == CERTMGR_EXPORT_PEM) {
            exports.emplace_back(call.texts.at(0), call.numbers.at(0));
        }
    }
    EXPECT_EQ(exports, (std::vector<std::pair<std::string, std::intptr_t>>{
                           {"/tmp/www.key", CERTMGR_PEM_PRIVATE_KEY}, {"/tmp/www.csr", CERTMGR_PEM_REQUEST}}));
}

// A failing signer load ends the list at the error read with nothing after it, while the later
// failures still end with the closing entry.
TEST(RequestSigning, CallsInOrderAndStopsAtTheFirstFailure) {
    const Case cases[] = {
        {"written with its chain", 0, {1, 1, 1, 8, 12, 16, 16, 4}},
        {"signer not loaded", CERTMGR_LOAD_SIGNING_CERTIFICATE, {1, 1, 1, 8, kLastError}},
        {"request refused", CERTMGR_SIGN_REQUEST, {1, 1, 1, 8, 12, kLastError, 4}},
        {"certificate not written", CERTMGR_EXPORT_PEM, {1, 1, 1, 8, 12, 16, kLastError, 4}},
    };
    for (const Case& c : cases) {
        fake::Component& component = fake::Component::Instance();
        component.Reset();
        if (c.failing != 0) {
            component.SetResult(c.failing, CERTMGR_FAILED, "refused");
        }
        GenerationOutcome outcome;
        {
            CCertMgr certMgr;
            outcome = RunRequestSigning(certMgr, Request(), "/tmp/www.csr", "/tmp/www.crt", "/tmp/chain.crt");
        }
        // Only the call list and the written flag are checked for each row here.
        EXPECT_EQ(component.Sequence(), c.calls) << c.name;
        EXPECT_EQ(outcome.written, c.failing == 0) << c.name;
    }
    // Without a chain file, only the certificate is written; a wrong password earns the hint.
    fake::Component& component = fake::Component::Instance();
    component.Reset();
    {
        CCertMgr certMgr;
        EXPECT_TRUE(RunRequestSigning(certMgr, Request(), "/tmp/www.csr", "/tmp/www.crt", "").written);
    }
    // One export entry fewer than the row with a chain file, and the run still counts as written.
    EXPECT_EQ(component.Sequence(), (std::vector<std::int32_t>{1, 1, 1, 8, 12, 16, 4}));
    component.Reset();
    // With CERTMGR_WRONG_PASSWORD as the result, the outcome's message is the component's text
    // with a hint appended.
    component.SetResult(CERTMGR_LOAD_SIGNING_CERTIFICATE, CERTMGR_WRONG_PASSWORD, "The password is wrong.");
    CCertMgr certMgr;
    EXPECT_EQ(RunRequestSigning(certMgr, Request(), "/tmp/www.csr", "/tmp/www.crt", "").message,
              "The password is wrong. (Wrong Password?)");
}

}  // namespace
