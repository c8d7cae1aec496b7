// SPDX-License-Identifier: Apache-2.0
// The checks before any key, on real files in a scratch folder. ombrel-cli's table runs the
// same refusals through the command; the window's tests through the dialog.
#include "core/prekeychecks.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Each test gets its own scratch folder from mkdtemp, holding a signing file, a plain file, an
// existing output and two links to the signing file; TearDown removes it all.
class PreKeyChecksTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place, so afterwards pattern holds the created folder's
        // path.
        char pattern[] = "/tmp/ombrel-prekey-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        std::ofstream(root + "/signing.pfx") << "signing";
        std::ofstream(root + "/plain") << "a file";
        std::ofstream(root + "/existing.pfx") << "older";
        // A hard link and a symbolic link name the same file under other paths, so comparing path
        // texts alone cannot catch them.
        fs::create_hard_link(root + "/signing.pfx", root + "/hard.pfx");
        fs::create_symlink(root + "/signing.pfx", root + "/soft.pfx");
    }
    void TearDown() override { fs::remove_all(root); }

    std::string root;
};

// The rows show the order of checks: an empty output, then the output's folder, then the signing
// file. The consent question comes last and is asked only when the output file already exists.
TEST_F(PreKeyChecksTest, RefusesInOrderAndAsksOnlyAboutAnExistingFile) {
    struct Case {
        const char* name;
        std::string output;
        std::string signing;
        bool consent;
        std::optional<PreKeyCheck> refused;
        std::string message;  // {} stands for the scratch folder
        bool asked;
        bool replaceExisting;  // when not refused
    };
    const std::string same =
        "The output file is the signing certificate file. Choose another file to write the new certificate "
        "to.";
    // In "by another path", x does not exist in the scratch folder, yet the row still gets past
    // the folder check and is refused as the signing file. In "new file", consent false never
    // matters because nobody is asked.
    const Case cases[] = {
        {"no output", "", "", true, PreKeyCheck::OutputGiven, "Enter an output certificate file.", false,
         true},
        // The empty output is refused before the signing file is looked at.
        {"no output, with a signer", "", "{}/signing.pfx", true, PreKeyCheck::OutputGiven,
         "Enter an output certificate file.", false, true},
        {"missing folder", "{}/missing/out.pfx", "", true, PreKeyCheck::OutputFolder,
         "The folder {}/missing does not exist.", false, true},
        // The folder is checked before the signing file, and before anyone is asked.
        {"missing folder with a trailing slash", "{}/missing/", "", true, PreKeyCheck::OutputFolder,
         "The folder {}/missing does not exist.", false, true},
        {"folder is a file", "{}/plain/out.pfx", "", true, PreKeyCheck::OutputFolder,
         "{}/plain is not a folder.", false, true},
        {"output is a folder", "{}", "", true, PreKeyCheck::OutputFolder,
         "{} is a folder; give a file name such as {}/NAME.pfx", false, true},
        {"output is a folder, with a slash", "{}/", "", true, PreKeyCheck::OutputFolder,
         "{} is a folder; give a file name such as {}/NAME.pfx", false, true},
        {"output is the signing file", "{}/signing.pfx", "{}/signing.pfx", true, PreKeyCheck::NotSigningFile,
         same, false, true},
        {"the signing file by another path", "{}/./x/../signing.pfx", "{}/signing.pfx", true,
         PreKeyCheck::NotSigningFile, same, false, true},
        {"the signing file through a hard link", "{}/hard.pfx", "{}/signing.pfx", true,
         PreKeyCheck::NotSigningFile, same, false, true},
        {"the signing file through a symbolic link", "{}/soft.pfx", "{}/signing.pfx", true,
         PreKeyCheck::NotSigningFile, same, false, true},
        {"existing file, no consent", "{}/existing.pfx", "", false, PreKeyCheck::Consent,
         "{}/existing.pfx already exists.", true, true},
        {"existing file, consent", "{}/existing.pfx", "", true, std::nullopt, "", true, true},
        {"new file", "{}/new.pfx", "{}/signing.pfx", false, std::nullopt, "", false, false},
    };
    // Each "{}" is replaced with the scratch folder's path, searching again from the start. The
    // loop ends because the path from the mkdtemp pattern contains no braces.
    const auto expand = [this](std::string text) {
        for (std::size_t at; (at = text.find("{}")) != std::string::npos;) {
            text.replace(at, 2, root);
        }
        return text;
    };
    for (const Case& c : cases) {
        CertRequest request;
        request.outputFile = expand(c.output);
        request.signingFile = expand(c.signing);
        bool asked = false;
        // The callback notes that it was asked, checks that it got the output path, and returns
        // the row's answer.
        const auto refusal = CheckBeforeKey(request, [&](const std::string& output) {
            asked = true;
            EXPECT_EQ(output, request.outputFile);
            return c.consent;
        });
        EXPECT_EQ(asked, c.asked) << c.name;
        ASSERT_EQ(refusal.has_value(), c.refused.has_value()) << c.name << ": " << refusal->message;
        if (refusal) {
            EXPECT_EQ(refusal->check, *c.refused) << c.name;
            EXPECT_EQ(refusal->message, expand(c.message)) << c.name;
        } else {
            // A file that appears during the run is only replaced with the user's yes.
            EXPECT_EQ(request.replaceExisting, c.asked) << c.name;
        }
    }
}

}  // namespace
