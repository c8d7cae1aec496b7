// SPDX-License-Identifier: Apache-2.0
#include "core/generate.h"
#include "fakecertmgr.h"
#include "fakeform.h"

#include <certmgr.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

constexpr std::int32_t kLastError = -1;  // how Sequence() shows CertMgr_GetLastError

// Each test starts from a cleared fake component and a form filled for a valid self-signed run;
// tests change only the fields they are about.
class GenerateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Instance() hands out one shared object, so without Reset the calls, results and counts
        // of an earlier test or case would carry over.
        component.Reset();
        form = FakeForm{};
        // No signing file is set, so a run from this form is self-signed unless a test adds one.
        form.texts = {{IDC_VALID_DAYS, "365"},
                      {IDC_COUNTRY, "US"},
                      {IDC_STATE, "Texas"},
                      {IDC_CITY, "Austin"},
                      {IDC_ORGANIZATION, "Acme"},
                      {IDC_ORGANIZATIONAL_UNIT, "IT"},
                      {IDC_COMMON_NAME, "www.example.com"},
                      {IDC_SERIAL_NUMBER, "1"},
                      {IDC_PASSWORD, "out-pw"},
                      {IDC_OUTPUT_FILE, "/tmp/out.pfx"}};
    }

    // The calls of one method, in order.
    std::vector<fake::Call> CallsOf(std::int32_t method) const {
        // Only Do records are kept; creation and destruction records are skipped, so the list
        // holds one entry per method call, in call order.
        std::vector<fake::Call> calls;
        for (const fake::Call& call : component.Calls()) {
            if (call.function == fake::Function::Do && call.method == method) {
                calls.push_back(call);
            }
        }
        return calls;
    }
    // One inner vector per call of the method, so a test checks both how often it ran and with
    // which texts.
    std::vector<std::vector<std::string>> TextsOf(std::int32_t method) const {
        std::vector<std::vector<std::string>> texts;
        for (const fake::Call& call : CallsOf(method)) {
            texts.push_back(call.texts);
        }
        return texts;
    }

    // A reference to the shared fake; the fixture owns no component of its own.
    fake::Component& component = fake::Component::Instance();
    FakeForm form;
};

// Each case chooses which methods fail and checks the exact call sequence, a single box with its
// text, caption and icon, and that the one instance is destroyed last and only after the box was
// shown.
TEST_F(GenerateTest, EveryOutcomeShowsOneBoxAndDestroysTheInstanceAfterIt) {
    struct Case {
        const char* name;
        bool signing;
        std::vector<std::pair<std::int32_t, std::string>> failures;  // method and its error text
        std::vector<std::int32_t> calls;                             // after the two settings
        std::string message;
        MessageIcon icon;
    };
    // In these rows, a failing 4 still reports success, so its result is not looked at. When 6
    // fails, 4 still runs before the error text is fetched, while failures at 2, 8 or 10 skip
    // both. For this load, a text already saying the password is wrong is shown as it stands, and
    // any other text, even an empty one, gets " (Wrong Password?)" appended.
    const Case cases[] = {
        {"self-signed written",
         false,
         {},
         {2, 6, 4},
         "Certificate successfully created!",
         MessageIcon::Information},
        {"issued written",
         true,
         {},
         {8, 10, 6, 4},
         "Certificate successfully created!",
         MessageIcon::Information},
        {"a failed discard changes nothing",
         false,
         {{4, "discard failed"}},
         {2, 6, 4},
         "Certificate successfully created!",
         MessageIcon::Information},
        {"signing certificate does not load",
         true,
         {{8, "Cannot read /ca.pfx."}},
         {8, kLastError},
         "Cannot read /ca.pfx.",
         MessageIcon::Error},
        {"wrong signing password, said by the component",
         true,
         {{8, "The password is wrong."}},
         {8, kLastError},
         "The password is wrong.",
         MessageIcon::Error},
        {"wrong signing password, not said by the component",
         true,
         {{8, "MAC did not verify."}},
         {8, kLastError},
         "MAC did not verify. (Wrong Password?)",
         MessageIcon::Error},
        {"wrong password without a text",
         true,
         {{8, ""}},
         {8, kLastError},
         " (Wrong Password?)",
         MessageIcon::Error},
        {"self-signed not made",
         false,
         {{2, "Key generation failed."}},
         {2, kLastError},
         "Key generation failed.",
         MessageIcon::Error},
        {"issued not made",
         true,
         {{10, "Signer expired."}},
         {8, 10, kLastError},
         "Signer expired.",
         MessageIcon::Error},
        {"self-signed not written",
         false,
         {{6, "Disk full."}},
         {2, 6, 4, kLastError},
         "Disk full.",
         MessageIcon::Error},
        {"issued not written",
         true,
         {{6, "Disk full."}},
         {8, 10, 6, 4, kLastError},
         "Disk full.",
         MessageIcon::Error},
    };
    // SetUp is called again by hand because gtest runs it only once per test, and every case needs
    // a clean fake and a fresh form.
    for (const Case& c : cases) {
        SetUp();
        if (c.signing) {
            form.texts[IDC_SIGNING_FILE] = "/ca.pfx";
            form.texts[IDC_SIGNING_PASSWORD] = "ca-pw";
        }
        for (const auto& [method, error] : c.failures) {
            // A load fails with the wrong-password result when the row says so.
            const bool wrongPassword =
                error.empty() || error.starts_with("The password is wrong") || error.starts_with("MAC");
            // Only method 8 can get CERTMGR_WRONG_PASSWORD; every other listed failure gets
            // CERTMGR_FAILED. In both cases the text is what the error query returns, and that
            // becomes the box's text.
            component.SetResult(
                method, method == 8 && wrongPassword ? CERTMGR_WRONG_PASSWORD : CERTMGR_FAILED, error);
        }

        GenerateCertificate(form);

        // The two settings lead every run, whatever follows, so each expected sequence starts with
        // them.
        std::vector<std::int32_t> expected{1, 1};
        expected.insert(expected.end(), c.calls.begin(), c.calls.end());
        EXPECT_EQ(component.Sequence(), expected) << c.name;
        // ASSERT ends the case before boxes[0] is read when no box, or more than one, was shown.
        ASSERT_EQ(form.boxes.size(), 1u) << c.name;
        EXPECT_EQ(form.boxes[0].text, c.message) << c.name;
        EXPECT_EQ(form.boxes[0].caption, "Ombrel") << c.name;
        EXPECT_EQ(form.boxes[0].icon, c.icon) << c.name;
        // The fake form notes how many instances were alive when the box came up; 1 means the
        // instance was destroyed only after the box closed.
        EXPECT_EQ(form.boxes[0].instancesAlive, 1u) << c.name << ": destroyed before the box closed";
        EXPECT_EQ(component.Created(), 1) << c.name;
        EXPECT_EQ(component.Destroyed(), 1) << c.name;
        EXPECT_EQ(component.BadDestroys(), 0) << c.name;
        // Destroy must be the last recorded call, so no method reaches the component after its
        // instance is gone.
        EXPECT_EQ(component.Calls().back().function, fake::Function::Destroy) << c.name;
    }
}

// The form's texts are passed without trimming. A signing file of one blank still counts as given,
// the load's third text is empty, and the subject parts are joined with commas and no spaces.
TEST_F(GenerateTest, PassesTheFormsValuesToTheComponent) {
    form.texts[IDC_SIGNING_FILE] = " ";
    form.texts[IDC_SIGNING_PASSWORD] = "ca-pw";
    form.texts[IDC_SERIAL_NUMBER] = "4294967295";
    form.texts[IDC_OUTPUT_FILE] = "   ";

    GenerateCertificate(form);

    EXPECT_EQ(TextsOf(CERTMGR_APPLY_SETTING),
              (std::vector<std::vector<std::string>>{{"CertValidityTime=365"}, {"CertKeyLength=2048"}}));
    EXPECT_EQ(TextsOf(CERTMGR_LOAD_SIGNING_CERTIFICATE),
              (std::vector<std::vector<std::string>>{{" ", "ca-pw", ""}}));
    EXPECT_EQ(
        TextsOf(CERTMGR_ISSUE_SIGNED),
        (std::vector<std::vector<std::string>>{{"C=US,ST=Texas,L=Austin,O=Acme,OU=IT,CN=www.example.com"}}));
    // A path of blanks counts as an output file and is passed as it stands.
    EXPECT_EQ(TextsOf(CERTMGR_EXPORT_TO_FILE), (std::vector<std::vector<std::string>>{{"   ", "out-pw"}}));
    ASSERT_EQ(CallsOf(CERTMGR_ISSUE_SIGNED).size(), 1u);
    // The serial travels as a number, not a text. The expected value is built from an unsigned
    // literal so it is 4294967295 and not a wrapped negative.
    EXPECT_EQ(CallsOf(CERTMGR_ISSUE_SIGNED)[0].numbers,
              (std::vector<std::intptr_t>{static_cast<std::intptr_t>(4294967295u)}));
}

// These runs go through without any number check. An empty validity is sent as 0, and 2147483648
// (2^31) is sent unsigned rather than as a negative int. Selection -1, 0 and 3 give key lengths
// 2048, 1024 and 4096.
TEST_F(GenerateTest, SettingsAreUnsignedDecimals) {
    struct Case {
        const char* validDays;
        std::int32_t selection;
        std::vector<std::vector<std::string>> settings;
    };
    const Case cases[] = {
        {"", -1, {{"CertValidityTime=0"}, {"CertKeyLength=2048"}}},
        {"4294967295", 0, {{"CertValidityTime=4294967295"}, {"CertKeyLength=1024"}}},
        {"2147483648", 3, {{"CertValidityTime=2147483648"}, {"CertKeyLength=4096"}}},
    };
    for (const Case& c : cases) {
        SetUp();
        form.texts[IDC_VALID_DAYS] = c.validDays;
        form.selection = c.selection;
        GenerateCertificate(form);
        EXPECT_EQ(TextsOf(CERTMGR_APPLY_SETTING), c.settings) << c.validDays;
    }
}

// The request as both front ends fill it: every choice reaches the component as a setting,
// after the validity and key length and before the key.
CertRequest FullRequest() {
    // Fields not set here keep CertRequest's defaults. Authority, the alternative names, Modern
    // protection, replaceExisting false and keyOut each differ from the default, so each adds one
    // setting.
    CertRequest request;
    request.validDays = 365;
    request.commonName = "www.example.com";
    request.outputFile = "/tmp/out.pfx";
    request.password = "out-pw";
    request.authority = true;
    request.altNames = {"a.example", "10.0.0.1"};
    request.pfxProtection = PfxProtection::Modern;
    request.replaceExisting = false;
    request.keyOut = "/tmp/out.key";
    return request;
}

// As the window's worker and the command run it: an instance of their own around RunGeneration,
// the outcome shown after the instance is gone.
GenerationOutcome RunAsTheProductsDo(const CertRequest& request) {
    // certMgr goes out of scope on return, so Created and Destroyed are both 1 before a test reads
    // the outcome.
    CCertMgr certMgr;
    return RunGeneration(certMgr, request);
}

TEST_F(GenerateTest, EveryChoiceOfTheRequestIsSetBeforeTheKey) {
    // The five choices add five settings after the two fixed ones. outcome.files lists the output
    // file, then the key file.
    const GenerationOutcome outcome = RunAsTheProductsDo(FullRequest());
    EXPECT_TRUE(outcome.written);
    EXPECT_EQ(outcome.message, "Certificate successfully created!");
    EXPECT_EQ(TextsOf(CERTMGR_APPLY_SETTING),
              (std::vector<std::vector<std::string>>{{"CertValidityTime=365"},
                                                     {"CertKeyLength=2048"},
                                                     {"CertAuthority=1"},
                                                     {"CertSubjectAltNames=a.example,10.0.0.1"},
                                                     {"PfxEncryption=AES256"},
                                                     {"ReplaceExisting=0"},
                                                     {"KeyOutFile=/tmp/out.key"}}));
    // Seven settings calls, one per setting listed above, then 2, 6 and 4, exactly as in the
    // self-signed row of the table.
    EXPECT_EQ(component.Sequence(), (std::vector<std::int32_t>{1, 1, 1, 1, 1, 1, 1, 2, 6, 4}));
    EXPECT_EQ(component.Created(), 1);
    EXPECT_EQ(component.Destroyed(), 1);
    EXPECT_EQ(outcome.files, (std::vector<std::string>{"/tmp/out.pfx", "/tmp/out.key"}));
}

// An export loads the file as the certificate, then writes it as the request says, then lets it go.
TEST_F(GenerateTest, ExportLoadsTheFileThenWritesEveryOutput) {
    // Of the optional fields only chainOut is set, so exactly three settings calls come before the
    // load: the two fixed ones and the chain file.
    CertRequest request;
    request.validDays = 365;
    request.outputFile = "/tmp/new.pfx";
    request.chainOut = "/tmp/new-chain.pem";
    request.password = "pw";
    CCertMgr certMgr;
    const GenerationOutcome outcome = RunExport(certMgr, "/tmp/old.pfx", "pw", request);
    EXPECT_TRUE(outcome.written);
    EXPECT_EQ(component.Sequence(),
              (std::vector<std::int32_t>{1, 1, 1, CERTMGR_LOAD_CERTIFICATE, CERTMGR_EXPORT_TO_FILE, 4}));
    EXPECT_EQ(TextsOf(CERTMGR_LOAD_CERTIFICATE), (std::vector<std::vector<std::string>>{{"/tmp/old.pfx", "pw"}}));
    EXPECT_EQ(outcome.files, (std::vector<std::string>{"/tmp/new.pfx", "/tmp/new-chain.pem"}));

    // The same fake is reused with the load now failing. Here "The password is wrong." still gets
    // the suffix, unlike the signing load in the table above.
    component.SetResult(CERTMGR_LOAD_CERTIFICATE, CERTMGR_WRONG_PASSWORD, "The password is wrong.");
    // The second export gets its own instance rather than reusing certMgr.
    CCertMgr again;
    const GenerationOutcome refused = RunExport(again, "/tmp/old.pfx", "not-it", request);
    EXPECT_FALSE(refused.written);
    EXPECT_EQ(refused.message, "The password is wrong. (Wrong Password?)");
}

// The run stops at the first setting the component refuses, before any key is made, with the
// component's own words for it; the instance still goes exactly once.
TEST_F(GenerateTest, ARefusedSettingEndsTheRunBeforeAnyKey) {
    const CertRequest request = FullRequest();
    // refused runs from 0 to 5, so each of the first six of the request's seven settings is
    // refused in turn.
    for (std::size_t refused = 0; refused < 6; ++refused) {
        SetUp();
        int seen = 0;
        // The hook runs on every settings call. seen++ compares before it counts up, so refused =
        // 0 fails the very first call. The failing result stays set, but no further settings call
        // follows.
        component.OnCall(CERTMGR_APPLY_SETTING, [&](const fake::RaiseEvent&) {
            if (seen++ == static_cast<int>(refused)) {
                component.SetResult(CERTMGR_APPLY_SETTING, 1, "refused #" + std::to_string(refused));
            }
        });

        const GenerationOutcome outcome = RunAsTheProductsDo(request);

        // For refused = 2 this expects three settings calls, then the error query, and nothing
        // else: no key method and no export.
        std::vector<std::int32_t> expected(refused + 1, CERTMGR_APPLY_SETTING);
        expected.push_back(kLastError);
        EXPECT_EQ(component.Sequence(), expected) << refused;
        EXPECT_FALSE(outcome.written);
        EXPECT_EQ(outcome.message, "refused #" + std::to_string(refused));
        EXPECT_EQ(outcome.icon, MessageIcon::Error);
        EXPECT_EQ(component.Destroyed(), 1);
    }
}

// An empty output file is refused before any instance is created. Only the output field is read,
// so the signing file set here is never looked at.
TEST_F(GenerateTest, EmptyOutputFileStopsBeforeAnyInstance) {
    form.texts[IDC_OUTPUT_FILE] = "";
    form.texts[IDC_SIGNING_FILE] = "/ca.pfx";

    GenerateCertificate(form);

    ASSERT_EQ(form.boxes.size(), 1u);
    EXPECT_EQ(form.boxes[0].text, "Enter an output certificate file.");
    EXPECT_EQ(form.boxes[0].caption, "Ombrel");
    EXPECT_EQ(form.boxes[0].icon, MessageIcon::Error);
    EXPECT_TRUE(component.Calls().empty());
    EXPECT_EQ(form.reads, std::vector<int>{IDC_OUTPUT_FILE});
}

// One exception is thrown by reading the common name, the other by the box. In both, the instance
// already exists (Created is 1) and is still destroyed once, leaving none alive.
TEST_F(GenerateTest, AnExceptionLeavingTheRunStillDestroysTheInstanceOnce) {
    struct Case {
        const char* name;
        int throwOnRead;
        bool throwFromBox;
    };
    const Case cases[] = {{"while reading the form", IDC_COMMON_NAME, false},
                          {"while the message box is up", 0, true}};
    for (const Case& c : cases) {
        SetUp();
        form.throwOnRead = c.throwOnRead;
        if (c.throwFromBox) {
            // The box comes up while the instance is still alive, as the table test shows, so this
            // throw leaves the run with a live instance.
            form.onMessageBox = [] { throw std::bad_alloc(); };
        }
        EXPECT_ANY_THROW(GenerateCertificate(form)) << c.name;
        EXPECT_EQ(component.Created(), 1) << c.name;
        EXPECT_EQ(component.Destroyed(), 1) << c.name;
        EXPECT_TRUE(component.Alive().empty()) << c.name;
    }
}

// A second run neither reuses the first instance nor skips loading the signer. No instance is
// alive between the runs, and the first and last calls carry different handles.
TEST_F(GenerateTest, TwoRunsUseTwoInstancesAndLoadTheSignerEachTime) {
    form.texts[IDC_SIGNING_FILE] = "/ca.pfx";
    GenerateCertificate(form);
    EXPECT_TRUE(component.Alive().empty());
    GenerateCertificate(form);

    EXPECT_EQ(component.Created(), 2);
    EXPECT_EQ(component.Destroyed(), 2);
    EXPECT_EQ(TextsOf(CERTMGR_LOAD_SIGNING_CERTIFICATE).size(), 2u);
    EXPECT_NE(component.Calls().front().handle, component.Calls().back().handle);
    EXPECT_EQ(form.boxes.size(), 2u);
}

}  // namespace
