// SPDX-License-Identifier: Apache-2.0
#include "ui/busyrow.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>

#include <algorithm>

BusyRow::BusyRow(QWidget* parent)
    : QWidget(parent), m_indicator(new QProgressBar(this)), m_sentence(new QLabel(this)) {
    setObjectName(QStringLiteral("busyRow"));
    m_indicator->setObjectName(QStringLiteral("busyIndicator"));
    m_sentence->setObjectName(QStringLiteral("busySentence"));
    // A range of 0 to 0 is Qt's indicator without a known end: the key search has none.
    m_indicator->setRange(0, 0);
    m_indicator->setTextVisible(false);
    m_indicator->setMaximumWidth(m_indicator->fontMetrics().averageCharWidth() * 12);
    m_indicator->setAccessibleName(QStringLiteral("Working"));
    m_indicator->setVisible(false);
    m_sentence->setTextFormat(Qt::PlainText);
    // The sentence is read as text, never as a disabled control's grey.
    m_sentence->setForegroundRole(QPalette::WindowText);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_indicator);
    layout->addWidget(m_sentence, 1);
    // The row keeps the height of a line of text, so the buttons do not jump when it fills.
    setMinimumHeight(std::max(m_sentence->sizeHint().height(), m_indicator->sizeHint().height()));
}

void BusyRow::ShowWorking(const QString& sentence) {
    m_indicator->setVisible(true);
    Say(sentence);
}

void BusyRow::ShowIdle(const QString& sentence) {
    m_indicator->setVisible(false);
    Say(sentence);
}

QString BusyRow::Sentence() const {
    return m_sentence->text();
}

bool BusyRow::IsWorking() const {
    return !m_indicator->isHidden();
}

void BusyRow::Say(const QString& sentence) {
    m_sentence->setText(sentence);
    m_sentence->setAccessibleName(sentence);
    // A label's new text is not read by itself; the name change and the alert tell the screen
    // reader that something it should say has happened.
    QAccessibleEvent named(m_sentence, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
    if (!sentence.isEmpty()) {
        QAccessibleEvent alert(m_sentence, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
    }
}
