// SPDX-License-Identifier: Apache-2.0
#include "ui/screenfit.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>

#include <algorithm>

namespace {

// The dialog's size with the whole form in view. A scroll area asks for a modest size of its
// own, so for a moment it asks for the form's whole size.
QSize WholeFormSize(const QDialog& dialog, QScrollArea& area) {
    const QWidget& form = *area.widget();
    const int frame = 2 * area.frameWidth();
    area.setMinimumSize(form.sizeHint().expandedTo(form.minimumSizeHint()) + QSize(frame, frame));
    const QSize size = dialog.layout()->totalSizeHint();
    area.setMinimumSize(0, 0);
    return size;
}

void Fit(QDialog& dialog, QScrollArea& area) {
    QSize wanted = WholeFormSize(dialog, area);
    const QScreen* screen = dialog.screen() ? dialog.screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QSize limit = WindowLimit(dialog, screen->availableGeometry());
        if (wanted.height() > limit.height()) {
            // The vertical scroll bar would otherwise take its width from the form.
            wanted.rwidth() += dialog.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &area);
        }
            wanted = wanted.boundedTo(limit);
    }
    if (dialog.minimumSize() != wanted || dialog.maximumSize() != wanted) {
        dialog.setFixedSize(wanted);
    }
}

// Fits the dialog again whenever its form asks for another size: a row added, another font.
class FormWatcher : public QObject {
public:
    // Owned by the form, so that it goes before the area and the dialog it refers to.
    FormWatcher(QDialog& dialog, QScrollArea& area)
        : QObject(area.widget()), m_dialog(dialog), m_area(area), m_form(area.widget()) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Once the form has laid itself out: before, the sizes its groups give are stale.
        if (watched == m_form && event->type() == QEvent::LayoutRequest && !m_pending) {
            m_pending = true;
            QTimer::singleShot(0, this, [this] {
                m_pending = false;
                Fit(m_dialog, m_area);
            });
        }
        return false;
    }

private:
    bool m_pending = false;
    QDialog& m_dialog;
    QScrollArea& m_area;
    const QObject* m_form;
};

}  // namespace

QSize WindowLimit(const QDialog& dialog, const QRect& available) {
    const QStyle* style = dialog.style();
    // Window managers draw wider frames and taller title bars than the style's own; these
    // guesses err on the large side.
    const int frame = std::max(style->pixelMetric(QStyle::PM_DefaultFrameWidth), 4);
    const int titleBar = 2 * style->pixelMetric(QStyle::PM_TitleBarHeight);
    return available.size() - QSize(2 * frame, titleBar + 2 * frame);
}

void FitDialogToScreen(QDialog& dialog, QScrollArea& area) {
    QWidget* form = area.widget();
    if (!form || !dialog.layout()) {
        return;
    }
    dialog.ensurePolished();
    // Controls changed since the layouts were built (list entries, field buttons) have not
    // told the layouts above their own yet.
    for (QLayout* layout : dialog.findChildren<QLayout*>()) {
        layout->invalidate();
    }
    // The size is the one worked out here, not the layout's smallest.
    dialog.layout()->setSizeConstraint(QLayout::SetNoConstraint);
    Fit(dialog, area);
    form->installEventFilter(new FormWatcher(dialog, area));

    QObject::connect(qApp, &QApplication::focusChanged, &area, [&area, form](QWidget*, QWidget* now) {
        if (now && form->isAncestorOf(now)) {
            area.ensureWidgetVisible(now);
        }
    });
}
