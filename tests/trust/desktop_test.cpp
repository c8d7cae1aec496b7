// SPDX-License-Identifier: Apache-2.0
// "Trust on This Computer…" in the desktop program, driven by the keyboard on the offscreen
// platform against a scratch machine: the user's NSS database in-process, the system store
// through the helper's work (run here in-process on the scratch root, where pkexec would run it).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../ui/uitesting.h"
#include "scratchmachine.h"
#include "trust/helper.h"
#include "ui/maindialog.h"
#include "ui/signerline.h"
#include "ui/trustdialog.h"

namespace trusttest {
namespace {

// The upper bound in milliseconds (three minutes) for every wait on background work: reading a
// signing file, making a CA, or a trust or remove run.
constexpr int kWorkMs = 180000;

// Each test gets a scratch NSS database, a CA exported to ca.pfx under the password pw, and a
// TrustSetup that leaves Java out and runs as a non-administrator.
class DesktopTrust : public ::testing::Test {
protected:
    // Members are built in declaration order, machine, then nssdb, then ca, so machine exists when
    // ca is made from it, and nssdb is already set when the body uses it.
    DesktopTrust() : ca(machine.MakeCertificate("Desktop Trust CA", true)) {
        machine.MakeNssDatabase(nssdb);
        pfx = machine.Root() / "ca.pfx";
        RunTool("openssl", {"pkcs12", "-export", "-inkey", ca.key.string(), "-in", ca.pem.string(), "-out",
                            pfx.string(), "-passout", "pass:pw"});
        setup.environment = machine.Environment();
        setup.environment.includeJava = false;
        setup.environment.administrator = false;
        setup.environment.administratorCommand = "sudo ombrel-cli trust --store system ca.pfx";
        // elevate runs the helper's work in-process instead of through pkexec. It writes the DER
        // bytes to a file, opens that file read-only and passes the descriptor to RunHelper
        // together with the action, on the scratch environment. The result reports started, plus
        // the helper's status and output.
        setup.elevate = [this](const std::string& action, const std::vector<unsigned char>& der) {
            const fs::path file = machine.Root() / "helper-input";
            std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(der.data()),
                                                                          static_cast<std::streamsize>(der.size()));
            const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
            trust::ProcessResult result;
            result.started = true;
            result.status = trust::RunHelper({action}, fd, machine.Environment(), result.out);
            // RunHelper has finished with the descriptor by now, so it is closed here and does not
            // leak into later runs.
            close(fd);
            return result;
        };
    }

    // Every line names its store and says the state, none failed.
    static void ExpectLines(const QStringList& lines, const char* state) {
        // Java is left out, so exactly two lines are expected, the system store first. This ASSERT
        // returns only from ExpectLines, and the calling test goes on.
        ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines[0].startsWith("System (update-ca-certificates): ")) << lines[0].toStdString();
        for (const QString& line : lines) EXPECT_TRUE(line.contains(": " + QString(state))) << line.toStdString();
    }

    ScratchMachine machine;
    fs::path nssdb = machine.Home() / ".pki/nssdb";
    Made ca;
    fs::path pfx;
    TrustSetup setup;
};

TEST_F(DesktopTrust, SigningAuthorityTrustedAndRemovedFromTheKeyboard) {
    // Snapshots of both stores, compared after remove to show that remove undoes trust in each.
    const std::string nssBefore = machine.NssListing(nssdb), systemBefore = machine.SystemListing();
    const std::string entry = trust::EntryName(ca.authority);
    ScriptedPrompts prompts;
    // ScriptedPrompts answers the form's prompts: nextSigningFile is the file that the next Browse
    // click chooses.
    CMainDialog form(nullptr, &prompts);
    form.SetTrustSetup(setup);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));

    auto* trustButton = form.findChild<QPushButton*>("trustSigningButton");
    auto* password = form.findChild<QLineEdit*>("signingPasswordEdit");
    ASSERT_TRUE(trustButton && password);
    EXPECT_EQ(trustButton->text(), QString::fromUtf8("Trust on This Computer…"));
    EXPECT_FALSE(trustButton->isVisible());  // no signing file yet

    // The password is set before browsing, so each chosen file is read with it.
    password->setText("pw");
    // A site certificate's file can sign nothing and is not offered.
    const auto site = machine.MakeCertificate("site.test", false, &ca, "site.test");
    const fs::path sitePfx = machine.Root() / "site.pfx";
    RunTool("openssl", {"pkcs12", "-export", "-inkey", site.key.string(), "-in", site.pem.string(), "-out",
                        sitePfx.string(), "-passout", "pass:pw"});
    auto* signerLine = form.findChild<SignerLine*>("signerLine");
    prompts.nextSigningFile = QString::fromStdString(sitePfx.string());
    form.findChild<QPushButton*>("browseSigningFileButton")->click();
    // First waits until SignerLine has finished reading the site file; the button must still be
    // hidden, because that certificate cannot sign.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !signerLine->Reading(); }, kWorkMs));
    EXPECT_FALSE(trustButton->isVisible()) << signerLine->Text().toStdString();

    prompts.nextSigningFile = QString::fromStdString(pfx.string());
    form.findChild<QPushButton*>("browseSigningFileButton")->click();
    // With the CA file, waits until the button is both shown and enabled before using it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return trustButton->isVisible() && trustButton->isEnabled(); }, kWorkMs));

    // From the signing password, Tab reaches the action and Space runs it.
    password->setFocus();
    // Tab from the password field must move the focus straight to the trust button.
    QTest::keyClick(password, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), trustButton);
    QTest::keyClick(trustButton, Qt::Key_Space);
    // Space on the button opens a TrustDialog as a child of the form; the test waits until its
    // work has ended.
    auto* dialog = form.findChild<TrustDialog*>();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->Working(); }, kWorkMs));
    ExpectLines(dialog->Lines(), "holds");
    EXPECT_NE(machine.NssListing(nssdb).find(entry), std::string::npos) << machine.NssListing(nssdb);
    auto* results = dialog->findChild<QListWidget*>("trustResults");
    ASSERT_TRUE(results);
    // The results list must have a non-empty accessible name.
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(results)->text(QAccessible::Name).isEmpty());

    auto* remove = dialog->findChild<QPushButton*>("removeTrustButton");
    ASSERT_TRUE(remove && remove->isEnabled());
    remove->setFocus();
    QTest::keyClick(remove, Qt::Key_Space);
    // The wait needs both conditions: the work has ended and result lines are shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->Working() && !dialog->Lines().isEmpty(); }, kWorkMs));
    ExpectLines(dialog->Lines(), "missing");
    EXPECT_EQ(machine.NssListing(nssdb), nssBefore);
    EXPECT_EQ(machine.SystemListing(), systemBefore);
    QTest::keyClick(dialog, Qt::Key_Escape);
}

// Making a CA with the success prompt answering TrustOnComputer must open the trust dialog with no
// further step.
TEST_F(DesktopTrust, OfferedInTheSuccessBoxAfterAnAuthorityIsMade) {
    ScriptedPrompts prompts;
    prompts.successChoice = SuccessChoice::TrustOnComputer;
    CMainDialog form(nullptr, &prompts);
    form.SetTrustSetup(setup);
    form.show();
    const fs::path made = machine.Root() / "made-ca.pfx";
    // The fields are reached by control id: common name, password, output file and the CA
    // checkbox; Generate starts the work.
    qobject_cast<QLineEdit*>(form.Control(IDC_COMMON_NAME))->setText("Made Here CA");
    qobject_cast<QLineEdit*>(form.Control(IDC_PASSWORD))->setText("pw");
    qobject_cast<QLineEdit*>(form.Control(IDC_OUTPUT_FILE))->setText(QString::fromStdString(made.string()));
    qobject_cast<QCheckBox*>(form.Control(IDC_CERT_AUTHORITY))->setChecked(true);
    qobject_cast<QPushButton*>(form.Control(IDC_GENERATE))->click();
    TrustDialog* dialog = nullptr;
    // Waits for a TrustDialog to appear; on a timeout it prints the last message shown, which says
    // why no dialog came.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = form.findChild<TrustDialog*>()) != nullptr; }, kWorkMs))
        << (prompts.messages.isEmpty() ? std::string() : prompts.messages.back().text.toStdString());
    // The success message that led here must have offered trust.
    ASSERT_TRUE(prompts.messages.back().offerTrust);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->Working(); }, kWorkMs));
    ExpectLines(dialog->Lines(), "holds");
    EXPECT_TRUE(dialog->findChild<QLabel*>("trustHeading")->text().contains("Made Here CA"));
}

// elevate returns status 126 and administratorCommand is cleared, so the system line must say
// missing and cancelled and end with a command the window builds itself: both stores, and the file
// path in single quotes. The NSS line must still hold.
TEST_F(DesktopTrust, SystemStoreWithoutRightsSaysWhatToRunAndTheRestHolds) {
    setup.elevate = [](const std::string&, const std::vector<unsigned char>&) {
        trust::ProcessResult cancelled;
        cancelled.started = true;
        cancelled.status = 126;  // pkexec: the user dismissed the authentication dialog
        return cancelled;
    };
    setup.environment.administratorCommand.clear();  // the window words it for the file
    ScriptedPrompts prompts;
    CMainDialog form(nullptr, &prompts);
    form.SetTrustSetup(setup);
    form.show();
    // Opened straight from the .pem file, with an empty second argument.
    TrustDialog* dialog = form.OpenTrustDialog(QString::fromStdString(ca.pem.string()), QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->Working(); }, kWorkMs));
    const QStringList lines = dialog->Lines();
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].contains("missing") && lines[0].contains("cancelled") &&
                lines[0].endsWith(QString::fromStdString("run: sudo ombrel-cli trust --store system --store java '" +
                                                         ca.pem.string() + "'")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(": holds")) << lines[1].toStdString();
}

}  // namespace
}  // namespace trusttest

// Sets the environment before QApplication exists, so that Qt reads the scratch values.
int main(int argc, char** argv) {
    // Offscreen, and a HOME of its own, so that nothing Qt keeps lands in the user's folders. Set
    // here rather than by ctest, since listing the tests runs this too.
    std::string home = (std::filesystem::temp_directory_path() / "ombrel-desktop-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in home's buffer in place; if it fails, main exits with 1 before
    // any test runs.
    if (!mkdtemp(home.data())) return 1;
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    // Uses the same folder, which mkdtemp created with mode 0700.
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);  // mkdtemp made it private, as Qt wants
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int status = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    // The error_code overload keeps a cleanup failure from throwing, so the test status is still
    // returned.
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return status;
}
