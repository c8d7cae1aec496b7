// SPDX-License-Identifier: Apache-2.0
// What the box after a written certificate says: the files, the subject and the last valid day.
#pragma once

#include "core/certrequest.h"

#include <QDate>
#include <QDateTime>
#include <QStringList>

struct SuccessReport {
    QStringList files;  // as shown to the user
    QString subject;    // the filled-in fields, most specific first
    QDate lastDay;      // local date of the certificate's end
};

// The report of a run of request that ended at finished.
SuccessReport ReportFor(const CertRequest& request, const QStringList& files, const QDateTime& finished);
// The box's text: the success sentence, then one line per file, the subject and the last day.
QString SuccessText(const SuccessReport& report);
