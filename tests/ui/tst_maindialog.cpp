// SPDX-License-Identifier: Apache-2.0
#include "uitesting.h"

#include "core/certrequest.h"
#include "ui/aboutdialog.h"
#include "ui/busyrow.h"
#include "ui/filepaths.h"
#include "ui/linklabel.h"
#include "ui/maindialog.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Runs the main certificate dialog through QtTest: every private slot but init and cleanup is a
// test function, and each "_data" slot supplies the rows its namesake runs once per row. A
// CMainDialog is built fresh for each function, given m_prompts as the object it reports file
// pickers and messages to, so tests inspect the counters and messages recorded there instead of
// real windows.
class TestMainDialog : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls this before each test function and each of its data rows, so every row starts
    // from an unfilled dialog and empty prompt records.
    void init();
    // Runs after each test function or row; destroying the dialog here keeps a closed or
    // half-filled window from reaching the next test.
    void cleanup();

    void opensWithDefaults();
    void windowShowsWholeFormOrScrolls_data();
    void windowShowsWholeFormOrScrolls();
    void groupTakesAnotherRow_data();
    void groupTakesAnotherRow();
    void formAccessReadsControlsByNumber();
    void digitsFieldsTakeOnlyDigits_data();
    void digitsFieldsTakeOnlyDigits();
    void passwordFieldsMaskTheirText_data();
    void passwordFieldsMaskTheirText();
    void tabOrderFollowsTemplate();
    void escapeCloseAndCloseRequestCancel_data();
    void escapeCloseAndCloseRequestCancel();
    void enterInAFieldKeepsDialogAndContents_data();
    void enterInAFieldKeepsDialogAndContents();
    void enterOnFocusedButtonRunsIt_data();
    void enterOnFocusedButtonRunsIt();
    void filePickerChoiceReplacesFieldCancelKeepsIt_data();
    void filePickerChoiceReplacesFieldCancelKeepsIt();
    void aboutOpensAndClosesKeepingTheForm_data();
    void aboutOpensAndClosesKeepingTheForm();
    void f1ShowsHelpWithoutAnError();
    void screenReadersNameEveryControl_data();
    void screenReadersNameEveryControl();
    void mnemonicsAreDistinctAndFocusTheirControl();
    void passwordFieldsShowAndHideOnRequest_data();
    void passwordFieldsShowAndHideOnRequest();
    void typedPathsAreExpanded_data();
    void typedPathsAreExpanded();
    void pathsThatAreNotUtf8AreFoundOnDisk_data();
    void pathsThatAreNotUtf8AreFoundOnDisk();

private:
    // Looks a control up by its numeric id and casts it; the result is null when the control is
    // not a QLineEdit, so callers use it only for the text fields.
    QLineEdit* Field(int control) { return qobject_cast<QLineEdit*>(m_dialog->Control(control)); }
    // Types into country, common name and signing file, the fields later tests read back to prove
    // nothing was lost.
    void FillSubject();
    // Fails the running test if any shown control, label or group box leaves the form, spills out
    // of its parent, is too narrow for its label text, or touches another one it is not nested
    // with.
    static void VerifyNothingOverlaps(QWidget& form);

    // Stands in for every prompt the dialog raises; tests preset answers on it and read back how
    // many pickers opened and what messages went out.
    ScriptedPrompts m_prompts;
    std::unique_ptr<CMainDialog> m_dialog;
};

void TestMainDialog::init() {
    // Assigning a new instance clears the counters and preset answers a previous test left.
    m_prompts = ScriptedPrompts();
    m_dialog = std::make_unique<CMainDialog>(nullptr, &m_prompts);
    m_dialog->show();
    // Waiting for the window to be active makes the simulated keys that follow reach the dialog
    // rather than no window at all.
    QVERIFY(QTest::qWaitForWindowActive(m_dialog.get()));
}

void TestMainDialog::cleanup() {
    m_dialog.reset();
}

// Country, common name and signing file cover a subject field, the field that names the site and a
// path field, so one fill lets later tests see if any of them changed.
void TestMainDialog::FillSubject() {
    QTest::keyClicks(Field(IDC_COUNTRY), "DE");
    QTest::keyClicks(Field(IDC_COMMON_NAME), "www.example.com");
    QTest::keyClicks(Field(IDC_SIGNING_FILE), "/tmp/typed.pfx");
}

// Checks the state a user meets before touching anything: the key list and its default, 365 days,
// an unchecked authority box, empty text fields, focus on the country field and the link label.
void TestMainDialog::opensWithDefaults() {
    QCOMPARE(m_dialog->windowTitle(), QStringLiteral("Ombrel"));
    auto* list = qobject_cast<QComboBox*>(m_dialog->Control(IDC_KEY_LENGTH));
    QStringList entries;
    for (int i = 0; i < list->count(); ++i) {
        entries << list->itemText(i);
    }
    // The list order matters: formAccessReadsControlsByNumber picks index 3 and expects a key
    // length of 4096, which is the fourth entry here.
    QCOMPARE(entries, (QStringList{"RSA 1024", "RSA 2048 (default)", "RSA 3072", "RSA 4096", "ECDSA P-256",
                                   "ECDSA P-384"}));
    QCOMPARE(list->currentText(), QStringLiteral("RSA 2048 (default)"));
    QVERIFY(!list->isEditable());
    QCOMPARE(Field(IDC_VALID_DAYS)->text(), QStringLiteral("365"));
    // Left empty, the serial number is read as 0, which has the library pick a random one.
    QCOMPARE(Field(IDC_SERIAL_NUMBER)->placeholderText(), QStringLiteral("random"));
    QCOMPARE(m_dialog->GetDlgItemInt(IDC_SERIAL_NUMBER), 0u);
    QVERIFY(!qobject_cast<QCheckBox*>(m_dialog->Control(IDC_CERT_AUTHORITY))->isChecked());
    // Serial number is included: its text must be empty for its placeholder to show.
    for (const int control :
         {IDC_COUNTRY, IDC_STATE, IDC_CITY, IDC_ORGANIZATION, IDC_ORGANIZATIONAL_UNIT, IDC_COMMON_NAME,
          IDC_SERIAL_NUMBER, IDC_PASSWORD, IDC_SIGNING_FILE, IDC_SIGNING_PASSWORD, IDC_OUTPUT_FILE}) {
        QVERIFY2(Field(control)->text().isEmpty(), qPrintable(QString::number(control)));
    }
    QCOMPARE(QApplication::focusWidget(), Field(IDC_COUNTRY));
    QCOMPARE(m_dialog->LinkLabel()->text(), QStringLiteral("(https://www.varnock.example)"));
    QCOMPARE(m_dialog->LinkLabel()->Address(), QStringLiteral("https://www.varnock.example"));
    // No push button may be default or auto-default, so Return in a field cannot press a button on
    // its behalf; enterInAFieldKeepsDialogAndContents relies on this.
    for (QPushButton* button : m_dialog->findChildren<QPushButton*>()) {
        QVERIFY2(!button->isDefault() && !button->autoDefault(), qPrintable(button->text()));
    }
}

void TestMainDialog::windowShowsWholeFormOrScrolls_data() {
    QTest::addColumn<int>("pixelSize");  // 0: the desktop's font as it is
    QTest::addColumn<bool>("scrolls");
    // Row "desktop font" leaves the font untouched (pixel size 0) and expects the whole form to
    // fit without scrolling.
    QTest::newRow("desktop font") << 0 << false;
    // The offscreen screen is 800 x 600: the form at this font does not fit it.
    QTest::newRow("large font") << 22 << true;
}

// Each row builds its own dialog after the font change, because a dialog made before the change
// would keep its old layout.
void TestMainDialog::windowShowsWholeFormOrScrolls() {
    QFETCH(int, pixelSize);
    QFETCH(bool, scrolls);
    const QFont desktop = QApplication::font();
    // QVERIFY returns from the function on failure, so the guard is what puts the desktop font
    // back for later tests even when a check fails midway.
    const auto restoreFont = qScopeGuard([&] { QApplication::setFont(desktop); });
    if (pixelSize > 0) {
        QFont large = desktop;
        large.setPixelSize(pixelSize);
        QApplication::setFont(large);
    }
    CMainDialog dialog(nullptr, &m_prompts);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    // The window keeps a title but no close, minimize, maximize or system menu, and its minimum
    // and maximum sizes match so it cannot be resized.
    const Qt::WindowFlags flags = dialog.windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    QVERIFY(!flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(!flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    const QRect screen = dialog.screen()->availableGeometry();
    QVERIFY(screen.contains(dialog.frameGeometry()));

    // The whole form shows, as wide and tall as the font asks, unless the screen is too small.
    auto* area = dialog.findChild<QScrollArea*>("formScrollArea");
    QVERIFY(area);
    QWidget* form = area->widget();
    QCOMPARE(area->verticalScrollBar()->isVisible(), scrolls);
    // Whether or not it scrolls, the form is never narrower than its own size hint or than 60
    // average characters of the dialog's font.
    QVERIFY(form->width() >= form->sizeHint().width());
    const QFontMetrics metrics(dialog.font());
    QVERIFY(form->width() >= 60 * metrics.averageCharWidth());
    // Only when the form fits is it expected to fill the viewport exactly and to be centred on the
    // screen, within one pixel for rounding.
    if (!scrolls) {
        QVERIFY(!area->horizontalScrollBar()->isVisible());
        QCOMPARE(form->size(), area->viewport()->size());
        QVERIFY(form->height() >= form->sizeHint().height());
        QVERIFY(qAbs(dialog.frameGeometry().center().x() - screen.center().x()) <= 1);
    }
    // Generate, Close and About stay in the window, wholly visible, outside the form.
    for (const int button : {int(IDC_GENERATE), 2, 3}) {
        QWidget* control = dialog.Control(button);
        // The visible region matching the full rect means no part of the button is clipped or
        // hidden.
        QCOMPARE(control->visibleRegion().boundingRect(), control->rect());
        QVERIFY(dialog.rect().contains(QRect(control->mapTo(&dialog, QPoint()), control->size())));
        QVERIFY(!form->isAncestorOf(control));
    }
    // Everything else is in the form, but for the line that tells of a run, which stays in view.
    for (QWidget* control : dialog.findChildren<QWidget*>()) {
        // Picks controls carrying a controlId and all labels, but skips a label inside a push
        // button, anything placed straight on the dialog, and the children of the busy row.
        if ((control->property("controlId").isValid() || qobject_cast<QLabel*>(control)) &&
            !qobject_cast<QPushButton*>(control->parentWidget()) && control->parentWidget() != &dialog &&
            !dialog.Busy()->isAncestorOf(control)) {
            QVERIFY2(form->isAncestorOf(control), qPrintable(control->objectName()));
        }
    }
    VerifyNothingOverlaps(*form);

    // Rows of the form stay rows: the three first fields share their top edge, left to right.
    const auto field = [&](int control) {
        QWidget* widget = dialog.Control(control);
        return QRect(widget->mapTo(form, QPoint()), widget->size());
    };
    // Country, state and city must share a top edge and run left to right with a gap, so the
    // layout has not collapsed them into a column.
    QCOMPARE(field(IDC_STATE).y(), field(IDC_COUNTRY).y());
    QCOMPARE(field(IDC_CITY).y(), field(IDC_COUNTRY).y());
    QVERIFY(field(IDC_COUNTRY).right() < field(IDC_STATE).x());
    QVERIFY(field(IDC_STATE).right() < field(IDC_CITY).x());
    // The authority check box sits in Misc Options, under the key length, above the signing group.
    QVERIFY(field(IDC_CERT_AUTHORITY).top() > field(IDC_KEY_LENGTH).bottom());
    QVERIFY(field(IDC_CERT_AUTHORITY).bottom() < dialog.findChild<QWidget*>("signingGroup")->y());
    QVERIFY(dialog.findChild<QWidget*>("miscGroup")->geometry().contains(field(IDC_CERT_AUTHORITY)));

    // Only in the large-font row does the foot of the form start out of view, so only there can
    // focusing it prove the area scrolls.
    if (scrolls) {
        // A control at the foot of the form scrolls into view when it gets the focus.
        // (A field wider than the window shows its start.)
        QWidget* output = dialog.Control(IDC_OUTPUT_FILE);
        QVERIFY(output->visibleRegion().isEmpty());
        output->setFocus();
        // QTRY_VERIFY polls, since the scroll to the focused field happens through events after
        // setFocus returns.
        QTRY_VERIFY(output->visibleRegion().boundingRect().contains(QRect(0, 0, 50, output->height())));
    }
}

// One row per group box of the form, named by its object name.
void TestMainDialog::groupTakesAnotherRow_data() {
    QTest::addColumn<QString>("group");
    QTest::newRow("subject") << "issueToGroup";
    QTest::newRow("options") << "miscGroup";
    QTest::newRow("signing") << "signingGroup";
    QTest::newRow("output") << "outputGroup";
}

// Appends a label and a field as two new rows at the bottom of a group's grid and checks that the
// window grows to keep the whole form visible.
void TestMainDialog::groupTakesAnotherRow() {
    QFETCH(QString, group);
    auto* box = m_dialog->findChild<QGroupBox*>(group);
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    QVERIFY(grid);
    // A smaller font leaves the test screen room for one more row than the form has.
    QFont smaller = m_dialog->font();
    // Scaling to 0.8 of the point size: 10 points become 8, leaving the test screen room for two
    // more rows.
    smaller.setPointSizeF(smaller.pointSizeF() * 0.8);
    m_dialog->setFont(smaller);
    auto* area = m_dialog->findChild<QScrollArea*>("formScrollArea");
    // Waits for the layout to settle after the font change, so the size taken next is the settled
    // one.
    QTRY_COMPARE(area->widget()->size(), area->viewport()->size());
    const QSize before = m_dialog->size();
    auto* label = new QLabel(QStringLiteral("Other names, a long label: DNS names or IP addresses"));
    auto* names = new QLineEdit;
    names->setObjectName("addedField");
    label->setBuddy(names);
    // rowCount is the first unused row; the label takes it and the field the one after, both
    // spanning to the right edge because of the column span of -1.
    const int row = grid->rowCount();
    grid->addWidget(label, row, 0, 1, -1);
    grid->addWidget(names, row + 1, 0, 1, -1);

    // The window grows by the row and still shows the whole form.
    QTRY_VERIFY(m_dialog->height() > before.height());
    QWidget* form = area->widget();
    QTRY_COMPARE(form->size(), area->viewport()->size());
    QVERIFY(!area->verticalScrollBar()->isVisible());
    QVERIFY(m_dialog->screen()->availableGeometry().contains(m_dialog->frameGeometry()));
    QCOMPARE(names->visibleRegion().boundingRect(), names->rect());
    const QRect added(names->mapTo(form, QPoint()), names->size());
    QVERIFY(box->geometry().contains(added));
    VerifyNothingOverlaps(*form);
}

void TestMainDialog::VerifyNothingOverlaps(QWidget& form) {
    // Controls and labels as the user sees them, in the form's coordinates; a group box only
    // frames what it holds, so it is compared with the other groups.
    QList<QWidget*> shown;
    for (QWidget* widget : form.findChildren<QWidget*>()) {
        // The added field has no controlId, so its object name is what brings it into the check.
        const bool control = widget->property("controlId").isValid() || widget->objectName() == "addedField" ||
                             qobject_cast<QLabel*>(widget) || qobject_cast<QGroupBox*>(widget);
        if (control && widget->isVisible()) {
            shown << widget;
        }
    }
    // A floor of 30 keeps the check from passing vacuously when the search finds too few widgets.
    QVERIFY(shown.size() >= 30);
    const auto where = [&](QWidget* widget) { return QRect(widget->mapTo(&form, QPoint()), widget->size()); };
    for (QWidget* widget : shown) {
        const QString name = widget->objectName();
        QVERIFY2(form.rect().contains(where(widget)), qPrintable(name));
        // The widget's own geometry is in its parent's coordinates, so this tests that it stays
        // inside its group box rather than merely inside the form.
        QVERIFY2(widget->parentWidget()->rect().contains(widget->geometry()), qPrintable(name));
        if (auto* label = qobject_cast<QLabel*>(widget); label && !label->text().isEmpty()) {
            // The "&" of a mnemonic is not drawn.
            const int needed = label->fontMetrics().horizontalAdvance(QString(label->text()).remove('&'));
            QVERIFY2(needed <= label->contentsRect().width(), qPrintable(name));
        }
        for (QWidget* other : shown) {
            // Pairs where one widget holds the other are skipped, so a group box is never reported
            // as overlapping the fields it frames.
            if (other != widget && !other->isAncestorOf(widget) && !widget->isAncestorOf(other)) {
                QVERIFY2(!where(widget).intersects(where(other)), qPrintable(name + " and " + other->objectName()));
            }
        }
    }
}

// Fills every field, then reads the whole form through ReadCertRequest and checks each value lands
// in the matching member of the request.
void TestMainDialog::formAccessReadsControlsByNumber() {
    const QList<std::pair<int, QString>> typed = {{IDC_COUNTRY, "CH"},
                                                  {IDC_CITY, "Winterthur"},
                                                  {IDC_ORGANIZATION, "Acme, Inc"},
                                                  {IDC_ORGANIZATIONAL_UNIT, "R&D"},
                                                  {IDC_COMMON_NAME, "www.acme.example"},
                                                  {IDC_PASSWORD, "out pass"},
                                                  {IDC_OUTPUT_FILE, "/tmp/out.pfx"},
                                                  {IDC_SIGNING_FILE, "/tmp/ca.pfx"},
                                                  {IDC_SIGNING_PASSWORD, "ca pass"}};
    for (const auto& [control, text] : typed) {
        QTest::keyClicks(Field(control), text);
    }
    // Typing goes through ASCII key codes only; the UTF-8 read is what matters here.
    Field(IDC_STATE)->setText(QStringLiteral("Zürich"));
    Field(IDC_VALID_DAYS)->setText("730");
    // 4294967295 is the largest 32-bit unsigned value and must read back whole; one more is tried
    // at the end.
    Field(IDC_SERIAL_NUMBER)->setText("4294967295");
    // Index 3 is "RSA 4096" in the list opensWithDefaults checks, so keyLength must come out as
    // 4096.
    qobject_cast<QComboBox*>(m_dialog->Control(IDC_KEY_LENGTH))->setCurrentIndex(3);

    const CertRequest request = ReadCertRequest(*m_dialog);
    QCOMPARE(request.country, std::string("CH"));
    // The expected bytes are the UTF-8 encoding of the text set on the state field above.
    QCOMPARE(request.state, std::string("Z\xc3\xbcrich"));
    QCOMPARE(request.city, std::string("Winterthur"));
    QCOMPARE(request.organization, std::string("Acme, Inc"));
    QCOMPARE(request.organizationalUnit, std::string("R&D"));
    QCOMPARE(request.commonName, std::string("www.acme.example"));
    QCOMPARE(request.password, std::string("out pass"));
    QCOMPARE(request.outputFile, std::string("/tmp/out.pfx"));
    QCOMPARE(request.signingFile, std::string("/tmp/ca.pfx"));
    QCOMPARE(request.signingPassword, std::string("ca pass"));
    QCOMPARE(request.validDays, 730u);
    QCOMPARE(request.serialNumber, 4294967295u);
    QCOMPARE(request.keyLength, 4096);

    // A button's text reads back with its mnemonic marker, exactly as set.
    QCOMPARE(m_dialog->GetDlgItemText(IDC_GENERATE), std::string("&Generate Certificate"));
    QCOMPARE(m_dialog->GetDlgItemText(4242), std::string());
    // 4294967296 is one past the 32-bit unsigned maximum; GetDlgItemInt gives 0 for it, the same
    // as for an empty field.
    Field(IDC_SERIAL_NUMBER)->setText("4294967296");
    QCOMPARE(m_dialog->GetDlgItemInt(IDC_SERIAL_NUMBER), 0u);
}

void TestMainDialog::digitsFieldsTakeOnlyDigits_data() {
    QTest::addColumn<int>("control");
    QTest::newRow("Valid For") << int(IDC_VALID_DAYS);
    QTest::newRow("Serial Number") << int(IDC_SERIAL_NUMBER);
}

void TestMainDialog::digitsFieldsTakeOnlyDigits() {
    QFETCH(int, control);
    QLineEdit* field = Field(control);
    field->clear();
    // Only the digits survive: "4a2-7 x+9" keeps 4, 2, 7 and 9, giving "4279".
    QTest::keyClicks(field, "4a2-7 x+9");
    QCOMPARE(field->text(), QStringLiteral("4279"));
}

void TestMainDialog::passwordFieldsMaskTheirText_data() {
    QTest::addColumn<int>("control");
    QTest::newRow("output password") << int(IDC_PASSWORD);
    QTest::newRow("signing password") << int(IDC_SIGNING_PASSWORD);
}

void TestMainDialog::passwordFieldsMaskTheirText() {
    QFETCH(int, control);
    // The displayed text must hide the typed characters while GetDlgItemText still returns them in
    // full.
    QTest::keyClicks(Field(control), "s3cret");
    QCOMPARE(Field(control)->echoMode(), QLineEdit::Password);
    QVERIFY(!Field(control)->displayText().contains("s3cret"));
    QCOMPARE(m_dialog->GetDlgItemText(control), std::string("s3cret"));
}

// expected starts with the control focused on opening and ends by wrapping back to it, so after 24
// Tabs the visited ids are entries two to twenty-four followed by the second entry, 1008, again.
void TestMainDialog::tabOrderFollowsTemplate() {
    const QList<int> expected = {1006, 1008, 1007, 1009, 1010, 1005, 1030, 1003, 1004, 1013, 1014, 1017,
                                 1001, 1002, 1015, 1011, 1012, 1031, 1032, 1000, 2,    1016, 3,    1006};
    QList<int> visited;
    for (int i = 0; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // Every control in the cycle must carry a controlId; one without it would read as 0 and
        // break the comparison.
        visited << QApplication::focusWidget()->property("controlId").toInt();
    }
    QCOMPARE(visited, expected.mid(1) + QList<int>{1008});
}

void TestMainDialog::escapeCloseAndCloseRequestCancel_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Escape") << "escape";
    QTest::newRow("Close button") << "button";
    QTest::newRow("window manager's close request") << "close";
}

void TestMainDialog::escapeCloseAndCloseRequestCancel() {
    QFETCH(QString, how);
    // Setting -1 first means a Rejected result can only have come from the close itself, not from
    // a value left from before.
    m_dialog->setResult(-1);
    if (how == "escape") {
        QTest::keyClick(Field(IDC_COMMON_NAME), Qt::Key_Escape);
    } else if (how == "button") {
        QTest::mouseClick(qobject_cast<QPushButton*>(m_dialog->Control(2)), Qt::LeftButton);
    } else {
        // close() sends the same close request a window manager would.
        m_dialog->close();
    }
    QVERIFY(!m_dialog->isVisible());
    QCOMPARE(m_dialog->result(), int(QDialog::Rejected));
}

void TestMainDialog::enterInAFieldKeepsDialogAndContents_data() {
    QTest::addColumn<int>("control");
    QTest::addColumn<int>("key");
    QTest::newRow("country, Return") << int(IDC_COUNTRY) << int(Qt::Key_Return);
    QTest::newRow("common name, Enter") << int(IDC_COMMON_NAME) << int(Qt::Key_Enter);
    QTest::newRow("validity, Return") << int(IDC_VALID_DAYS) << int(Qt::Key_Return);
    QTest::newRow("password, Return") << int(IDC_PASSWORD) << int(Qt::Key_Return);
    QTest::newRow("signing file, Return") << int(IDC_SIGNING_FILE) << int(Qt::Key_Return);
    QTest::newRow("output file, Enter") << int(IDC_OUTPUT_FILE) << int(Qt::Key_Enter);
    QTest::newRow("key-length list, Return") << int(IDC_KEY_LENGTH) << int(Qt::Key_Return);
}

// Return or Enter in a field or the key list must leave the dialog open, focus and contents
// unchanged, and start no button.
void TestMainDialog::enterInAFieldKeepsDialogAndContents() {
    QFETCH(int, control);
    QFETCH(int, key);
    FillSubject();
    QWidget* target = m_dialog->Control(control);
    target->setFocus();
    const CertRequest before = ReadCertRequest(*m_dialog);

    QTest::keyClick(target, Qt::Key(key));

    QVERIFY(m_dialog->isVisible());
    QCOMPARE(QApplication::focusWidget(), target);
    const CertRequest after = ReadCertRequest(*m_dialog);
    QCOMPARE(after.country, before.country);
    QCOMPARE(after.commonName, before.commonName);
    QCOMPARE(after.signingFile, before.signingFile);
    QCOMPARE(after.keyLength, before.keyLength);
    // No button ran on the field's behalf.
    QCOMPARE(m_prompts.signingPickers + m_prompts.outputPickers, 0);
    QVERIFY(m_prompts.messages.isEmpty());
}

void TestMainDialog::enterOnFocusedButtonRunsIt_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("signingPickers");
    QTest::addColumn<int>("outputPickers");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("open");
    // Generate on an empty form stops at the first check it reports and shows that error, leaving
    // the dialog open.
    QTest::newRow("Generate Certificate")
        << int(IDC_GENERATE) << 0 << 0 << "Enter an output certificate file." << true;
    QTest::newRow("signing ...") << int(IDC_BROWSE_SIGNING_FILE) << 1 << 0 << QString() << true;
    QTest::newRow("output ...") << int(IDC_BROWSE_OUTPUT_FILE) << 0 << 1 << QString() << true;
    // Close is the only row where Return hides the dialog.
    QTest::newRow("Close") << 2 << 0 << 0 << QString() << false;
}

void TestMainDialog::enterOnFocusedButtonRunsIt() {
    QFETCH(int, button);
    QFETCH(int, signingPickers);
    QFETCH(int, outputPickers);
    QFETCH(QString, message);
    QFETCH(bool, open);
    QWidget* target = m_dialog->Control(button);
    target->setFocus();

    QTest::keyClick(target, Qt::Key_Return);

    // Return on a focused button counts as a press, so its picker, message or close shows in the
    // recorded prompts.
    QCOMPARE(m_prompts.signingPickers, signingPickers);
    QCOMPARE(m_prompts.outputPickers, outputPickers);
    QCOMPARE(m_prompts.messages.size(), message.isEmpty() ? 0 : 1);
    if (!message.isEmpty()) {
        QCOMPARE(m_prompts.messages[0].text, message);
        QCOMPARE(m_prompts.messages[0].caption, QStringLiteral("Ombrel"));
        QCOMPARE(m_prompts.messages[0].icon, MessageIcon::Error);
        QCOMPARE(m_prompts.messages[0].owner, m_dialog.get());
    }
    QCOMPARE(m_dialog->isVisible(), open);
}

void TestMainDialog::filePickerChoiceReplacesFieldCancelKeepsIt_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("field");
    QTest::addColumn<std::optional<QString>>("answer");
    QTest::addColumn<QString>("expected");
    // An empty optional stands for a cancelled picker.
    const std::optional<QString> cancel;
    QTest::newRow("signing, cancelled")
        << int(IDC_BROWSE_SIGNING_FILE) << int(IDC_SIGNING_FILE) << cancel << "typed";
    QTest::newRow("signing, chosen") << int(IDC_BROWSE_SIGNING_FILE) << int(IDC_SIGNING_FILE)
                                     << std::optional<QString>("/home/u/ca.pfx") << "/home/u/ca.pfx";
    QTest::newRow("output, cancelled")
        << int(IDC_BROWSE_OUTPUT_FILE) << int(IDC_OUTPUT_FILE) << cancel << "typed";
    QTest::newRow("output, chosen") << int(IDC_BROWSE_OUTPUT_FILE) << int(IDC_OUTPUT_FILE)
                                    << std::optional<QString>("/home/u/new.pfx") << "/home/u/new.pfx";
}

void TestMainDialog::filePickerChoiceReplacesFieldCancelKeepsIt() {
    QFETCH(int, button);
    QFETCH(int, field);
    QFETCH(std::optional<QString>, answer);
    QFETCH(QString, expected);
    // Both answers are set to the same value, so whichever button the row presses gets it.
    m_prompts.nextSigningFile = answer;
    m_prompts.nextOutputFile = answer;
    QTest::keyClicks(Field(field), "typed");

    QTest::mouseClick(qobject_cast<QPushButton*>(m_dialog->Control(button)), Qt::LeftButton);

    // Exactly one picker opens per press, the one belonging to the button pressed.
    QCOMPARE(m_prompts.signingPickers + m_prompts.outputPickers, 1);
    QCOMPARE(Field(field)->text(), expected);
}

void TestMainDialog::aboutOpensAndClosesKeepingTheForm_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("result");
    // Return closes About as accepted and Escape as rejected.
    QTest::newRow("Enter") << int(Qt::Key_Return) << int(QDialog::Accepted);
    QTest::newRow("Escape") << int(Qt::Key_Escape) << int(QDialog::Rejected);
}

void TestMainDialog::aboutOpensAndClosesKeepingTheForm() {
    QFETCH(int, key);
    QFETCH(int, result);
    FillSubject();
    // Id 3 is the About button.
    auto* about = qobject_cast<QPushButton*>(m_dialog->Control(3));

    // Twice: each press opens a fresh dialog, gone again once it is closed.
    for (int round = 0; round < 2; ++round) {
        // closedWith stays -1 unless the About dialog reports finished, so a dialog that never
        // closed fails the comparison below.
        int closedWith = -1;
        // The callback works on the About dialog while it is open modally; ran is checked after
        // the click to make sure the callback actually got to run.
        const auto ran = WhenModal<CAboutDialog>([&](CAboutDialog* shown) {
            QCOMPARE(shown->parentWidget(), m_dialog.get());
            QCOMPARE(shown->findChild<QLabel*>("versionLabel")->text(), QStringLiteral("Ombrel Version 2.1"));
            connect(shown, &QDialog::finished, [&](int code) { closedWith = code; });
            QTest::keyClick(shown->focusWidget(), Qt::Key(key));
        });
        QTest::mouseClick(about, Qt::LeftButton);
        QVERIFY(*ran);
        QCOMPARE(closedWith, result);
        // No About dialog may stay a child of the main one once closed, so a second press cannot
        // find an old instance.
        QVERIFY(m_dialog->findChildren<CAboutDialog*>().isEmpty());
    }
    QVERIFY(m_dialog->isVisible());
    QCOMPARE(Field(IDC_COUNTRY)->text(), QStringLiteral("DE"));
    QCOMPARE(Field(IDC_COMMON_NAME)->text(), QStringLiteral("www.example.com"));
    QCOMPARE(Field(IDC_SIGNING_FILE)->text(), QStringLiteral("/tmp/typed.pfx"));
}

void TestMainDialog::f1ShowsHelpWithoutAnError() {
    // F1 is expected to open a popup, not to report an error through the prompts.
    QTest::keyClick(Field(IDC_COUNTRY), Qt::Key_F1);
    QTRY_VERIFY(QApplication::activePopupWidget() != nullptr);
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);
    QVERIFY(m_prompts.messages.isEmpty());
    QVERIFY(m_dialog->isVisible());
}

// Each row pairs a control id with the name a screen reader should announce for it.
void TestMainDialog::screenReadersNameEveryControl_data() {
    QTest::addColumn<int>("control");
    QTest::addColumn<QString>("name");
    QTest::newRow("country") << int(IDC_COUNTRY) << "Country (C)";
    QTest::newRow("state") << int(IDC_STATE) << "State (ST)";
    QTest::newRow("city") << int(IDC_CITY) << "City (L)";
    QTest::newRow("organization") << int(IDC_ORGANIZATION) << "Organization (O)";
    QTest::newRow("unit") << int(IDC_ORGANIZATIONAL_UNIT) << "Organizational Unit (OU)";
    QTest::newRow("common name") << int(IDC_COMMON_NAME)
                                 << "Common Name (CN) (for web site use domain name - ie. www.example.com)";
    QTest::newRow("key") << int(IDC_KEY_LENGTH) << "Public Key";
    QTest::newRow("validity") << int(IDC_VALID_DAYS) << "Valid For";
    QTest::newRow("serial") << int(IDC_SERIAL_NUMBER) << "Serial Number";
    QTest::newRow("password") << int(IDC_PASSWORD) << "Password";
    QTest::newRow("authority") << int(IDC_CERT_AUTHORITY)
                               << "Can sign other certificates (certificate authority)";
    QTest::newRow("name limits") << int(IDC_NAME_LIMITS) << "Only for names (optional)";
    QTest::newRow("signing file") << int(IDC_SIGNING_FILE)
                                  << "Select a certificate to sign the generated one with";
    QTest::newRow("signing browse") << int(IDC_BROWSE_SIGNING_FILE) << "Browse for a signing certificate";
    QTest::newRow("signing password") << int(IDC_SIGNING_PASSWORD) << "Signing certificate password";
    QTest::newRow("output file") << int(IDC_OUTPUT_FILE) << "Select a file to write the certificate to";
    QTest::newRow("output browse") << int(IDC_BROWSE_OUTPUT_FILE) << "Choose the output file";
    QTest::newRow("generate") << int(IDC_GENERATE) << "Generate Certificate";
    QTest::newRow("close") << 2 << "Close";
    QTest::newRow("about") << 3 << "About...";
    QTest::newRow("link") << int(IDC_LINK_LABEL) << "(https://www.varnock.example)";
}

void TestMainDialog::screenReadersNameEveryControl() {
    QFETCH(int, control);
    QFETCH(QString, name);
    QWidget* widget = m_dialog->Control(control);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(accessible);
    // The combo box is the only control whose accessible name is its current value; its label is
    // looked up through the Label relation instead.
    if (qobject_cast<QComboBox*>(widget)) {
        // Here a drop-down list's name is its value; its label reaches screen readers as the
        // "labelled by" relation.
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("RSA 2048 (default)"));
        const auto labels = accessible->relations(QAccessible::Label);
        QVERIFY(std::any_of(labels.begin(), labels.end(), [&](const auto& relation) {
            return relation.first->text(QAccessible::Name) == name;
        }));
    } else {
        QCOMPARE(accessible->text(QAccessible::Name), name);
    }
    // The What's This text doubles as the description a screen reader offers.
    QCOMPARE(accessible->text(QAccessible::Description).isEmpty(), widget->whatsThis().isEmpty());
    if (!widget->whatsThis().isEmpty()) {
        QCOMPARE(accessible->text(QAccessible::Description), widget->whatsThis());
    }
    // A field's label is its buddy, so the label's mnemonic reaches it.
    if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QComboBox*>(widget)) {
        const QList<QLabel*> labels = m_dialog->findChildren<QLabel*>();
        QVERIFY(std::any_of(labels.begin(), labels.end(),
                            [&](QLabel* label) { return label->buddy() == widget; }));
    }
}

void TestMainDialog::mnemonicsAreDistinctAndFocusTheirControl() {
    // The name limits show for an authority only; shown, every field is there to reach.
    qobject_cast<QCheckBox*>(m_dialog->Control(IDC_CERT_AUTHORITY))->setChecked(true);
    QMap<QKeySequence, QString> taken;
    QList<std::pair<QKeySequence, QWidget*>> targets;
    // QKeySequence::mnemonic reads the letter after "&" as an Alt shortcut; an empty result means
    // the text has no usable mnemonic, and a key already taken means two controls clash.
    const auto take = [&](const QString& text, QWidget* target) {
        const QKeySequence key = QKeySequence::mnemonic(text);
        QVERIFY2(!key.isEmpty(), qPrintable(text));
        QVERIFY2(!taken.contains(key), qPrintable(text + " clashes with " + taken.value(key)));
        taken.insert(key, text);
        targets.append({key, target});
    };
    // A label's mnemonic belongs to its buddy, so a marked label without a buddy fails here.
    for (QLabel* label : m_dialog->findChildren<QLabel*>()) {
        if (label->text().contains('&')) {
            QVERIFY2(label->buddy(), qPrintable(label->text()));
            take(label->text(), label->buddy());
        }
    }
    for (QAbstractButton* button : m_dialog->findChildren<QAbstractButton*>()) {
        if (button->text().contains('&')) {
            take(button->text(), button);
        }
    }
    // Seventeen targets at least, so that labels and buttons missing their marks are not
    // overlooked.
    QVERIFY(targets.size() >= 17);

    // Each field's letter moves the focus to it; a button's letter does not run the button
    // here (About would open a modal window), so fields only.
    for (const auto& [key, target] : targets) {
        if (qobject_cast<QAbstractButton*>(target)) {
            continue;
        }
        // Focus is reset to country before each key, so a key that does nothing would leave focus
        // there and fail the check.
        Field(IDC_COUNTRY)->setFocus();
        // The mnemonic is a single key combination, so its first element holds both the letter and
        // the Alt modifier.
        const QKeyCombination combination = key[0];
        QTest::keyClick(m_dialog.get(), combination.key(), combination.keyboardModifiers());
        QVERIFY2(QApplication::focusWidget() == target, qPrintable(key.toString()));
    }
}

void TestMainDialog::passwordFieldsShowAndHideOnRequest_data() {
    QTest::addColumn<int>("control");
    QTest::newRow("output password") << int(IDC_PASSWORD);
    QTest::newRow("signing password") << int(IDC_SIGNING_PASSWORD);
}

void TestMainDialog::passwordFieldsShowAndHideOnRequest() {
    QFETCH(int, control);
    QLineEdit* field = Field(control);
    QTest::keyClicks(field, "s3cret");
    // The show/hide control is a tool button placed inside the field.
    QToolButton* reveal = field->findChild<QToolButton*>();
    QVERIFY(reveal);
    QVERIFY(reveal->isVisible());
    QVERIFY(!reveal->icon().isNull());
    // The accessible name has to follow the state, announcing what the next press will do.
    const auto name = [&] { return QAccessible::queryAccessibleInterface(reveal)->text(QAccessible::Name); };
    QCOMPARE(name(), QStringLiteral("Show password"));

    QTest::mouseClick(reveal, Qt::LeftButton);
    QCOMPARE(field->echoMode(), QLineEdit::Normal);
    QCOMPARE(field->displayText(), QStringLiteral("s3cret"));
    QCOMPARE(name(), QStringLiteral("Hide password"));

    QTest::mouseClick(reveal, Qt::LeftButton);
    QCOMPARE(field->echoMode(), QLineEdit::Password);
    QVERIFY(!field->displayText().contains("s3cret"));
    QCOMPARE(name(), QStringLiteral("Show password"));

    // The same from the keyboard, in the field itself.
    field->setFocus();
    // Alt+F8 switches the echo mode from the keyboard as the tool button does, each press flipping
    // it back.
    QTest::keyClick(field, Qt::Key_F8, Qt::AltModifier);
    QCOMPARE(field->echoMode(), QLineEdit::Normal);
    QTest::keyClick(field, Qt::Key_F8, Qt::AltModifier);
    QCOMPARE(field->echoMode(), QLineEdit::Password);
}

void TestMainDialog::typedPathsAreExpanded_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("path");  // "~" and "~/" stand for the home folder here
    // A bare "~" stands for the home folder and becomes its full path in the test below.
    QTest::newRow("home") << "~"
                          << "~";
    QTest::newRow("in home") << "~/certs/a.pfx"
                             << "~/certs/a.pfx";
    // Only the current user's "~" is expanded; a "~name" form is left exactly as typed.
    QTest::newRow("another user's home is not guessed") << "~bob/a.pfx"
                                                        << "~bob/a.pfx";
    // A local file URL becomes a path with percent escapes decoded, so "%20" turns into a space.
    QTest::newRow("file URL") << "file:///tmp/my%20certs/a.pfx"
                              << "/tmp/my certs/a.pfx";
    QTest::newRow("file URL, capitals") << "FILE:///tmp/a.pfx"
                                        << "/tmp/a.pfx";
    // A file URL naming a host is not local and stays as typed.
    QTest::newRow("file URL of another host") << "file://server/a.pfx"
                                              << "file://server/a.pfx";
    QTest::newRow("file: without slashes is a name") << "file:a.pfx"
                                                     << "file:a.pfx";
    QTest::newRow("absolute") << "/tmp/a.pfx"
                              << "/tmp/a.pfx";
    QTest::newRow("relative") << "a.pfx"
                              << "a.pfx";
    // A string of blanks is returned unchanged, not trimmed to nothing.
    QTest::newRow("blanks") << "   "
                            << "   ";
}

void TestMainDialog::typedPathsAreExpanded() {
    QFETCH(QString, typed);
    QFETCH(QString, path);
    // Rows write the home folder as "~", and it is replaced here by QDir::homePath, so
    // "~/certs/a.pfx" is compared with the home path plus "/certs/a.pfx".
    if (path == "~" || path.startsWith("~/")) {
        path = QDir::homePath() + path.mid(1);
    }
    QCOMPARE(ExpandTypedPath(typed), path);
}

void TestMainDialog::pathsThatAreNotUtf8AreFoundOnDisk_data() {
    QTest::addColumn<QByteArray>("local");  // below the test's folder; what the shown path must give back
    QTest::newRow("UTF-8 throughout") << QByteArray("caf\xC3\xA9/out.pfx");
    QTest::newRow("folder in Latin-1, new file") << QByteArray("caf\xE9/out.pfx");
    QTest::newRow("existing file in Latin-1") << QByteArray("caf\xE9/\xFF.pfx");
    // Two names that show alike cannot be told apart: the shown text stays as typed.
    QTest::newRow("two look-alikes") << QByteArray("twins/a\xEF\xBF\xBD");
}

// Creates folders and files with raw byte names, then checks that the text the user sees maps back
// to those bytes through LocalPath, and to the same text again through ShownPath.
void TestMainDialog::pathsThatAreNotUtf8AreFoundOnDisk() {
    QFETCH(QByteArray, local);
    QTemporaryDir scratch;
    // encodeName turns the scratch path into the bytes the system calls need, so byte names can be
    // appended to it.
    const QByteArray root = QFile::encodeName(scratch.path()) + '/';
    // Three folders sit side by side: one named with UTF-8 bytes, one with other bytes, and
    // "twins".
    for (const QByteArray& made : {QByteArray("caf\xC3\xA9"), QByteArray("caf\xE9"), QByteArray("twins")}) {
        QVERIFY(::mkdir((root + made).constData(), 0700) == 0);
    }
    // Only these three files exist; the other names in the rows must be found through the folders
    // that hold them.
    for (const QByteArray& made : {QByteArray("caf\xE9/\xFF.pfx"), QByteArray("twins/a\xFE"), QByteArray("twins/a\xFF")}) {
        // Creating the files with open rather than through Qt keeps their names as exact bytes.
        const int fd = ::open((root + made).constData(), O_CREAT | O_WRONLY, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
    // QTemporaryDir cannot remove names it cannot show; the standard library takes bytes.
    const auto removeAll = qScopeGuard([&root] { std::filesystem::remove_all(root.toStdString()); });
    // decodeName gives the text the user would see for the bytes; that text is what the dialog
    // holds and what must lead back to them.
    const QString shown = QFile::decodeName(root + local);
    QCOMPARE(LocalPath(shown), root + local);
    QCOMPARE(ShownPath(LocalPath(shown)), shown);
}

// Creates the QApplication the widgets need and runs every private slot of the class in order.
QTEST_MAIN(TestMainDialog)
#include "tst_maindialog.moc"
