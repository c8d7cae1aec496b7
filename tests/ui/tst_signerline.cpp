// SPDX-License-Identifier: Apache-2.0
// The line under the signing file field: what a signing file is, why another cannot sign, and a
// reading stopped by the user, all as a screen reader finds them.
#include "uitesting.h"

#include "ui/maindialog.h"
#include "ui/signerline.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Drives SignerLine alone and inside CMainDialog with real PKCS#12 files made by the openssl
// command line tool, so each test needs openssl on PATH and may take seconds per file.
class TestSignerLine : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void tellsWhatTheFileIs_data();
    void tellsWhatTheFileIs();
    void stopsAReadingFromTheKeyboard();
    void formShowsTheSignerUnderItsField();
    void formAsksBeforeMakingWhatClientsRefuse();

private:
    // A .pfx made by openssl from a certificate with the given extensions.
    QString MakePfx(const QString& name, const QStringList& extensions, const QString& iterations = "2048");

    // Holds every key, certificate and .pfx the tests make, and the form's output file too; files
    // stay until the test object is destroyed.
    QTemporaryDir m_folder;
};

// Two openssl runs: req makes an unencrypted RSA key and a self-signed certificate with each
// extension passed through -addext, then pkcs12 packs both under the password pw with the given
// iteration count. Files are named after name, so a second call with the same name overwrites the
// first set.
QString TestSignerLine::MakePfx(const QString& name, const QStringList& extensions, const QString& iterations) {
    const QString key = m_folder.filePath(name + ".key");
    const QString cert = m_folder.filePath(name + ".pem");
    const QString pfx = m_folder.filePath(name + ".pfx");
    QStringList req = {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                       "-days", "3650", "-subj", "/CN=" + name};
    for (const QString& extension : extensions) {
        req << "-addext" << extension;
    }
    for (const QStringList& arguments :
         {req, QStringList{"pkcs12", "-export", "-inkey", key, "-in", cert, "-out", pfx, "-passout", "pass:pw",
                           "-iter", iterations}}) {
        QProcess openssl;
        openssl.start("openssl", arguments);
        // Each run gets two minutes; a timeout, a failed start or a nonzero exit logs openssl's
        // error output and returns an empty string, which callers check with isEmpty.
        if (!openssl.waitForFinished(120000) || openssl.exitCode() != 0) {
            qWarning() << openssl.readAllStandardError();
            return {};
        }
    }
    return pfx;
}

void TestSignerLine::initTestCase() {
    QVERIFY(m_folder.isValid());
}

void TestSignerLine::tellsWhatTheFileIs_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("starts");
    QTest::addColumn<QString>("holds");

    // One CA file serves three rows that differ only in the password typed; its name constraint
    // permitting .internal is what the first row expects at the end of the line.
    const QString ca = MakePfx("Example CA", {"basicConstraints=critical,CA:TRUE",
                                              "keyUsage=critical,keyCertSign,cRLSign",
                                              "nameConstraints=critical,permitted;DNS:.internal"});
    const QString leaf = MakePfx("www.example.com", {"basicConstraints=critical,CA:FALSE"});
    QTest::newRow("authority") << ca << "pw" << "Example CA · can sign · valid until " << " · only for .internal";
    // holds is only a substring check: for the leaf the text must begin with The signing
    // certificate and mention authority anywhere after.
    QTest::newRow("not an authority") << leaf << "pw" << "The signing certificate" << "authority";
    QTest::newRow("no password yet") << ca << "" << "Enter the password" << "to see what it is";
    QTest::newRow("wrong password") << ca << "not-it" << "The password" << "wrong";
}

// Look starts the reading in the background: Reading() must be true right after it returns, and
// Settled must fire exactly once within a minute, after which Reading() is false.
void TestSignerLine::tellsWhatTheFileIs() {
    QFETCH(QString, file);
    QFETCH(QString, password);
    QFETCH(QString, starts);
    QFETCH(QString, holds);
    QVERIFY(!file.isEmpty());

    QWidget window;
    auto* line = new SignerLine(&window);
    window.show();
    QSignalSpy settled(line, &SignerLine::Settled);
    line->Look(file, password);
    QVERIFY(line->Reading());
    QTRY_COMPARE_WITH_TIMEOUT(settled.count(), 1, 60000);
    QVERIFY(!line->Reading());

    auto* text = line->findChild<QLabel*>("signerLineText");
    QVERIFY(text);
    QAccessibleInterface* said = QAccessible::queryAccessibleInterface(text);
    QVERIFY(said);
    // The accessible name must equal Text(), so a screen reader announces the same sentence the
    // test reads back.
    const QString name = said->text(QAccessible::Name);
    QVERIFY2(name.startsWith(starts), qPrintable(name));
    QVERIFY2(name.contains(holds), qPrintable(name));
    QCOMPARE(line->Text(), name);
    QVERIFY(line->findChild<QPushButton*>("stopSignerReadingButton")->isHidden());

    // An empty file and password hide the whole line.
    line->Look(QString(), QString());
    QVERIFY(line->isHidden());
}

void TestSignerLine::stopsAReadingFromTheKeyboard() {
    // Enough iterations that the reading is still going when the user stops it.
    const QString slow = MakePfx("Slow CA", {"basicConstraints=critical,CA:TRUE"}, "400000");
    QVERIFY(!slow.isEmpty());
    QWidget window;
    auto* line = new SignerLine(&window);
    window.show();
    line->Look(slow, "pw");
    auto* stop = line->findChild<QPushButton*>("stopSignerReadingButton");
    QVERIFY(stop && stop->isVisible());
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(stop);
    QCOMPARE(button->text(QAccessible::Name), QStringLiteral("Stop reading the signing certificate file"));
    QVERIFY(stop->focusPolicy() & Qt::TabFocus);
    stop->setFocus();
    // Space on the focused button presses it, so stopping works without a mouse; the stop must
    // take effect at once, since no event loop runs before the checks.
    QTest::keyClick(stop, Qt::Key_Space);
    QVERIFY(!line->Reading());
    QVERIFY(stop->isHidden());
    const QString stopped = line->Text();
    QVERIFY2(stopped.startsWith("Reading stopped"), qPrintable(stopped));

    // What the stopped reading finds later is not shown.
    line->Wait();
    // After Wait returns, processEvents delivers whatever the stopped reading queued; the text
    // must still be the Reading stopped sentence.
    QCoreApplication::processEvents();
    QCOMPARE(line->Text(), stopped);
}

void TestSignerLine::formShowsTheSignerUnderItsField() {
    const QString ca = MakePfx("Form CA", {"basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign"});
    ScriptedPrompts prompts;
    CMainDialog form(nullptr, &prompts);
    form.show();
    // The form's line is found by object name and starts hidden, since no signing file is chosen
    // yet.
    auto* line = form.findChild<SignerLine*>("signerLine");
    QVERIFY(line && line->isHidden());

    // Picked without its password: the line asks for it.
    prompts.nextSigningFile = ca;
    // ScriptedPrompts answers the browse button's picker with nextSigningFile, so the click fills
    // the field without a real file dialog.
    QTest::mouseClick(qobject_cast<QPushButton*>(form.Control(IDC_BROWSE_SIGNING_FILE)), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!line->Reading(), 60000);
    QVERIFY2(line->Text().startsWith("Enter the password"), qPrintable(line->Text()));

    // The password typed, and the field left: the line says what the file is.
    auto* password = qobject_cast<QLineEdit*>(form.Control(IDC_SIGNING_PASSWORD));
    password->setFocus();
    QTest::keyClicks(password, "pw");
    // Tab moves focus out of the password field, and leaving the field starts a new reading with
    // the typed password.
    QTest::keyClick(password, Qt::Key_Tab);
    QTRY_VERIFY_WITH_TIMEOUT(line->Text().startsWith("Form CA · can sign"), 60000);
    QAccessibleInterface* said =
        QAccessible::queryAccessibleInterface(line->findChild<QLabel*>("signerLineText"));
    QVERIFY(said->text(QAccessible::Name).startsWith("Form CA · can sign"));
}

// warningAnswers drives the question shown before generating: false is Change settings, and once
// the list is empty every later question gets Generate anyway.
void TestSignerLine::formAsksBeforeMakingWhatClientsRefuse() {
    ScriptedPrompts prompts;
    CMainDialog form(nullptr, &prompts);
    form.show();
    const auto set = [&](int control, const QString& text) {
        qobject_cast<QLineEdit*>(form.Control(control))->setText(text);
    };
    set(IDC_COMMON_NAME, "www.example.com");
    set(IDC_OUTPUT_FILE, m_folder.filePath("asked.pfx"));
    set(IDC_PASSWORD, "pw");
    set(IDC_VALID_DAYS, "900");
    auto* generate = qobject_cast<QPushButton*>(form.Control(IDC_GENERATE));

    // "Change settings": nothing is made, and the question named the clients and the change.
    prompts.warningAnswers = {false};
    QTest::mouseClick(generate, Qt::LeftButton);
    // Exactly one warning for 900 days, and since it was declined, no generation starts and no
    // file is written.
    QCOMPARE(prompts.warnings.size(), 1);
    QVERIFY2(prompts.warnings[0].contains("Apple devices (macOS, iOS) will refuse it"), qPrintable(prompts.warnings[0]));
    QVERIFY(prompts.warnings[0].contains("Choose 825 days or fewer."));
    QVERIFY(!form.IsGenerating());
    QVERIFY(!QFile::exists(m_folder.filePath("asked.pfx")));

    // Within every rule: no question at all.
    set(IDC_VALID_DAYS, "365");
    // Cleared so the check after the second click sees only its own warnings.
    prompts.warnings.clear();
    QTest::mouseClick(generate, Qt::LeftButton);
    QVERIFY(prompts.warnings.isEmpty());
    // Generation runs in the background; up to two minutes are allowed before the file must exist.
    QTRY_VERIFY_WITH_TIMEOUT(!form.IsGenerating(), 120000);
    QVERIFY(QFile::exists(m_folder.filePath("asked.pfx")));
}

// QTEST_MAIN supplies main, creating the application object and running the private slots in
// declaration order.
QTEST_MAIN(TestSignerLine)
#include "tst_signerline.moc"
