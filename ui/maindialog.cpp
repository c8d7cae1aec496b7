// SPDX-License-Identifier: Apache-2.0
#include "ui/maindialog.h"

#include "core/clientrules.h"
#include "core/formwords.h"
#include "core/prekeychecks.h"
#include "core/secret.h"
#include "ui/aboutdialog.h"
#include "ui/busyrow.h"
#include "ui/dialogprompts.h"
#include "ui/filepaths.h"
#include "ui/generationrun.h"
#include "ui/linklabel.h"
#include "ui/passwordfield.h"
#include "ui/resources.h"
#include "ui/screenfit.h"
#include "ui/successreport.h"
#include "ui/signerline.h"

#include "ui_maindialog.h"

#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QRegularExpressionValidator>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWhatsThis>

#include <sys/stat.h>

#include <algorithm>

namespace {

const char* const kHelpOverview =
    "Fill in the subject of the certificate, choose the key, the validity in days, the serial "
    "number and the password of the output file, pick the output file, then press \"Generate "
    "Certificate\". With a signing certificate and its password the new certificate is issued by it; "
    "without one it is self-signed.";

// What the user can change; all of it waits while a certificate is made. "Generate Certificate"
// becomes "Stop" and Close stays, to end the program.
constexpr int kInputs[] = {IDC_COUNTRY,
                           IDC_STATE,
                           IDC_CITY,
                           IDC_ORGANIZATION,
                           IDC_ORGANIZATIONAL_UNIT,
                           IDC_COMMON_NAME,
                           IDC_OTHER_NAMES,
                           IDC_KEY_LENGTH,
                           IDC_VALID_DAYS,
                           IDC_SERIAL_NUMBER,
                           IDC_PASSWORD,
                           IDC_CERT_AUTHORITY,
                           IDC_NAME_LIMITS,
                           IDC_SIGNING_FILE,
                           IDC_BROWSE_SIGNING_FILE,
                           IDC_SIGNING_PASSWORD,
                           IDC_OUTPUT_FILE,
                           IDC_BROWSE_OUTPUT_FILE,
                           IDC_PFX_PROTECTION,
                           IDC_SERVER_FILES};

}  // namespace

CMainDialog::CMainDialog(QWidget* parent, DialogPrompts* prompts)
    : QDialog(parent),
      m_ui(std::make_unique<Ui::MainDialog>()),
      m_ownPrompts(prompts ? nullptr : std::make_unique<QtDialogPrompts>()),
      m_prompts(prompts ? prompts : m_ownPrompts.get()) {
    EnsureResources();
    m_ui->setupUi(this);
    for (QWidget* control : findChildren<QWidget*>()) {
        if (const QVariant number = control->property("controlId"); number.isValid()) {
            m_controls.insert(number.toInt(), control);
        }
    }

    // What the chosen signing file is, under its field, once a file or its password changes.
    m_signerLine = new SignerLine(m_ui->signingGroup);
    m_signerLine->setObjectName(QStringLiteral("signerLine"));
    m_ui->signingLayout->addWidget(m_signerLine, m_ui->signingLayout->rowCount(), 0, 1, 2);
    for (QLineEdit* field : {m_ui->signingFileEdit, m_ui->signingPasswordEdit}) {
        connect(field, &QLineEdit::editingFinished, this, [this, field] {
            if (field->isModified()) {
                field->setModified(false);
                LookAtSigningFile();
            }
        });
    }

    connect(m_ui->generateButton, &QPushButton::clicked, this, &CMainDialog::OnGenerate);
    connect(m_ui->browseSigningFileButton, &QPushButton::clicked, this, &CMainDialog::OnBrowseSigningFile);
    connect(m_ui->browseOutputFileButton, &QPushButton::clicked, this, &CMainDialog::OnBrowseOutputFile);
    connect(m_ui->aboutButton, &QPushButton::clicked, this, &CMainDialog::OnAbout);
    connect(m_ui->closeButton, &QPushButton::clicked, this, &QDialog::reject);
    // Name limits belong to a certificate authority: shown only while one is to be made.
    connect(m_ui->certAuthorityCheck, &QCheckBox::toggled, this, [this](bool authority) {
        m_ui->nameLimitsLabel->setVisible(authority);
        m_ui->nameLimitsEdit->setVisible(authority);
    });
    connect(new QShortcut(QKeySequence::HelpContents, this), &QShortcut::activated, this,
            &CMainDialog::OnHelp);

    OnInitDialog();
}

CMainDialog::~CMainDialog() {
    m_run.reset();
    SetBusy(false);
}

void CMainDialog::OnInitDialog() {
    // A title bar without window menu, close, minimise or maximise buttons; a close request
    // from the window manager still ends the dialog as Cancel.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowIcon(ApplicationIcon());

    for (const char* label : kKeyListLabels) {
        m_ui->keyLengthList->addItem(QString::fromLatin1(label));
    }
    m_ui->keyLengthList->setCurrentIndex(
        int(std::find(kKeyLengths.begin(), kKeyLengths.end(), kDefaultKeyLength) - kKeyLengths.begin()));

    m_ui->nameLimitsLabel->setVisible(false);
    m_ui->nameLimitsEdit->setVisible(false);

    AddRevealAction(*m_ui->passwordEdit);
    AddRevealAction(*m_ui->signingPasswordEdit);
    // The help text of a control also tells a screen reader what it is for.
    for (QWidget* control : findChildren<QWidget*>()) {
        if (!control->whatsThis().isEmpty() && control->accessibleDescription().isEmpty()) {
            control->setAccessibleDescription(control->whatsThis());
        }
    }

    // Above the buttons, outside the scroll area, so that it shows whatever part of the form does.
    m_busyRow = new BusyRow(this);
    m_ui->dialogLayout->insertWidget(m_ui->dialogLayout->indexOf(m_ui->formScrollArea) + 1, m_busyRow);

    FitDialogToScreen(*this, *m_ui->formScrollArea);

    const auto digitsOnly =
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
    m_ui->validDaysEdit->setValidator(digitsOnly);
    m_ui->serialNumberEdit->setValidator(digitsOnly);
    m_ui->validDaysEdit->setText(QString::number(365));

    const QString address = QString::fromLatin1(kMakerAddress);
    m_ui->linkLabel->setText(QStringLiteral("(%1)").arg(address));
    m_ui->linkLabel->SetAddress(address);

    m_ui->countryEdit->setFocus();
}

QWidget* CMainDialog::Control(int control) const {
    return m_controls.value(control);
}

CLinkLabel* CMainDialog::LinkLabel() const {
    return m_ui->linkLabel;
}

std::string CMainDialog::ControlText(int control) {
    QString text;
    QWidget* widget = Control(control);
    if (auto* field = qobject_cast<QLineEdit*>(widget)) {
        text = field->text();
    } else if (auto* list = qobject_cast<QComboBox*>(widget)) {
        text = list->currentText();
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        text = button->text();
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        text = label->text();
    }
    return text.toStdString();
}

std::int32_t CMainDialog::GetKeyLengthSelection() {
    return m_ui->keyLengthList->currentIndex();
}

void CMainDialog::MessageBox(const std::string& text, const std::string& caption, MessageIcon icon) {
    m_prompts->ShowMessage(this, QString::fromStdString(text), QString::fromStdString(caption), icon);
}

void CMainDialog::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (enter && modifiers == Qt::NoModifier) {
        // Enter runs the focused push button. Anywhere else it would end the dialog and drop
        // everything typed into the form, so there it does nothing.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button && button->isEnabled()) {
            button->click();
        }
        event->accept();
        return;
    }
    // Escape during a run stops the run; only when none is going does it close the window.
    if (event->key() == Qt::Key_Escape && modifiers == Qt::NoModifier && m_run) {
        StopRun();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CMainDialog::done(int result) {
    if (m_run) {
        // The component stops at its next progress event and writes nothing; this is the one
        // place the window waits for the worker.
        m_run->Cancel();
        m_run.reset();
        SetBusy(false);
    }
    QDialog::done(result);
}

void CMainDialog::OnGenerate() {
    // While a run is on, the button that started it is the one that stops it.
    if (m_run) {
        StopRun();
        return;
    }
    // Numbers the run cannot use are told before anything else, while the form's text is at hand.
    if (const std::optional<FieldRefusal> refusal =
            CheckNumberFields(ControlText(IDC_VALID_DAYS), ControlText(IDC_SERIAL_NUMBER))) {
        ShowError(QString::fromStdString(refusal->message), refusal->control);
        return;
    }
    CertRequest request = ReadCertRequest(*this);
    if (!PrepareRun(request)) {
        WipeSecrets(request);
        return;
    }
    // A confirmation in the save dialog covers one run, not the file that run writes.
    m_confirmedOutput.clear();
    m_runOutput = ShownPath(QByteArray::fromStdString(OutputFiles(request).front()));
    m_focusBeforeRun = focusWidget();
    m_runReport = request;
    WipeSecrets(m_runReport);
    SetBusy(true, request.keyLength);
    const unsigned run = ++m_runNumber;
    m_run = std::make_unique<GenerationRun>(
        std::move(request), this,
        [this, run](const GenerationOutcome& outcome) { OnRunFinished(run, outcome); });
}

bool CMainDialog::PrepareRun(CertRequest& request) {
    request.authority = m_ui->certAuthorityCheck->isChecked();
    if (request.authority) {
        // Entries apart by commas or blanks, as people list names.
        const QStringList names =
            m_ui->nameLimitsEdit->text().split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
        for (const QString& name : names) {
            request.permittedNames.push_back(name.toStdString());
        }
    }
    const QString typedOutput = m_ui->outputFileEdit->text();
    // The component takes the file system's bytes, which for a name that is not UTF-8 are not the text shown.
    request.outputFile = LocalPath(ExpandTypedPath(QString::fromStdString(request.outputFile))).toStdString();
    if (HasSigningFile(request)) {
        request.signingFile =
            LocalPath(ExpandTypedPath(QString::fromStdString(request.signingFile))).toStdString();
    }
    request.pfxProtection =
        m_ui->pfxProtectionCombo->currentIndex() == 1 ? PfxProtection::Modern : PfxProtection::Compatible;
    if (m_ui->serverFilesCheck->isChecked()) {
        AddServerFiles(request);
    }
    const QString caption = QString::fromLatin1(kAppCaption);
    // The save dialog asked already for the file it gave; a typed name, and any server file, is asked
    // about here, once for all of them.
    const auto consent = [&](const std::string& output) {
        const QString path = ShownPath(QByteArray::fromStdString(output));
        return (output == request.outputFile && typedOutput == m_confirmedOutput) ||
               m_prompts->AskYesNo(this,
                                   QStringLiteral("%1 already exists.\nDo you want to replace it?")
                                       .arg(QDir::toNativeSeparators(path)),
                                   caption);
    };
    if (const std::optional<PreKeyRefusal> refusal = CheckBeforeKey(request, consent)) {
        // A no to replacing is the user's own answer and needs no box.
        if (refusal->check != PreKeyCheck::Consent) {
            ShowError(QString::fromStdString(refusal->message), IDC_OUTPUT_FILE);
        }
        return false;
    }
    if (request.password.empty() &&
        !m_prompts->AskYesNo(this, QStringLiteral("Save the private key without a password?"), caption)) {
        m_ui->passwordEdit->setFocus();
        return false;
    }
    // The clients that will refuse what is about to be made, in one question.
    if (const std::vector<Verdict> verdicts = JudgeRequest(request); !verdicts.empty()) {
        QStringList sentences;
        for (const Verdict& verdict : verdicts) {
            sentences << QString::fromStdString(verdict.Sentence());
        }
        const QString text = (verdicts.size() == 1 ? QStringLiteral("A client will refuse this certificate:\n\n")
                                                   : QStringLiteral("Clients will refuse this certificate:\n\n")) +
                             sentences.join(QStringLiteral("\n\n"));
        if (!m_prompts->AskGenerateAnyway(this, text, caption)) {
            return false;
        }
    }
    return true;
}

void CMainDialog::AddServerFiles(CertRequest& request) {
    // NAME.pfx gives NAME.crt, NAME.key and NAME-ca.crt beside it; another name keeps its ending.
    std::string name = request.outputFile;
    if (const std::size_t dot = name.rfind('.');
        dot != std::string::npos && name.find('/', dot) == std::string::npos &&
        QString::fromStdString(name.substr(dot)).compare(QStringLiteral(".pfx"), Qt::CaseInsensitive) == 0) {
        name.resize(dot);
    }
    request.chainOut = name + ".crt";
    request.keyOut = name + ".key";
    if (HasSigningFile(request)) {
        request.caOut = name + "-ca.crt";
    }
}

void CMainDialog::OnRunFinished(unsigned run, const GenerationOutcome& outcome) {
    // An outcome that was already on its way when its run was cancelled has no one to tell.
    if (!m_run || run != m_runNumber) {
        return;
    }
    m_run.reset();
    SetBusy(false);
    Report(outcome);
}

void CMainDialog::StopRun() {
    if (!m_run) {
        return;
    }
    m_run->Cancel();
    // The component answers within one progress event, so this wait is short.
    m_run->Wait();
    const std::optional<GenerationOutcome> outcome = m_run->Outcome();
    m_run.reset();
    SetBusy(false);
    // A run that had already put its file in place is told as finished: the file is there.
    if (outcome && outcome->written) {
        Report(*outcome);
        return;
    }
    m_busyRow->ShowIdle(QStringLiteral("Stopped. Nothing was written."));
    if (m_focusBeforeRun) {
        m_focusBeforeRun->setFocus();
    }
}

void CMainDialog::Report(const GenerationOutcome& outcome) {
    if (!outcome.written) {
        m_busyRow->ShowIdle();
        ShowError(QString::fromStdString(InFrontEndWords(outcome.message, FormWords())), outcome.control);
        return;
    }
    m_busyRow->ShowIdle(
        QStringLiteral("Certificate written to %1").arg(QDir::toNativeSeparators(m_runOutput)));
    // Every file written, the .pfx first.
    QStringList files;
    for (const std::string& file : outcome.files) {
        files << ShownPath(QByteArray::fromStdString(file));
    }
    if (files.isEmpty()) {
        files << m_runOutput;
    }
    const SuccessReport report = ReportFor(m_runReport, files, QDateTime::currentDateTime());
    const SuccessChoice choice =
        m_prompts->ShowSuccess(this, SuccessText(report), QString::fromLatin1(kAppCaption));
    if (m_focusBeforeRun) {
        m_focusBeforeRun->setFocus();
    }
    if (choice == SuccessChoice::OpenFolder) {
        // The desktop's file manager, as a double click on the folder would open it.
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(LocalPath(m_runOutput)).absolutePath()));
    }
}

void CMainDialog::ShowError(const QString& text, int control) {
    m_prompts->ShowMessage(this, text, QString::fromLatin1(kAppCaption), MessageIcon::Error);
    if (QWidget* field = Control(control)) {
        field->setFocus(Qt::OtherFocusReason);
        if (auto* edit = qobject_cast<QLineEdit*>(field)) {
            edit->selectAll();
        }
    } else if (m_focusBeforeRun && !m_busy) {
        m_focusBeforeRun->setFocus();
    }
}

void CMainDialog::ReturnFocusTo(QWidget* control) {
    // Once a file dialog has gone, the window manager may hand the keyboard back while Qt still
    // closes the dialog's completion list, and Qt then leaves the window without a focused control.
    // So the window asks for the keyboard and names the control itself, now and once the events
    // of the closing dialog have been handled.
    const QPointer<QWidget> target = control;
    const auto take = [this, target] {
        if (!target || !isVisible()) {
            return;
        }
        activateWindow();
        target->setFocus(Qt::OtherFocusReason);
    };
    take();
    QTimer::singleShot(0, this, take);
}

void CMainDialog::OnBrowseSigningFile() {
    if (const std::optional<QString> file = m_prompts->ChooseSigningFile(this)) {
        m_ui->signingFileEdit->setText(*file);
        LookAtSigningFile();
        // Its password is what the user types next.
        ReturnFocusTo(m_ui->signingPasswordEdit);
    } else {
        ReturnFocusTo(m_ui->browseSigningFileButton);
    }
}

void CMainDialog::LookAtSigningFile() {
    m_signerLine->Look(ExpandTypedPath(m_ui->signingFileEdit->text()), m_ui->signingPasswordEdit->text());
}

void CMainDialog::OnBrowseOutputFile() {
    if (const std::optional<QString> file = m_prompts->ChooseOutputFile(this)) {
        m_ui->outputFileEdit->setText(*file);
        // The save dialog only lets an existing file through once the user agreed to replace it.
        struct stat entry {};
        m_confirmedOutput = ::lstat(LocalPath(*file).constData(), &entry) == 0 ? *file : QString();
        ReturnFocusTo(m_ui->outputFileEdit);
    } else {
        ReturnFocusTo(m_ui->browseOutputFileButton);
    }
}

void CMainDialog::OnAbout() {
    CAboutDialog about(this);
    about.exec();
}

void CMainDialog::OnHelp() {
    QWidget* focused = focusWidget();
    QString help = focused ? focused->whatsThis() : QString();
    if (help.isEmpty()) {
        help = QString::fromLatin1(kHelpOverview);
    }
    const QWidget* anchor = focused ? focused : this;
    QWhatsThis::showText(anchor->mapToGlobal(QPoint(0, anchor->height())), help, this);
}

void CMainDialog::SetBusy(bool busy, std::int32_t keyLength) {
    if (busy == m_busy) {
        return;
    }
    m_busy = busy;
    QPushButton* button = m_ui->generateButton;
    if (busy) {
        // The button that started the run keeps the keyboard, as "Stop": a control being disabled
        // would otherwise pass it on to the next one, Close, and a second Enter would end the program.
        if (QWidget* focused = focusWidget(); focused && focused != button) {
            button->setFocus(Qt::OtherFocusReason);
        }
    }
    for (const int control : kInputs) {
        if (QWidget* widget = Control(control)) {
            widget->setEnabled(!busy);
        }
    }
    if (busy) {
        m_generateText = button->text();
        const QString sentence = QStringLiteral("Making a %1-bit key\u2026").arg(keyLength);
        button->setText(QStringLiteral("Stop"));
        button->setAccessibleDescription(sentence +
                                         QStringLiteral(" Press to stop; the form stays as it is."));
        m_busyRow->ShowWorking(sentence);
        // The busy pointer, not the wait pointer: the window still answers.
        QApplication::setOverrideCursor(Qt::BusyCursor);
    } else {
        button->setText(m_generateText);
        button->setAccessibleDescription(button->whatsThis());
        m_busyRow->ShowIdle();
        QApplication::restoreOverrideCursor();
    }
}
