// SPDX-License-Identifier: Apache-2.0
// One "Generate Certificate" run on a worker thread, so that the window stays responsive
// while a key is made. The dialog reads the form and asks its questions first; the run itself
// touches no widget, and its outcome comes back on the thread of the receiver.
#pragma once

#include "core/certrequest.h"
#include "core/generate.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

class GenerationRun {
public:
    using Done = std::function<void(const GenerationOutcome&)>;

    // Starts at once. done runs on the receiver's thread once the run has ended, unless it was
    // cancelled first. The receiver must outlive the run.
    GenerationRun(CertRequest request, QObject* receiver, Done done);
    // Cancels and waits.
    ~GenerationRun();
    GenerationRun(const GenerationRun&) = delete;
    GenerationRun& operator=(const GenerationRun&) = delete;

    // Asks the component to stop at its next progress event; nothing is written then.
    void Cancel() { m_cancel.store(true); }
    // Blocks until the worker has ended.
    void Wait();
    // How the run ended, once Wait returned: a run cancelled after its file was in place still
    // wrote it. Nothing when the run was stopped before it got that far.
    const std::optional<GenerationOutcome>& Outcome() const { return m_outcome; }

private:
    void Run(CertRequest request, QObject* receiver, Done done);

    std::atomic<bool> m_cancel{false};
    std::optional<GenerationOutcome> m_outcome;
    std::thread m_worker;
};
