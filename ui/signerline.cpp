// SPDX-License-Identifier: Apache-2.0
#include "ui/signerline.h"

#include "core/description.h"
#include "core/secret.h"

#include <certmgr.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

// The line starts hidden with its Stop button hidden, and only Look shows it. A reading in
// progress is the only time the button is visible.
SignerLine::SignerLine(QWidget* parent)
    : QWidget(parent), m_text(new QLabel(this)), m_stop(new QPushButton(tr("Stop reading"), this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_text, 1);
    layout->addWidget(m_stop);
    m_text->setObjectName(QStringLiteral("signerLineText"));
    m_text->setTextFormat(Qt::PlainText);  // names in certificates are not markup
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_stop->setObjectName(QStringLiteral("stopSignerReadingButton"));
    // Without this the button could become the dialog's default when it gets the focus, and Enter
    // in the form would stop a reading.
    m_stop->setAutoDefault(false);
    m_stop->setAccessibleName(tr("Stop reading the signing certificate file"));
    m_stop->hide();
    connect(m_stop, &QPushButton::clicked, this, &SignerLine::Stop);
    hide();
}

// Every reader is flagged before any is joined, so all readings wind down together rather than one
// after another.
SignerLine::~SignerLine() {
    for (Reader& reader : m_readers) {
        reader.stop->store(true);
    }
    Wait();
}

// Joins finished and unfinished threads alike, so on the GUI thread this blocks until each
// worker's DescribeSigningFile has returned; only then is the list emptied.
void SignerLine::Wait() {
    for (Reader& reader : m_readers) {
        reader.thread.join();
    }
    m_readers.clear();
}

QString SignerLine::Text() const {
    return isHidden() ? QString() : m_text->text();
}

// Stop comes first so a running reading is flagged and its number made stale. Example: a reading
// holds number 3; a new Look bumps m_number to 4 in Stop and to 5 here, so the old Show sees 3 !=
// 5 and returns.
void SignerLine::Look(const QString& file, const QString& password) {
    Stop();
    Reap();
    const unsigned number = ++m_number;
    if (file.isEmpty()) {
        m_reading = false;
        hide();
        emit Settled();
        return;
    }
    m_reading = true;
    m_text->setText(tr("Reading the signing certificate file…"));
    m_stop->show();
    show();
    // The flags live behind shared_ptr because the vector may move its Readers as it grows; the
    // thread holds its own copies and never points into the vector.
    Reader reader{{}, std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false)};
    auto stop = reader.stop;
    auto done = reader.done;
    // The path and password are turned into std::string copies before the thread starts, so the
    // worker touches no QString of the GUI thread. mutable lets WipeString clear the copied
    // secret.
    reader.thread = std::thread([this, number, stop, done, path = file.toStdString(),
                                 secret = password.toStdString()]() mutable {
        DescribeOutcome outcome = DescribeSigningFile(path, secret, [stop] { return stop->load(); });
        // Taken before the wipe, which empties the string.
        const bool passwordEmpty = secret.empty();
        WipeString(secret);
        // Queued to this object: dropped by Qt if the line is gone, and ignored if it is stale.
        QMetaObject::invokeMethod(
            this, [this, number, outcome = std::move(outcome), passwordEmpty] { Show(number, outcome, passwordEmpty); },
            Qt::QueuedConnection);
        // Set only after the outcome is posted, so Reap joins a thread that has nothing left to do
        // but return.
        done->store(true);
    });
    m_readers.push_back(std::move(reader));
}

void SignerLine::Stop() {
    if (!m_reading) {
        return;
    }
    // While m_reading is true the running reader is the last one pushed, since each Look stopped
    // any earlier one.
    m_readers.back().stop->store(true);
    ++m_number;  // whatever the stopped reading still says is not shown
    m_reading = false;
    m_stop->hide();
    m_text->setText(tr("Reading stopped. Pick the file again to read it."));
    // Emitted at once without waiting for the thread; Reap or Wait joins it later.
    emit Settled();
}

// Joins the readers that have ended, so that threads do not pile up while the user types.
void SignerLine::Reap() {
    for (auto it = m_readers.begin(); it != m_readers.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = m_readers.erase(it);
        } else {
            ++it;
        }
    }
}

void SignerLine::Show(unsigned number, const DescribeOutcome& outcome, bool passwordEmpty) {
    if (number != m_number) {
        return;
    }
    m_reading = false;
    m_stop->hide();
    if (outcome.result == CERTMGR_OK) {
        m_text->setText(QString::fromStdString(SignerSummary(outcome.document)));
    } else if (outcome.result == CERTMGR_WRONG_PASSWORD && passwordEmpty) {
        m_text->setText(tr("Enter the password of the signing certificate file to see what it is."));
    } else {
        m_text->setText(QString::fromStdString(outcome.error));
    }
    // Mirrors the text so assistive tools announce the outcome.
    m_text->setAccessibleDescription(m_text->text());
    // The worker that posted this sets done only after posting, so it may be reaped on a later
    // call; earlier readers go now.
    Reap();
    emit Settled();
}
