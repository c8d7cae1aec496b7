// SPDX-License-Identifier: Apache-2.0
// The main window: the certificate form, its two file pickers, "Generate
// Certificate", the About dialog and the link label in the footer. It is the form that the
// generation logic reads, addressed by control number. The certificate is made on a worker
// thread while the window stays responsive; closing the window cancels it.
#pragma once

#include "core/certrequest.h"
#include "core/generate.h"

#include <QDialog>
#include <QHash>
#include <QPointer>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Ui {
class MainDialog;
}

class BusyRow;
class CLinkLabel;
class DialogPrompts;
class GenerationRun;
class SignerLine;

class CMainDialog : public QDialog, public IFormAccess {
    Q_OBJECT

public:
    static constexpr const char* kMakerAddress = "https://www.varnock.example";

    // Tests pass their own prompts; the dialog does not own them.
    explicit CMainDialog(QWidget* parent = nullptr, DialogPrompts* prompts = nullptr);
    ~CMainDialog() override;

    std::int32_t GetKeyLengthSelection() override;
    void MessageBox(const std::string& text, const std::string& caption, MessageIcon icon) override;

    // The control with this number; null when there is none.
    QWidget* Control(int control) const;
    CLinkLabel* LinkLabel() const;
    // A certificate is being made.
    bool IsGenerating() const { return m_run != nullptr; }
    // The line that says what the window is doing.
    BusyRow* Busy() const { return m_busyRow; }

    // Ends the dialog; a run still going is cancelled first and waited for.
    void done(int result) override;

protected:
    std::string ControlText(int control) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnInitDialog();
    void OnGenerate();
    void OnBrowseSigningFile();
    void OnBrowseOutputFile();
    // Starts reading the signing file for the line under its field.
    void LookAtSigningFile();
    void OnAbout();
    void OnHelp();
    // Completes the request with what ReadCertRequest does not read, expands typed paths, runs
    // the checks before any key and asks what must be asked. False to stop.
    // The files for web servers beside the .pfx, named after it.
    static void AddServerFiles(CertRequest& request);
    bool PrepareRun(CertRequest& request);
    void OnRunFinished(unsigned run, const GenerationOutcome& outcome);
    // Stops the run at the component's next progress event and keeps the form as it is.
    void StopRun();
    void Report(const GenerationOutcome& outcome);
    // The box, then the cursor to the field at fault (none: where it was).
    void ShowError(const QString& text, int control = 0);
    void SetBusy(bool busy, std::int32_t keyLength = 0);
    // Gives the keyboard back to the window and to this control once a file dialog has closed.
    void ReturnFocusTo(QWidget* control);

    std::unique_ptr<Ui::MainDialog> m_ui;
    std::unique_ptr<DialogPrompts> m_ownPrompts;
    DialogPrompts* m_prompts;
    QHash<int, QWidget*> m_controls;
    // The output file as the save dialog gave it, when the user confirmed replacing it there.
    QString m_confirmedOutput;
    std::unique_ptr<GenerationRun> m_run;
    SignerLine* m_signerLine = nullptr;  // a child of the signing group
    unsigned m_runNumber = 0;
    QString m_runOutput;
    CertRequest m_runReport;  // the run's subject and validity, without its secrets, for the success box
    QString m_generateText;
    QPointer<QWidget> m_focusBeforeRun;
    bool m_busy = false;
    BusyRow* m_busyRow = nullptr;
};
