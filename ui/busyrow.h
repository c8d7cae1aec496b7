// SPDX-License-Identifier: Apache-2.0
// The line above the buttons that says what the window is doing while a certificate is made: a
// busy indicator and a sentence in the window's ordinary text colour, which screen readers are
// told of as it changes. Idle, it keeps its height and shows the last run's end, if any.
#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;

class BusyRow : public QWidget {
    Q_OBJECT

public:
    explicit BusyRow(QWidget* parent = nullptr);

    // Work in progress: the indicator runs and the sentence says what is being done.
    void ShowWorking(const QString& sentence);
    // The work has ended: the indicator stops; the sentence stays (empty to clear it).
    void ShowIdle(const QString& sentence = QString());

    QString Sentence() const;
    bool IsWorking() const;

private:
    void Say(const QString& sentence);

    QProgressBar* m_indicator;
    QLabel* m_sentence;
};
