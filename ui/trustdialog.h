// SPDX-License-Identifier: Apache-2.0
// "Trust on This Computer": trusts a certificate authority in every store of this computer, or
// removes it, on a worker thread, and shows one line per store as the trust code words it. Only the
// system store asks for administrator rights, through pkexec and the package's helper.
#pragma once

#include "trust/elevated.h"
#include "trust/trust.h"

#include <QDialog>

#include <memory>
#include <optional>
#include <thread>

class BusyRow;
class QLabel;
class QListWidget;
class QPushButton;

// Where the stores are and how the system store gets its rights. Tests give scratch roots and
// an elevation that runs the helper's work in-process.
struct TrustSetup {
    trust::Environment environment;
    trust::Elevate elevate;
};

// This user's stores, and pkexec with the installed helper for the system's.
TrustSetup DesktopTrustSetup();

class TrustDialog : public QDialog {
    Q_OBJECT

public:
    TrustDialog(QWidget* parent, const QString& file, const QString& password, TrustSetup setup);
    // Waits for the work going on; the stores' tools end within their own time limits.
    ~TrustDialog() override;
    TrustDialog(const TrustDialog&) = delete;
    TrustDialog& operator=(const TrustDialog&) = delete;

    // Starts trusting (or removing) on the worker; the buttons wait until it has ended.
    void Start(bool remove);
    bool Working() const { return m_working; }
    // The lines shown, one per store.
    QStringList Lines() const;

    // Closing waits for nothing: while the worker runs, Close and Escape do nothing.
    void reject() override;

signals:
    // The work has ended and its lines are shown.
    void Settled();

private:
    struct Outcome {
        std::string error;  // the certificate could not be read
        std::optional<trust::Authority> authority;
        trust::Report report;
    };
    void Show(const Outcome& outcome);
    void SetWorking(bool working, bool remove);

    TrustSetup m_setup;
    QString m_file;
    std::string m_password;  // until the certificate has been read, then wiped
    std::optional<trust::Authority> m_authority;
    QLabel* m_heading;
    BusyRow* m_busy;
    QListWidget* m_lines;
    QLabel* m_notes;
    QPushButton* m_trust;
    QPushButton* m_remove;
    QPushButton* m_close;
    std::thread m_worker;
    bool m_working = false;
};
