// SPDX-License-Identifier: Apache-2.0
#include "ui/dialogprompts.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace {

// Runs the dialog modally and returns the first selected path. Cancelling, or accepting with
// nothing selected, gives nullopt.
std::optional<QString> Run(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().constFirst();
}

}  // namespace

// With ExistingFile and AcceptOpen together, the user can only confirm a file that already exists.
std::optional<QString> QtDialogPrompts::ChooseSigningFile(QWidget* owner) {
    QFileDialog dialog(owner);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // "*" rather than "*.*": here a file name need not hold a dot.
    dialog.setNameFilters({QStringLiteral("Certificates (*.pfx *.p12)"), QStringLiteral("All Files (*)")});
    return Run(dialog);
}

// The name field starts as "certificate". A typed name without an extension gets "pfx" from
// setDefaultSuffix, so "mine" becomes "mine.pfx".
std::optional<QString> QtDialogPrompts::ChooseOutputFile(QWidget* owner) {
    QFileDialog dialog(owner);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("pfx"));
    dialog.setNameFilter(QStringLiteral("Certificates (*.pfx)"));
    dialog.selectFile(QStringLiteral("certificate"));
    // Replacing a file that exists is confirmed first: QFileDialog asks unless told not to.
    return Run(dialog);
}

void QtDialogPrompts::ShowMessage(QWidget* owner, const QString& text, const QString& caption,
                                  MessageIcon icon) {
    // Any icon other than Error is shown as Information.
    QMessageBox box(icon == MessageIcon::Error ? QMessageBox::Critical : QMessageBox::Information, caption,
                    text, QMessageBox::Ok, owner);
    // Error texts may quote file names; markup in them must not be rendered.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// Enter and Escape both answer Ok. OpenFolder is returned only when that button was the one
// clicked.
SuccessChoice QtDialogPrompts::ShowSuccess(QWidget* owner, const QString& text, const QString& caption) {
    QMessageBox box(QMessageBox::Information, caption, text, QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    QPushButton* openFolder = box.addButton(QStringLiteral("Open &Folder"), QMessageBox::ActionRole);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
    return box.clickedButton() == openFolder ? SuccessChoice::OpenFolder : SuccessChoice::Ok;
}

// Only an explicit Yes returns true; Escape and the default button both give No.
bool QtDialogPrompts::AskYesNo(QWidget* owner, const QString& text, const QString& caption) {
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, owner);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    box.setTextFormat(Qt::PlainText);
    return box.exec() == QMessageBox::Yes;
}

// Escape and the default button both choose "Change settings". True is returned only when
// "Generate anyway" was clicked, so closing the box any other way also gives false.
bool QtDialogPrompts::AskGenerateAnyway(QWidget* owner, const QString& text, const QString& caption) {
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::NoButton, owner);
    box.setTextFormat(Qt::PlainText);
    QPushButton* anyway = box.addButton(QStringLiteral("&Generate anyway"), QMessageBox::AcceptRole);
    QPushButton* change = box.addButton(QStringLiteral("&Change settings"), QMessageBox::RejectRole);
    box.setDefaultButton(change);
    box.setEscapeButton(change);
    box.exec();
    return box.clickedButton() == anyway;
}
