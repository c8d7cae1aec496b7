// SPDX-License-Identifier: Apache-2.0
#include "ui/trustdialog.h"

#include "core/secret.h"
#include "trust/readauthority.h"
#include "ui/busyrow.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

// The helper path is the application's directory joined with a relative path fixed at build time.
// cleanPath folds any "." or ".." parts so the helper gets one plain full path.
TrustSetup DesktopTrustSetup() {
    TrustSetup setup;
    setup.environment = trust::Environment::FromProcess();
    // pkexec wants the full path, and polkit knows the action by it; nothing in the process's
    // environment chooses it.
    const QString helper =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/') + QStringLiteral(OMBREL_TRUST_HELPER_FROM_BIN));
    // encodeName gives the file name in the local 8-bit encoding the std::string interface takes.
    setup.elevate = trust::PkexecHelper(QFile::encodeName(helper).toStdString());
    return setup;
}

// The password is held as std::string so it can be wiped. Trust and Remove start enabled even with
// no authority read yet, because the first Start does the reading.
TrustDialog::TrustDialog(QWidget* parent, const QString& file, const QString& password, TrustSetup setup)
    : QDialog(parent),
      m_setup(std::move(setup)),
      m_file(file),
      m_password(password.toStdString()),
      m_heading(new QLabel(this)),
      m_busy(new BusyRow(this)),
      m_lines(new QListWidget(this)),
      m_notes(new QLabel(this)),
      m_trust(new QPushButton(tr("&Trust on This Computer\u2026"), this)),
      m_remove(new QPushButton(tr("&Remove from This Computer\u2026"), this)),
      m_close(new QPushButton(tr("&Close"), this)) {
    setWindowTitle(tr("Trust on This Computer"));
    m_heading->setObjectName(QStringLiteral("trustHeading"));
    m_heading->setTextFormat(Qt::PlainText);  // file and certificate names are not markup
    m_heading->setWordWrap(true);
    m_heading->setText(tr("Certificate authority: %1").arg(QFileInfo(file).fileName()));
    m_lines->setObjectName(QStringLiteral("trustResults"));
    m_lines->setAccessibleName(tr("Result for each trust store"));
    m_lines->setWordWrap(true);
    m_lines->setTextElideMode(Qt::ElideNone);
    m_notes->setObjectName(QStringLiteral("trustNotes"));
    m_notes->setTextFormat(Qt::PlainText);
    m_notes->setWordWrap(true);
    m_notes->hide();
    m_trust->setObjectName(QStringLiteral("trustButton"));
    m_remove->setObjectName(QStringLiteral("removeTrustButton"));
    m_close->setObjectName(QStringLiteral("closeTrustButton"));
    // No button becomes the default on focus, so Enter does not start trusting or removing by
    // itself.
    for (QPushButton* button : {m_trust, m_remove, m_close}) {
        button->setAutoDefault(false);
    }
    m_trust->setAccessibleDescription(
        tr("Trust this certificate authority for web sites in every store of this computer"));
    m_remove->setAccessibleDescription(tr("Take out of every store exactly what trusting added"));

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(m_trust, QDialogButtonBox::ActionRole);
    buttons->addButton(m_remove, QDialogButtonBox::ActionRole);
    buttons->addButton(m_close, QDialogButtonBox::RejectRole);
    connect(m_trust, &QPushButton::clicked, this, [this] { Start(false); });
    connect(m_remove, &QPushButton::clicked, this, [this] { Start(true); });
    connect(m_close, &QPushButton::clicked, this, &TrustDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_heading);
    layout->addWidget(m_lines, 1);
    layout->addWidget(m_notes);
    layout->addWidget(m_busy);
    layout->addWidget(buttons);
    resize(560, 320);
}

// m_password is normally swapped out by Start; the wipe here covers a dialog closed before any
// Start.
TrustDialog::~TrustDialog() {
    if (m_worker.joinable()) {
        m_worker.join();
    }
    WipeString(m_password);
}

void TrustDialog::reject() {
    if (!m_working) {
        QDialog::reject();
    }
}

QStringList TrustDialog::Lines() const {
    QStringList lines;
    for (int i = 0; i < m_lines->count(); ++i) {
        lines << m_lines->item(i)->text();
    }
    return lines;
}

// A second press while working is ignored. The earlier thread has already posted its outcome by
// the time m_working is false again, so this join only waits for its last steps.
void TrustDialog::Start(bool remove) {
    if (m_working) {
        return;
    }
    if (m_worker.joinable()) {
        m_worker.join();
    }
    SetWorking(true, remove);
    trust::Environment environment = m_setup.environment;
    // Only when the setup names no command does the dialog make one up.
    if (environment.administratorCommand.empty()) {
        // What the user can run instead for the stores that need the rights (the system's, a Java
        // runtime's that only root may change), as the command line offers it; it asks for the password.
        std::string quoted = "'";
        // Each single quote becomes '\'' (close, escaped quote, reopen), so a file a'b.pem becomes
        // 'a'\''b.pem' after the closing quote is added below.
        for (const char c : QFile::encodeName(m_file).toStdString()) {
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        environment.administratorCommand = std::string("sudo ombrel-cli trust ") + (remove ? "--remove " : "") +
                                           "--store system --store java " + quoted + "'";
    }
    // The password serves one reading: once the certificate is read it is not needed again.
    std::string password;
    // After the swap m_password is empty. A later Start reuses the cached m_authority instead of
    // reading again.
    password.swap(m_password);
    // The worker gets copies of everything it needs and never touches the dialog's members. this
    // is used only to post the outcome back.
    m_worker = std::thread([this, remove, authority = m_authority, environment = std::move(environment),
                            elevate = m_setup.elevate,
                            file = QFile::encodeName(m_file).toStdString(), password = std::move(password)]() mutable {
        Outcome outcome;
        try {
            // Reads the file only on the first run; later runs take the authority cached by Show.
            if (!authority) {
                trust::AuthorityRead read = trust::ReadAuthority(file, password);
                if (read.read) {
                    authority = std::move(read.authority);
                } else {
                    outcome.error = read.error;
                }
            }
            // Wiped as soon as the reading is over, before the store work, which may take longer.
            WipeString(password);
            if (authority) {
                outcome.authority = authority;
                outcome.report = trust::WithRights(remove, *authority, environment, elevate);
            }
        } catch (const std::exception& error) {
            // Nothing may escape the thread; the user reads it like any other failure.
            outcome.error = error.what();
        }
        // Covers the path where an exception skipped the wipe above.
        WipeString(password);
        // Queued to the dialog, which joins this thread before it goes.
        QMetaObject::invokeMethod(this, [this, outcome = std::move(outcome)] { Show(outcome); }, Qt::QueuedConnection);
    });
}

// remove only picks the busy message, so it matters only when working is true.
void TrustDialog::SetWorking(bool working, bool remove) {
    m_working = working;
    // A certificate that could not be read leaves nothing to do here but close.
    m_trust->setEnabled(!working && m_authority.has_value());
    m_remove->setEnabled(!working && m_authority.has_value());
    m_close->setEnabled(!working);
    if (working) {
        m_lines->clear();
        m_notes->hide();
        m_busy->ShowWorking(remove ? tr("Removing the authority from the stores of this computer\u2026")
                                   : tr("Trusting the authority in the stores of this computer\u2026"));
    }
}

// The worker has posted this as its last act, so the join waits at most for it to return.
void TrustDialog::Show(const Outcome& outcome) {
    if (m_worker.joinable()) {
        m_worker.join();
    }
    // Caching the authority lets later runs skip the reading. The heading adds the certificate's
    // name only when it has one.
    if (outcome.authority) {
        m_authority = outcome.authority;
        if (!m_authority->name.empty()) {
            m_heading->setText(tr("Certificate authority: %1 (%2)")
                                   .arg(QString::fromStdString(m_authority->name), QFileInfo(m_file).fileName()));
        }
    }
    QString sentence;
    // A reading error outranks a refusal, which outranks the store results; report.action picks
    // removal or trust wording.
    if (!outcome.error.empty()) {
        sentence = tr("The certificate could not be read: %1").arg(QString::fromStdString(outcome.error));
    } else if (!outcome.report.refusal.empty()) {
        sentence = tr("Not trusted: %1.").arg(QString::fromStdString(outcome.report.refusal));
    } else if (outcome.report.action == "remove") {
        sentence = outcome.report.Succeeded() ? tr("No store of this computer trusts it any more.")
                                              : tr("Some stores still trust it; each line says why.");
    } else {
        sentence = outcome.report.Succeeded() ? tr("Every store of this computer trusts it.")
                                              : tr("Not every store trusts it; each line says why.");
    }
    // The list was cleared when work started, so it holds only this run's stores.
    for (const trust::StoreResult& store : outcome.report.stores) {
        m_lines->addItem(QString::fromStdString(trust::Describe(store)));
    }
    QStringList notes;
    for (const std::string& note : outcome.report.notes) {
        notes << QString::fromStdString(note);
    }
    m_notes->setText(notes.join(QLatin1Char('\n')));
    m_notes->setVisible(!notes.isEmpty());
    // Called after m_authority is set, so Trust and Remove come back only if the certificate was
    // read.
    SetWorking(false, false);
    m_busy->ShowIdle(sentence);
    if (m_lines->count() > 0) {
        m_lines->setCurrentRow(0);
    }
    // The keyboard goes to what is most likely next: the lines to read, or Close when there are none.
    (m_lines->count() > 0 ? static_cast<QWidget*>(m_lines) : m_close)->setFocus(Qt::OtherFocusReason);
    // Emitted last, after the lines, notes and focus are in place, so a listener sees the finished
    // state.
    emit Settled();
}
