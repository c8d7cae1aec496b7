// SPDX-License-Identifier: Apache-2.0
// Progress events between the steps of work other than key generation, such as reading a signing
// file: each step asks the caller's event sink whether to go on, so a stop takes effect within one
// step.
#pragma once

#include "keygen.h"

#include <certmgr.h>

#include <cstdint>
#include <string>

namespace certmgr {

class StepProgress {
public:
    // `stopped` is the text of the Cancelled failure a stop raises.
    StepProgress(CertMgrEventSink sink, void* context, std::string stopped)
        : m_sink(sink), m_context(context), m_stopped(std::move(stopped)) {}

    // Raises one progress event; throws Cancelled when the sink answers anything but 0, and raises
    // no event after that.
    void Step() {
        if (m_sink == nullptr) {
            return;
        }
        if (m_stop) {
            throw Cancelled(m_stopped);
        }
        intptr_t params[kEventArrayEntries] = {static_cast<intptr_t>(++m_steps)};
        intptr_t lengths[kEventArrayEntries] = {};
        if (m_sink(m_context, CERTMGR_EVENT_PROGRESS, 1, params, lengths) != 0) {
            m_stop = true;
            throw Cancelled(m_stopped);
        }
    }

private:
    CertMgrEventSink m_sink;
    void* m_context;
    std::string m_stopped;
    std::int64_t m_steps = 0;
    bool m_stop = false;
};

}  // namespace certmgr
