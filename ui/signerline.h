// SPDX-License-Identifier: Apache-2.0
// The line under the signing file field that says what the chosen file is ("Example CA · can sign ·
// valid until 11 Dec 2036") or why it cannot sign. The file is read on a worker, with the same bounds
// and checks as a run, and the user can stop the reading.
#pragma once

#include <QWidget>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

class QLabel;
class QPushButton;
struct DescribeOutcome;

class SignerLine : public QWidget {
    Q_OBJECT

public:
    explicit SignerLine(QWidget* parent = nullptr);
    // Stops the readings still going and waits for them.
    ~SignerLine() override;
    SignerLine(const SignerLine&) = delete;
    SignerLine& operator=(const SignerLine&) = delete;

    // Reads the file anew; an earlier reading is stopped and its outcome dropped. An empty path
    // hides the line.
    void Look(const QString& file, const QString& password);
    // Stops the reading going on, if any.
    void Stop();
    bool Reading() const { return m_reading; }
    // Blocks until every reading, stopped ones included, has ended.
    void Wait();
    QString Text() const;

signals:
    // A reading ended and the line shows its outcome, or it was stopped.
    void Settled();

private:
    void Show(unsigned number, const DescribeOutcome& outcome, bool passwordEmpty);
    void Reap();

    QLabel* m_text;
    QPushButton* m_stop;
    struct Reader {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> stop;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Reader> m_readers;
    unsigned m_number = 0;
    bool m_reading = false;
};
