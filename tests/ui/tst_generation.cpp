// SPDX-License-Identifier: Apache-2.0
// "Generate Certificate" from the form to a .pfx file, with the real certificate manager: the
// checks and questions before a key is made, the run on its worker thread, and its cancelling.
#include "uitesting.h"

#include "core/certmgr.h"
#include "core/formwords.h"
#include "core/generate.h"
#include "ui/busyrow.h"
#include "ui/linklabel.h"
#include "ui/maindialog.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>

namespace {

class CountingCertMgr : public CCertMgr {
public:
    int progressEvents = 0;
    std::int32_t OnComponentEvent3(std::intptr_t*) override {
        ++progressEvents;
        return 0;
    }
};

// What the linked library can do. A test that needs a capability names it up front, so that a
// library without it fails with that reason rather than somewhere in the middle.
struct LibrarySupport {
    bool replaceSetting = false;
    bool authoritySetting = false;
    bool progressEvents = false;
    bool randomSerial = false;
};

LibrarySupport ProbeLibrary() {
    LibrarySupport support;
    {
        CCertMgr certMgr;
        support.replaceSetting = certMgr.ApplySetting("ReplaceExisting=0") == 0;
    }
    {
        CCertMgr certMgr;
        support.authoritySetting = certMgr.ApplySetting("CertAuthority=1") == 0;
    }
    CountingCertMgr certMgr;
    certMgr.ApplySetting("CertKeyLength=1024");
    support.randomSerial = certMgr.CreateSelfSigned("CN=probe", 0) == 0;
    if (!support.randomSerial) {
        certMgr.CreateSelfSigned("CN=probe", 1);
    }
    support.progressEvents = certMgr.progressEvents > 0;
    return support;
}

#define REQUIRE(capability, what) QVERIFY2(m_library.capability, "the certificate manager does not " what)

const int kRunTimeoutMs = 120000;

// The list as the component takes it.
std::string SplitOtherNamesJoined(const QString& typed) {
    std::string joined;
    for (const std::string& name : SplitOtherNames(typed.toStdString())) {
        joined += (joined.empty() ? "" : ",") + name;
    }
    return joined;
}

// How the box after a written certificate begins: the sentence, then the file.
QString Written(const QString& file) {
    return "Certificate successfully created!\n\n" + file + "\n";
}

// Takes the URLs the window hands to the desktop, instead of starting a file manager.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
    Q_INVOKABLE void open(const QUrl& url) { urls << url; }
};

}  // namespace

class TestGeneration : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void writesSelfSignedThenIssuedCertificate();
    void outcomeMessageIsTheProceduresOwn_data();
    void outcomeMessageIsTheProceduresOwn();
    void windowAnswersDuringALongRun();
    void closingCancelsTheRun_data();
    void closingCancelsTheRun();
    void existingOutputIsReplacedOnlyAfterAYes_data();
    void existingOutputIsReplacedOnlyAfterAYes();
    void refusedBeforeAnyKey_data();
    void refusedBeforeAnyKey();
    void emptyPasswordIsAskedAbout_data();
    void emptyPasswordIsAskedAbout();
    void authorityCheckBoxMakesACertificateAuthority_data();
    void authorityCheckBoxMakesACertificateAuthority();
    void ecdsaKeyAndNameLimitsReachTheCertificate();
    void emptySerialNumberIsRandom();
    void numberFieldsRefuseWhatNoRunCanUse_data();
    void numberFieldsRefuseWhatNoRunCanUse();
    void keystrokesDuringARunKeepTheForm_data();
    void keystrokesDuringARunKeepTheForm();
    void otherNamesFollowTheCommandsRules_data();
    void otherNamesFollowTheCommandsRules();
    void successBoxSaysWhatWasMade();
    void focusReturnsAfterTheFilePickers();
    void namesThatAreNotUtf8AreWrittenTo();
    void serverFilesAndProtectionChoice_data();
    void serverFilesAndProtectionChoice();

private:
    void Set(int control, const QString& text) {
        qobject_cast<QLineEdit*>(m_dialog->Control(control))->setText(text);
    }
    QPushButton* Button(int control) { return qobject_cast<QPushButton*>(m_dialog->Control(control)); }
    // Runs "Generate Certificate" and gives the one message it showed.
    void Generate(ScriptedPrompts::Message& message);
    // What OpenSSL reads from a .pfx file with the password: the certificate, as text.
    QString Describe(const QString& file, const QString& password);
    static QByteArray Contents(const QString& file);
    static void Write(const QString& file, const QByteArray& contents);
    // The dialog is idle again: inputs enabled, the button's caption and the pointer restored.
    void VerifyIdle();

    // Contrast ratio of two colours as WCAG defines it.
    static double Contrast(const QColor& a, const QColor& b);

    LibrarySupport m_library;
    QTemporaryDir m_folder;
    ScriptedPrompts m_prompts;
    std::unique_ptr<CMainDialog> m_dialog;
};

void TestGeneration::initTestCase() {
    m_library = ProbeLibrary();
    qInfo("certificate manager: ReplaceExisting %d, CertAuthority %d, progress events %d, random serial %d",
          m_library.replaceSetting, m_library.authoritySetting, m_library.progressEvents,
          m_library.randomSerial);
}

void TestGeneration::init() {
    QVERIFY(m_folder.isValid());
    m_prompts = ScriptedPrompts();
    m_dialog = std::make_unique<CMainDialog>(nullptr, &m_prompts);
    m_dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dialog.get()));
    Set(IDC_COUNTRY, "DE");
    Set(IDC_ORGANIZATION, "Varnock Test");
    Set(IDC_PASSWORD, "pass");
    Set(IDC_SERIAL_NUMBER, "1");
    // The shortest key the form offers keeps the runs quick.
    qobject_cast<QComboBox*>(m_dialog->Control(IDC_KEY_LENGTH))->setCurrentText("RSA 1024");
}

void TestGeneration::cleanup() {
    m_dialog.reset();
    QVERIFY(QApplication::overrideCursor() == nullptr);
}

void TestGeneration::Generate(ScriptedPrompts::Message& message) {
    m_prompts.messages.clear();
    QTest::mouseClick(Button(IDC_GENERATE), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_prompts.messages.size(), 1, kRunTimeoutMs);
    message = m_prompts.messages[0];
    // The box comes up with the ordinary pointer, once the run is over.
    QVERIFY(!message.busyPointer);
    QCOMPARE(message.caption, QStringLiteral("Ombrel"));
    QCOMPARE(message.owner, m_dialog.get());
    VerifyIdle();
}

void TestGeneration::VerifyIdle() {
    QVERIFY(!m_dialog->IsGenerating());
    QVERIFY(QApplication::overrideCursor() == nullptr);
    QCOMPARE(Button(IDC_GENERATE)->text(), QStringLiteral("&Generate Certificate"));
    for (const int control :
         {IDC_COUNTRY, IDC_KEY_LENGTH, IDC_CERT_AUTHORITY, IDC_BROWSE_OUTPUT_FILE, IDC_GENERATE}) {
        QVERIFY2(m_dialog->Control(control)->isEnabled(), qPrintable(QString::number(control)));
    }
}

QString TestGeneration::Describe(const QString& file, const QString& password) {
    if (QStandardPaths::findExecutable("openssl").isEmpty()) {
        return {};
    }
    QProcess openssl;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("OMBREL_TEST_PASS", password);
    openssl.setProcessEnvironment(environment);
    openssl.start("openssl",
                  {"pkcs12", "-in", file, "-passin", "env:OMBREL_TEST_PASS", "-nokeys", "-clcerts"});
    openssl.waitForFinished(30000);
    const QByteArray pem = openssl.readAllStandardOutput();
    QProcess x509;
    x509.start("openssl", {"x509", "-noout", "-text", "-subject", "-issuer", "-serial"});
    x509.write(pem.mid(pem.indexOf("-----BEGIN")));
    x509.closeWriteChannel();
    x509.waitForFinished(30000);
    return QString::fromUtf8(x509.readAllStandardOutput());
}

QByteArray TestGeneration::Contents(const QString& file) {
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

void TestGeneration::Write(const QString& file, const QByteArray& contents) {
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(contents);
}

void TestGeneration::writesSelfSignedThenIssuedCertificate() {
    REQUIRE(replaceSetting, "take ReplaceExisting");
    // Both file fields understand "~/" and file:// URLs.
    const QString authority = QDir::home().filePath("authority.pfx");
    QFile::remove(authority);
    Set(IDC_COMMON_NAME, "Varnock Test Authority");
    Set(IDC_PASSWORD, "authority pass");
    Set(IDC_OUTPUT_FILE, "~/authority.pfx");
    qobject_cast<QCheckBox*>(m_dialog->Control(IDC_CERT_AUTHORITY))->setChecked(true);
    // Longer than the issued certificate's 365 days, which may not outlast it.
    Set(IDC_VALID_DAYS, "730");
    ScriptedPrompts::Message message;
    Generate(message);
    if (QTest::currentTestFailed()) {
        return;
    }
    // The first line stays exactly as it was; the file's path follows.
    QVERIFY2(message.success && message.text.startsWith(Written(authority)), qPrintable(message.text));
    QCOMPARE(message.icon, MessageIcon::Information);
    QVERIFY(QFileInfo(authority).size() > 0);
    // The focus goes back where it was, and nothing was asked: the file was new.
    QCOMPARE(QApplication::focusWidget(), Button(IDC_GENERATE));
    QVERIFY(m_prompts.questions.isEmpty());

    const QString issued = m_folder.filePath("issued.pfx");
    Set(IDC_COMMON_NAME, "www.example.com");
    Set(IDC_PASSWORD, "issued pass");
    Set(IDC_SERIAL_NUMBER, "7");
    Set(IDC_VALID_DAYS, "365");
    qobject_cast<QCheckBox*>(m_dialog->Control(IDC_CERT_AUTHORITY))->setChecked(false);
    Set(IDC_SIGNING_FILE, QUrl::fromLocalFile(authority).toString());
    Set(IDC_SIGNING_PASSWORD, "authority pass");
    Set(IDC_OUTPUT_FILE, issued);
    Generate(message);
    if (QTest::currentTestFailed()) {
        return;
    }
    QVERIFY2(message.success && message.text.startsWith(Written(issued)), qPrintable(message.text));
    QCOMPARE(message.icon, MessageIcon::Information);

    const QString description = Describe(issued, "issued pass");
    if (description.isEmpty()) {
        QSKIP("no openssl program to read the file back");
    }
    QVERIFY2(description.contains(QRegularExpression("subject=.*CN ?= ?www\\.example\\.com")),
             qPrintable(description));
    QVERIFY2(description.contains(QRegularExpression("issuer=.*CN ?= ?Varnock Test Authority")),
             qPrintable(description));
    QVERIFY2(description.contains("serial=07"), qPrintable(description));
    QVERIFY2(description.contains("Public-Key: (1024 bit)"), qPrintable(description));
}

void TestGeneration::outcomeMessageIsTheProceduresOwn_data() {
    QTest::addColumn<QString>("signing");  // what the signing file is
    QTest::newRow("wrong password") << "authority";
    QTest::newRow("missing file") << "missing";
    QTest::newRow("not a PKCS #12 file") << "garbage";
}

void TestGeneration::outcomeMessageIsTheProceduresOwn() {
    REQUIRE(replaceSetting, "take ReplaceExisting");
    QFETCH(QString, signing);
    const QString authority = m_folder.filePath("authority.pfx");
    if (signing == "authority" && !QFileInfo::exists(authority)) {
        Set(IDC_COMMON_NAME, "Varnock Test Authority");
        Set(IDC_PASSWORD, "right");
        Set(IDC_OUTPUT_FILE, authority);
        qobject_cast<QCheckBox*>(m_dialog->Control(IDC_CERT_AUTHORITY))->setChecked(true);
        ScriptedPrompts::Message made;
        Generate(made);
        QCOMPARE(made.icon, MessageIcon::Information);
    }
    const QString garbage = m_folder.filePath("garbage.pfx");
    Write(garbage, "not a certificate");
    const QString file = signing == "authority" ? authority
                         : signing == "missing" ? m_folder.filePath("missing.pfx")
                                                : garbage;
    const QString refused = m_folder.filePath("refused.pfx");
    Set(IDC_SIGNING_FILE, file);
    Set(IDC_SIGNING_PASSWORD, "not-the-pw-7Q");
    Set(IDC_OUTPUT_FILE, refused);

    // The words the procedure itself gives for the same request are shown as they are.
    CCertMgr certMgr;
    CertRequest request = ReadCertRequest(*m_dialog);
    request.replaceExisting = false;
    const GenerationOutcome expected = RunGeneration(certMgr, request);
    QVERIFY(!expected.written);
    ScriptedPrompts::Message message;
    Generate(message);
    QCOMPARE(message.text, QString::fromStdString(expected.message));
    QCOMPARE(message.icon, MessageIcon::Error);
    QVERIFY(!message.text.contains("not-the-pw-7Q"));
    // The hint is not added to a message that says so already, and the cursor goes to the field at fault.
    if (signing == "authority") {
        QCOMPARE(message.text,
                 "The password of the signing certificate file \"" + authority + "\" is wrong.");
        QCOMPARE(QApplication::focusWidget(), m_dialog->Control(IDC_SIGNING_PASSWORD));
    } else {
        QCOMPARE(QApplication::focusWidget(), m_dialog->Control(IDC_SIGNING_FILE));
    }
    QVERIFY(!QFileInfo::exists(refused));
}

void TestGeneration::windowAnswersDuringALongRun() {
    REQUIRE(replaceSetting, "take ReplaceExisting");
    const QString output = m_folder.filePath("long.pfx");
    qobject_cast<QComboBox*>(m_dialog->Control(IDC_KEY_LENGTH))->setCurrentText("RSA 4096");
    Set(IDC_OUTPUT_FILE, output);
    QTest::mouseClick(Button(IDC_GENERATE), Qt::LeftButton);

    // The click came back at once, with the window in its busy state.
    QVERIFY(m_dialog->IsGenerating());
    QCOMPARE(Button(IDC_GENERATE)->text(), QStringLiteral("Stop"));
    QVERIFY(Button(IDC_GENERATE)->isEnabled());
    QVERIFY(QApplication::overrideCursor());
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
    for (const int control :
         {IDC_COUNTRY, IDC_STATE, IDC_CITY, IDC_ORGANIZATION, IDC_ORGANIZATIONAL_UNIT, IDC_COMMON_NAME,
          IDC_OTHER_NAMES, IDC_KEY_LENGTH, IDC_VALID_DAYS, IDC_SERIAL_NUMBER, IDC_PASSWORD,
          IDC_CERT_AUTHORITY, IDC_SIGNING_FILE, IDC_BROWSE_SIGNING_FILE, IDC_SIGNING_PASSWORD,
          IDC_OUTPUT_FILE, IDC_BROWSE_OUTPUT_FILE}) {
        QVERIFY2(!m_dialog->Control(control)->isEnabled(), qPrintable(QString::number(control)));
    }
    QVERIFY(m_dialog->Control(2)->isEnabled());
    // The busy line: a running indicator and a sentence in the ordinary text colour, told to
    // screen readers by name, and with the focused Stop button.
    QCOMPARE(m_dialog->Busy()->Sentence(), QStringLiteral("Making a 4096-bit key\u2026"));
    QVERIFY(m_dialog->Busy()->IsWorking());
    auto* sentence = m_dialog->Busy()->findChild<QLabel*>("busySentence");
    QVERIFY(sentence->isVisible() && sentence->isEnabled());
    QCOMPARE(sentence->foregroundRole(), QPalette::WindowText);
    QVERIFY(Contrast(sentence->palette().color(QPalette::WindowText),
                     sentence->palette().color(QPalette::Window)) >= 4.5);
    QCOMPARE(QAccessible::queryAccessibleInterface(sentence)->text(QAccessible::Name),
             QStringLiteral("Making a 4096-bit key\u2026"));
    QVERIFY(Button(IDC_GENERATE)->accessibleDescription().startsWith("Making a 4096-bit key"));
    QVERIFY(m_dialog->LinkLabel()->isEnabled());

    // While the key is made, the event loop keeps turning: a timer every 20 ms, each tick
    // answering an accessibility query, repainting the window and moving it.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longestGap = 0;
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, [&] {
        if (!m_dialog->IsGenerating()) {
            return;
        }
        const qint64 now = clock.elapsed();
        longestGap = std::max(longestGap, now - last);
        last = now;
        ++ticks;
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(m_dialog.get());
        QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Ombrel"));
        QVERIFY(window->childCount() > 0);
        QVERIFY(!m_dialog->grab().isNull());
        m_dialog->move(m_dialog->pos() + QPoint(ticks % 2 ? 1 : -1, 0));
    });
    timer.start(20);
    QTRY_COMPARE_WITH_TIMEOUT(m_prompts.messages.size(), 1, kRunTimeoutMs);
    timer.stop();
    qInfo("4096-bit run: %lld ms, %d ticks, longest gap between ticks %lld ms", clock.elapsed(), ticks,
          longestGap);

    QVERIFY2(ticks >= 3, "the run ended too quickly to watch the window");
    QVERIFY2(longestGap < 500, qPrintable(QString::number(longestGap)));
    QVERIFY(m_prompts.messages[0].text.startsWith(Written(output)));
    VerifyIdle();
    QVERIFY(QFileInfo(output).size() > 0);
}

void TestGeneration::closingCancelsTheRun_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Close button") << "button";
    QTest::newRow("window manager's close request") << "close";
}

void TestGeneration::closingCancelsTheRun() {
    REQUIRE(replaceSetting, "take ReplaceExisting");
    REQUIRE(progressEvents, "raise progress events");
    QFETCH(QString, how);
    QTemporaryDir folder;
    const QString output = folder.filePath("cancelled.pfx");
    qobject_cast<QComboBox*>(m_dialog->Control(IDC_KEY_LENGTH))->setCurrentText("RSA 4096");
    Set(IDC_OUTPUT_FILE, output);
    m_dialog->setResult(-1);
    QTest::mouseClick(Button(IDC_GENERATE), Qt::LeftButton);
    QVERIFY(m_dialog->IsGenerating());

    QElapsedTimer clock;
    clock.start();
    if (how == "button") {
        QTest::mouseClick(Button(2), Qt::LeftButton);
    } else {
        m_dialog->close();
    }
    const qint64 waited = clock.elapsed();
    qInfo("closing during the run took %lld ms", waited);

    QVERIFY(!m_dialog->isVisible());
    QCOMPARE(m_dialog->result(), int(QDialog::Rejected));
    QVERIFY(!m_dialog->IsGenerating());
    QVERIFY(QApplication::overrideCursor() == nullptr);
    // Well before a 4096-bit key could have been finished.
    QVERIFY2(waited < 3000, qPrintable(QString::number(waited)));
    // Nothing written, nothing left behind, and no box for the cancelled run, even later.
    QTest::qWait(50);
    QVERIFY(m_prompts.messages.isEmpty());
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

void TestGeneration::existingOutputIsReplacedOnlyAfterAYes_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("typed, No") << "typed-no" << true << false;
    QTest::newRow("typed, Yes") << "typed-yes" << true << true;
    QTest::newRow("typed as ~/, No") << "home-no" << true << false;
    QTest::newRow("chosen in the save dialog, which asked") << "chosen" << false << true;
    QTest::newRow("chosen, then edited to another existing file") << "chosen-edited" << true << false;
    // Absent when checked, there when written: the run must not replace it.
    QTest::newRow("appears while the user is asked about the password") << "appears" << false << false;
}

void TestGeneration::existingOutputIsReplacedOnlyAfterAYes() {
    QFETCH(QString, how);
    QFETCH(bool, asked);
    QFETCH(bool, replaced);
    if (how != "typed-no" && how != "home-no" && how != "chosen-edited") {
        REQUIRE(replaceSetting, "take ReplaceExisting");
    }
    const QByteArray precious = "the user's only copy";
    QString output = m_folder.filePath("existing.pfx");
    if (how == "home-no") {
        output = QDir::home().filePath("existing.pfx");
    }
    Write(output, precious);
    const QString other = m_folder.filePath("other.pfx");
    Write(other, precious);

    if (how == "typed-no" || how == "home-no") {
        m_prompts.answers = {false};
        Set(IDC_OUTPUT_FILE, how == "home-no" ? "~/existing.pfx" : output);
    } else if (how == "typed-yes") {
        m_prompts.answers = {true};
        Set(IDC_OUTPUT_FILE, output);
    } else if (how == "chosen" || how == "chosen-edited") {
        m_prompts.nextOutputFile = output;
        QTest::mouseClick(Button(IDC_BROWSE_OUTPUT_FILE), Qt::LeftButton);
        if (how == "chosen-edited") {
            m_prompts.answers = {false};
            Set(IDC_OUTPUT_FILE, other);
        }
    } else {
        QFile::remove(output);
        Set(IDC_OUTPUT_FILE, output);
        Set(IDC_PASSWORD, "");
        m_prompts.onQuestion = [&](const QString&) { Write(output, precious); };
    }

    m_prompts.messages.clear();
    QTest::mouseClick(Button(IDC_GENERATE), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!m_dialog->IsGenerating(), kRunTimeoutMs);

    const QString asked_about = how == "chosen-edited" ? other : output;
    const QString question = asked_about + " already exists.\nDo you want to replace it?";
    QCOMPARE(m_prompts.questions.contains(question), asked);
    if (how == "appears") {
        QCOMPARE(m_prompts.questions, QStringList{"Save the private key without a password?"});
    }
    QCOMPARE(Contents(output) != precious, replaced);
    QCOMPARE(Contents(other), precious);
    if (replaced) {
        QCOMPARE(m_prompts.messages.size(), 1);
        QCOMPARE(m_prompts.messages[0].icon, MessageIcon::Information);
    } else if (how == "appears") {
        // The library refused to replace it; what it says is shown as an error.
        QCOMPARE(m_prompts.messages.size(), 1);
        QCOMPARE(m_prompts.messages[0].icon, MessageIcon::Error);
    } else {
        // No means no run and no box: the form is as it was, for another choice.
        QVERIFY(m_prompts.messages.isEmpty());
    }
}

void TestGeneration::refusedBeforeAnyKey_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("message");  // %1: the test's folder
    const QString same =
        "The output file is the signing certificate file. Choose another file to write the new certificate "
        "to.";
    QTest::newRow("output is the signing file") << "same" << same;
    QTest::newRow("the same file, once as ~/, once as file://") << "same-shorthand" << same;
    QTest::newRow("the same file through a hard link") << "hard-link" << same;
    QTest::newRow("the same file through a symbolic link") << "symlink" << same;
    QTest::newRow("missing folder") << "missing-folder"
                                    << "The folder %1/missing does not exist.";
    QTest::newRow("folder is a file") << "file-folder"
                                      << "%1/plain is not a folder.";
    QTest::newRow("output is a folder") << "folder"
                                        << "%1 is a folder; give a file name such as %1/NAME.pfx";
    QTest::newRow("folder cannot be written to") << "read-only"
                                                 << "The folder %1 cannot be written to.";
}

void TestGeneration::refusedBeforeAnyKey() {
    QFETCH(QString, how);
    QFETCH(QString, message);
    QTemporaryDir folder;
    QString root = folder.path();
    const QString signing = QDir::home().filePath("signing.pfx");
    Write(signing, "signing certificate");
    Write(folder.filePath("plain"), "a file");

    QString output;
    if (how == "same") {
        Set(IDC_SIGNING_FILE, signing);
        output = signing;
    } else if (how == "same-shorthand") {
        Set(IDC_SIGNING_FILE, "~/signing.pfx");
        output = QUrl::fromLocalFile(QDir::homePath() + "/./signing.pfx").toString();
    } else if (how == "hard-link" || how == "symlink") {
        Set(IDC_SIGNING_FILE, signing);
        output = folder.filePath("link.pfx");
        QVERIFY(how == "symlink" ? QFile::link(signing, output)
                                 : ::link(qPrintable(signing), qPrintable(output)) == 0);
    } else if (how == "missing-folder") {
        output = folder.filePath("missing/out.pfx");
    } else if (how == "file-folder") {
        output = folder.filePath("plain/out.pfx");
    } else if (how == "folder") {
        output = folder.path();
    } else {
        QVERIFY(QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::ExeOwner));
        // Permissions do not stop root; a folder of the kernel's own still does.
        if (QFileInfo(folder.path()).isWritable()) {
            root = "/proc/sys";
        }
        output = root + "/out.pfx";
    }
    Set(IDC_OUTPUT_FILE, output);
    const QStringList before = QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    QTest::mouseClick(Button(IDC_GENERATE), Qt::LeftButton);

    QVERIFY(!m_dialog->IsGenerating());
    QCOMPARE(m_prompts.messages.size(), 1);
    QCOMPARE(m_prompts.messages[0].text, message.arg(root));
    QCOMPARE(m_prompts.messages[0].icon, MessageIcon::Error);
    QCOMPARE(QApplication::focusWidget(), m_dialog->Control(IDC_OUTPUT_FILE));
    QVERIFY(m_prompts.questions.isEmpty());
    QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    QCOMPARE(Contents(signing), QByteArray("signing certificate"));
    QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestGeneration::emptyPasswordIsAskedAbout_data() {
    QTest::addColumn<bool>("answer");
    QTest::newRow("No") << false;
    QTest::newRow("Yes") << true;
}

void TestGeneration::emptyPasswordIsAskedAbout() {
    QFETCH(bool, answer);
    if (answer) {
        REQUIRE(replaceSetting, "take ReplaceExisting");
    }
    const QString output = m_folder.filePath(answer ? "open.pfx" : "never.pfx");
    Set(IDC_PASSWORD, "");
    Set(IDC_OUTPUT_FILE, output);
    m_prompts.answers = {answer};
    Button(IDC_GENERATE)->setFocus();

    QTest::mouseClick(Button(IDC_GENERATE), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!m_dialog->IsGenerating(), kRunTimeoutMs);

    QCOMPARE(m_prompts.questions, QStringList{"Save the private key without a password?"});
    if (!answer) {
        QVERIFY(m_prompts.messages.isEmpty());
        QVERIFY(!QFileInfo::exists(output));
        // Back in the password field, to type one.
        QCOMPARE(QApplication::focusWidget(), m_dialog->Control(IDC_PASSWORD));
        return;
    }
    QTRY_COMPARE(m_prompts.messages.size(), 1);
    QCOMPARE(m_prompts.messages[0].icon, MessageIcon::Information);
    const QString description = Describe(output, "");
    if (description.isEmpty()) {
        QSKIP("no openssl program to read the file back");
    }
    QVERIFY2(description.contains(QRegularExpression("O ?= ?Varnock Test")), qPrintable(description));
}

void TestGeneration::authorityCheckBoxMakesACertificateAuthority_data() {
    QTest::addColumn<bool>("checked");
    QTest::newRow("checked") << true;
    QTest::newRow("unchecked") << false;
}

void TestGeneration::authorityCheckBoxMakesACertificateAuthority() {
    QFETCH(bool, checked);
    REQUIRE(replaceSetting, "take ReplaceExisting");
    REQUIRE(authoritySetting, "take CertAuthority");
    const QString output = m_folder.filePath(checked ? "ca.pfx" : "leaf.pfx");
    Set(IDC_OUTPUT_FILE, output);
    qobject_cast<QCheckBox*>(m_dialog->Control(IDC_CERT_AUTHORITY))->setChecked(checked);
    ScriptedPrompts::Message message;
    Generate(message);
    QCOMPARE(message.icon, MessageIcon::Information);
    const QString description = Describe(output, "pass");
    if (description.isEmpty()) {
        QSKIP("no openssl program to read the file back");
    }
    QCOMPARE(description.contains("CA:TRUE"), checked);
}

// The key list's curves and the name limits, shown only for an authority, reach the certificate.
void TestGeneration::ecdsaKeyAndNameLimitsReachTheCertificate() {
    REQUIRE(replaceSetting, "take ReplaceExisting");
    auto* keys = qobject_cast<QComboBox*>(m_dialog->Control(IDC_KEY_LENGTH));
    keys->setCurrentText("ECDSA P-256");
    QCOMPARE(keys->currentText(), QStringLiteral("ECDSA P-256"));
    QWidget* limits = m_dialog->Control(IDC_NAME_LIMITS);
    QVERIFY(limits);
    m_dialog->show();
    QVERIFY(!limits->isVisible());
    qobject_cast<QCheckBox*>(m_dialog->Control(IDC_CERT_AUTHORITY))->setChecked(true);
    QVERIFY(limits->isVisible());
    Set(IDC_NAME_LIMITS, "example.com, 10.0.0.0/8 @example.org");
    const QString output = m_folder.filePath("limited.pfx");
    Set(IDC_OUTPUT_FILE, output);
    ScriptedPrompts::Message message;
    Generate(message);
    QCOMPARE(message.icon, MessageIcon::Information);
    const QString description = Describe(output, "pass");
    QVERIFY2(description.contains("ASN1 OID: prime256v1"), qPrintable(description));
    QVERIFY2(description.contains("X509v3 Name Constraints: critical"), qPrintable(description));
    QVERIFY2(description.contains("DNS:example.com"), qPrintable(description));
    QVERIFY2(description.contains("IP:10.0.0.0/255.0.0.0"), qPrintable(description));
    QVERIFY2(description.contains("email:example.org"), qPrintable(description));

    // Unticked, the field goes away and its names with it.
    qobject_cast<QCheckBox*>(m_dialog->Control(IDC_CERT_AUTHORITY))->setChecked(false);
    QVERIFY(!limits->isVisible());
    const QString leaf = m_folder.filePath("leaf.pfx");
    Set(IDC_OUTPUT_FILE, leaf);
    Generate(message);
    QCOMPARE(message.icon, MessageIcon::Information);
    QVERIFY(!Describe(leaf, "pass").contains("Name Constraints"));
}

void TestGeneration::emptySerialNumberIsRandom() {
    REQUIRE(replaceSetting, "take ReplaceExisting");
    REQUIRE(randomSerial, "choose a random serial number for 0");
    QStringList serials;
    for (const QString name : {"first.pfx", "second.pfx"}) {
        Set(IDC_SERIAL_NUMBER, "");
        Set(IDC_OUTPUT_FILE, m_folder.filePath(name));
        ScriptedPrompts::Message message;
        Generate(message);
        QCOMPARE(message.icon, MessageIcon::Information);
        const QString description = Describe(m_folder.filePath(name), "pass");
        if (description.isEmpty()) {
            QSKIP("no openssl program to read the file back");
        }
        const QRegularExpressionMatch serial = QRegularExpression("serial=([0-9A-F]+)").match(description);
        QVERIFY(serial.hasMatch());
        serials << serial.captured(1);
    }
    QVERIFY(serials[0] != serials[1]);
    QVERIFY(!serials.contains("00"));
}

// The window refuses a validity or serial number no run can use before anything else, names the
// field as it is labelled, and puts the cursor there.
void TestGeneration::numberFieldsRefuseWhatNoRunCanUse_data() {
    QTest::addColumn<QString>("days");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("field");
    const QString days =
        "Type in \"Valid For\" how many days the certificate is valid: a whole number, 1 or more, such as "
        "365.";
    const QString serial =
        "Type in \"Serial Number\" a whole number from 1 to 4294967295, or leave it empty for a random one.";
    QTest::newRow("validity empty") << ""
                                    << "1" << int(IDC_VALID_DAYS);
    QTest::newRow("validity 0") << "0"
                                << "1" << int(IDC_VALID_DAYS);
    QTest::newRow("validity beyond 32 bits") << "4294967296"
                                             << "1" << int(IDC_VALID_DAYS);
    QTest::newRow("serial 0") << "365"
                              << "0" << int(IDC_SERIAL_NUMBER);
    QTest::newRow("serial 2^32") << "365"
                                 << "4294967296" << int(IDC_SERIAL_NUMBER);
    QTest::newRow("serial of 20 digits") << "365"
                                         << "99999999999999999999" << int(IDC_SERIAL_NUMBER);
}

void TestGeneration::numberFieldsRefuseWhatNoRunCanUse() {
    QFETCH(QString, days);
    QFETCH(QString, serial);
    QFETCH(int, field);
    const QString output = m_folder.filePath("refused-number.pfx");
    Set(IDC_VALID_DAYS, days);
    Set(IDC_SERIAL_NUMBER, serial);
    Set(IDC_OUTPUT_FILE, output);
    Button(IDC_GENERATE)->setFocus();
    QTest::mouseClick(Button(IDC_GENERATE), Qt::LeftButton);

    QVERIFY(!m_dialog->IsGenerating());
    QCOMPARE(m_prompts.messages.size(), 1);
    const QString& text = m_prompts.messages[0].text;
    QCOMPARE(m_prompts.messages[0].icon, MessageIcon::Error);
    QVERIFY2(text.startsWith(field == IDC_VALID_DAYS ? "Type in \"Valid For\"" : "Type in \"Serial Number\""),
             qPrintable(text));
    QVERIFY2(!text.contains("Cert"), qPrintable(text));
    QCOMPARE(QApplication::focusWidget(), m_dialog->Control(field));
    // What was typed stays, selected, so that typing replaces it.
    auto* edit = qobject_cast<QLineEdit*>(m_dialog->Control(field));
    QCOMPARE(edit->text(), field == IDC_VALID_DAYS ? days : serial);
    QCOMPARE(edit->selectedText(), edit->text());
    QVERIFY(m_prompts.questions.isEmpty());
    QVERIFY(!QFileInfo::exists(output));
}

// The keys that start a run can at most stop it: the window stays open with everything typed.
void TestGeneration::keystrokesDuringARunKeepTheForm_data() {
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");  // 0: a click on "Stop"
    QTest::newRow("double Enter") << int(Qt::Key_Return) << int(Qt::Key_Return);
    QTest::newRow("double Space") << int(Qt::Key_Space) << int(Qt::Key_Space);
    QTest::newRow("Enter, then Escape") << int(Qt::Key_Return) << int(Qt::Key_Escape);
    QTest::newRow("Space, then a click on Stop") << int(Qt::Key_Space) << 0;
}

void TestGeneration::keystrokesDuringARunKeepTheForm() {
    REQUIRE(progressEvents, "raise progress events");
    QFETCH(int, first);
    QFETCH(int, second);
    QTemporaryDir folder;
    const QString output = folder.filePath("stopped.pfx");
    qobject_cast<QComboBox*>(m_dialog->Control(IDC_KEY_LENGTH))->setCurrentText("4096");
    Set(IDC_COMMON_NAME, "kept.example");
    Set(IDC_OTHER_NAMES, "a.kept.example 192.0.2.1");
    Set(IDC_SIGNING_PASSWORD, "");
    Set(IDC_OUTPUT_FILE, output);
    m_dialog->setResult(-1);
    // The press reaches the dialog as it would from the keyboard: to the focused widget first.
    Button(IDC_GENERATE)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(first));
    QVERIFY(m_dialog->IsGenerating());
    // The keyboard stays on the button that started the run, now "Stop", not on Close.
    QCOMPARE(QApplication::focusWidget(), Button(IDC_GENERATE));
    QCOMPARE(Button(IDC_GENERATE)->text(), QStringLiteral("Stop"));

    if (second == 0) {
        QTest::mouseClick(Button(IDC_GENERATE), Qt::LeftButton);
    } else {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(second));
    }

    QVERIFY(m_dialog->isVisible());
    QCOMPARE(m_dialog->result(), -1);
    QVERIFY(!m_dialog->IsGenerating());
    VerifyIdle();
    QCOMPARE(QApplication::focusWidget(), Button(IDC_GENERATE));
    QCOMPARE(m_dialog->Busy()->Sentence(), QStringLiteral("Stopped. Nothing was written."));
    QCOMPARE(m_dialog->GetDlgItemText(IDC_COMMON_NAME), std::string("kept.example"));
    QCOMPARE(m_dialog->GetDlgItemText(IDC_OTHER_NAMES), std::string("a.kept.example 192.0.2.1"));
    QCOMPARE(m_dialog->GetDlgItemText(IDC_PASSWORD), std::string("pass"));
    QCOMPARE(m_dialog->GetDlgItemText(IDC_OUTPUT_FILE), output.toStdString());
    QTest::qWait(50);
    QVERIFY(m_prompts.messages.isEmpty());
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());

    // The form runs again as it is.
    qobject_cast<QComboBox*>(m_dialog->Control(IDC_KEY_LENGTH))->setCurrentText("1024");
    ScriptedPrompts::Message message;
    Generate(message);
    QVERIFY2(message.success && message.text.startsWith(Written(output)), qPrintable(message.text));
}

// "Other Names" take what the command's --san takes, say what it refuses in the same words with
// the field's name, and a common name of localhost alone also covers its addresses.
void TestGeneration::otherNamesFollowTheCommandsRules_data() {
    QTest::addColumn<QString>("commonName");
    QTest::addColumn<QString>("otherNames");
    QTest::addColumn<QString>("result");  // the certificate's names as OpenSSL prints them, or the refusal
    QTest::newRow("localhost alone") << "localhost"
                                     << ""
                                     << "DNS:localhost, IP Address:127.0.0.1, IP Address:0:0:0:0:0:0:0:1";
    QTest::newRow("a host name alone") << "www.example.com"
                                       << ""
                                       << "DNS:www.example.com";
    QTest::newRow("names and addresses, commas and blanks")
        << "www.example.com"
        << "www.example.com, example.com  192.0.2.7,2001:db8::1"
        << "DNS:www.example.com, DNS:example.com, IP Address:192.0.2.7, IP Address:2001:DB8:0:0:0:0:0:1";
    QTest::newRow("typed names replace localhost's") << "localhost"
                                                     << "dev.test"
                                                     << "DNS:dev.test";
    QTest::newRow("neither a name nor an address") << "www.example.com"
                                                   << "www.example.com bad!name"
                                                   << "\"Other Names\": \"bad!name\" is neither an IP "
                                                      "address nor a host name such as www.example.com or "
                                                      "*.example.com: labels of letters, digits, hyphens and "
                                                      "underscores joined by dots, with \"*.\" only "
                                                      "before at least two labels.";
    QTest::newRow("a wildcard over a top-level domain") << "www.example.com"
                                                        << "*.com"
                                                        << "\"Other Names\": \"*.com\" is neither";
}

void TestGeneration::otherNamesFollowTheCommandsRules() {
    REQUIRE(replaceSetting, "take ReplaceExisting");
    QFETCH(QString, commonName);
    QFETCH(QString, otherNames);
    QFETCH(QString, result);
    const QString output = m_folder.filePath("names.pfx");
    QFile::remove(output);
    Set(IDC_COMMON_NAME, commonName);
    Set(IDC_OTHER_NAMES, otherNames);
    Set(IDC_OUTPUT_FILE, output);
    ScriptedPrompts::Message message;
    Generate(message);
    if (!result.startsWith("DNS:")) {
        QCOMPARE(message.icon, MessageIcon::Error);
        QVERIFY2(message.text.startsWith(result), qPrintable(message.text));
        QCOMPARE(QApplication::focusWidget(), m_dialog->Control(IDC_OTHER_NAMES));
        QVERIFY(!QFileInfo::exists(output));
        // The command refuses the same list with the same words, naming its option.
        CCertMgr certMgr;
        QVERIFY(certMgr.ApplySetting("CertSubjectAltNames=" + SplitOtherNamesJoined(otherNames)) != 0);
        QCOMPARE(QString::fromStdString(
                     InFrontEndWords(certMgr.GetLastErrorText(), {{"CertSubjectAltNames", "--san"}}))
                     .replace("--san", "\"Other Names\""),
                 message.text);
        return;
    }
    QVERIFY2(message.success, qPrintable(message.text));
    const QString description = Describe(output, "pass");
    if (description.isEmpty()) {
        QSKIP("no openssl program to read the file back");
    }
    const QRegularExpressionMatch names =
        QRegularExpression("X509v3 Subject Alternative Name:[^\\n]*\\n\\s*([^\\n]*)").match(description);
    QVERIFY2(names.hasMatch(), qPrintable(description));
    QCOMPARE(names.captured(1).trimmed(), result);
}

// The box after a written certificate names the file, the subject and the last valid day, and
// "Open Folder" opens the file's folder in the desktop's file manager.
void TestGeneration::successBoxSaysWhatWasMade() {
    REQUIRE(replaceSetting, "take ReplaceExisting");
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler("file"); });
    const QString output = m_folder.filePath("made.pfx");
    Set(IDC_COMMON_NAME, "localhost");
    Set(IDC_CITY, "Berlin");
    Set(IDC_VALID_DAYS, "30");
    Set(IDC_OUTPUT_FILE, output);
    m_prompts.successChoice = SuccessChoice::Ok;
    const QDate before = QDateTime::currentDateTime().toUTC().addDays(30).toLocalTime().date();
    ScriptedPrompts::Message message;
    Generate(message);
    const QDate after = QDateTime::currentDateTime().toUTC().addDays(30).toLocalTime().date();
    QVERIFY(message.success);
    QCOMPARE(message.icon, MessageIcon::Information);
    const QString expected = "Certificate successfully created!\n\n" + output +
                             "\n\nSubject: CN=localhost, O=Varnock Test, L=Berlin, C=DE\nLast valid day: %1";
    QVERIFY2(message.text == expected.arg(QLocale().toString(before, QLocale::LongFormat)) ||
                 message.text == expected.arg(QLocale().toString(after, QLocale::LongFormat)),
             qPrintable(message.text));
    QVERIFY(catcher.urls.isEmpty());
    const QString description = Describe(output, "pass");
    if (!description.isEmpty()) {
        const QRegularExpressionMatch end =
            QRegularExpression("Not After : ([^\\n]*) GMT").match(description);
        QVERIFY(end.hasMatch());
        // OpenSSL writes English month names whatever the locale.
        QDateTime notAfter = QLocale::c().toDateTime(end.captured(1).simplified(), "MMM d HH:mm:ss yyyy");
        QVERIFY2(notAfter.isValid(), qPrintable(end.captured(1)));
        notAfter.setTimeSpec(Qt::UTC);
        QVERIFY(notAfter.toLocalTime().date() == before || notAfter.toLocalTime().date() == after);
    }

    m_prompts.successChoice = SuccessChoice::OpenFolder;
    Generate(message);
    QVERIFY(message.success);
    QCOMPARE(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(m_folder.path())});
}

// After a file picker, the keyboard is on a field again: the password of the chosen signing
// file, the chosen output file, or the button that opened a cancelled picker.
void TestGeneration::focusReturnsAfterTheFilePickers() {
    m_prompts.nextSigningFile = m_folder.filePath("ca.pfx");
    QTest::keyClick(Button(IDC_BROWSE_SIGNING_FILE), Qt::Key_Space);
    QCOMPARE(QApplication::focusWidget(), m_dialog->Control(IDC_SIGNING_PASSWORD));
    m_prompts.nextOutputFile = m_folder.filePath("out.pfx");
    QTest::keyClick(Button(IDC_BROWSE_OUTPUT_FILE), Qt::Key_Space);
    QCOMPARE(QApplication::focusWidget(), m_dialog->Control(IDC_OUTPUT_FILE));
    // Focus taken away meanwhile, as a window manager may leave it, is given back once the
    // dialog's own events are through.
    m_prompts.nextSigningFile.reset();
    Button(IDC_BROWSE_SIGNING_FILE)->setFocus();
    QTest::keyClick(Button(IDC_BROWSE_SIGNING_FILE), Qt::Key_Space);
    m_dialog->Control(2)->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), m_dialog->Control(IDC_BROWSE_SIGNING_FILE));
    QCOMPARE(m_dialog->GetDlgItemText(IDC_SIGNING_FILE), m_folder.filePath("ca.pfx").toStdString());
}

double TestGeneration::Contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A folder and a signing file whose names are not UTF-8 show with U+FFFD in the fields, as Qt's file
// dialogs give them, and are still the ones read and written.
void TestGeneration::namesThatAreNotUtf8AreWrittenTo() {
    REQUIRE(replaceSetting, "take ReplaceExisting");
    const QByteArray folder = QFile::encodeName(m_folder.path()) + "/caf\xE9-\xFF";
    QVERIFY(::mkdir(folder.constData(), 0700) == 0);
    // QTemporaryDir cannot remove names it cannot show; the standard library takes bytes.
    const auto removeAll = qScopeGuard([&folder] { std::filesystem::remove_all(folder.toStdString()); });
    const QString shownFolder = QFile::decodeName(folder);
    QVERIFY(shownFolder.contains(QChar::ReplacementCharacter));
    Set(IDC_COMMON_NAME, "Latin-1 Authority");
    Set(IDC_OUTPUT_FILE, shownFolder + "/ca.pfx");
    qobject_cast<QCheckBox*>(m_dialog->Control(IDC_CERT_AUTHORITY))->setChecked(true);
    Set(IDC_VALID_DAYS, "730");
    ScriptedPrompts::Message message;
    Generate(message);
    QVERIFY2(message.text.startsWith(Written(shownFolder + "/ca.pfx")), qPrintable(message.text));

    const QByteArray signing = folder + "/s\xE9gnature.pfx";
    QVERIFY(::rename((folder + "/ca.pfx").constData(), signing.constData()) == 0);
    Set(IDC_COMMON_NAME, "leaf.example");
    Set(IDC_SERIAL_NUMBER, "2");
    Set(IDC_VALID_DAYS, "30");
    qobject_cast<QCheckBox*>(m_dialog->Control(IDC_CERT_AUTHORITY))->setChecked(false);
    Set(IDC_SIGNING_FILE, QFile::decodeName(signing));
    Set(IDC_SIGNING_PASSWORD, "pass");
    Set(IDC_OUTPUT_FILE, shownFolder + "/leaf.pfx");
    Generate(message);
    QVERIFY2(message.text.startsWith(Written(shownFolder + "/leaf.pfx")), qPrintable(message.text));
    struct stat info {};
    QVERIFY(::stat((folder + "/leaf.pfx").constData(), &info) == 0 && info.st_size > 0);
}

void TestGeneration::serverFilesAndProtectionChoice_data() {
    QTest::addColumn<bool>("issued");
    QTest::addColumn<int>("protection");
    QTest::addColumn<QString>("algorithm");
    QTest::newRow("self-signed, compatible") << false << 0 << "pbeWithSHA1And3-KeyTripleDES-CBC";
    QTest::newRow("issued, modern") << true << 1 << "AES-256-CBC";
}

// The checkbox writes NAME.crt and NAME.key (owner-only) beside NAME.pfx, and NAME-ca.crt when a CA
// issued it; the success box names each file; the protection list decides the .pfx's cipher.
void TestGeneration::serverFilesAndProtectionChoice() {
    QFETCH(bool, issued);
    QFETCH(int, protection);
    QFETCH(QString, algorithm);
    REQUIRE(replaceSetting, "take ReplaceExisting");
    REQUIRE(authoritySetting, "take CertAuthority");
    const QString ca = m_folder.filePath("web-ca-signer.pfx");
    if (issued) {
        Set(IDC_COMMON_NAME, "Web Test CA");
        Set(IDC_OUTPUT_FILE, ca);
        qobject_cast<QCheckBox*>(m_dialog->Control(IDC_CERT_AUTHORITY))->setChecked(true);
        ScriptedPrompts::Message made;
        Generate(made);
        QCOMPARE(made.icon, MessageIcon::Information);
        qobject_cast<QCheckBox*>(m_dialog->Control(IDC_CERT_AUTHORITY))->setChecked(false);
        Set(IDC_SIGNING_FILE, ca);
        Set(IDC_SIGNING_PASSWORD, "pass");
        Set(IDC_SERIAL_NUMBER, "2");
    }
    const QString name = m_folder.filePath(issued ? "issued" : "self");
    Set(IDC_COMMON_NAME, "www.example.com");
    Set(IDC_OUTPUT_FILE, name + ".pfx");
    qobject_cast<QComboBox*>(m_dialog->Control(IDC_PFX_PROTECTION))->setCurrentIndex(protection);
    qobject_cast<QCheckBox*>(m_dialog->Control(IDC_SERVER_FILES))->setChecked(true);
    ScriptedPrompts::Message message;
    Generate(message);
    QCOMPARE(message.icon, MessageIcon::Information);
    QString expected = "Certificate successfully created!\n\n" + name + ".pfx\n" + name + ".crt\n" + name + ".key";
    if (issued) {
        expected += "\n" + name + "-ca.crt";
    }
    QVERIFY2(message.text.startsWith(expected + "\n\nSubject: "), qPrintable(message.text));
    QCOMPARE(QFileInfo::exists(name + "-ca.crt"), issued);
    QCOMPARE(QFile::permissions(name + ".key") & 0x7777,
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    // Below a root, the chain is the certificate alone: clients hold the root, from NAME-ca.crt.
    QCOMPARE(Contents(name + ".crt").count("-----BEGIN CERTIFICATE-----"), 1);
    QCOMPARE(Contents(name + "-ca.crt").count("-----BEGIN CERTIFICATE-----"), issued ? 1 : 0);
    QVERIFY(Contents(name + ".key").startsWith("-----BEGIN PRIVATE KEY-----"));

    QProcess openssl;
    openssl.start("openssl", {"pkcs12", "-info", "-noout", "-in", name + ".pfx", "-passin", "pass:pass"});
    QVERIFY(openssl.waitForFinished(30000));
    const QString info = QString::fromUtf8(openssl.readAllStandardError() + openssl.readAllStandardOutput());
    QVERIFY2(info.contains(algorithm), qPrintable(info));
}

QTEST_MAIN(TestGeneration)
#include "tst_generation.moc"
