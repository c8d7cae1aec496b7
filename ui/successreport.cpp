// SPDX-License-Identifier: Apache-2.0
#include "ui/successreport.h"

#include "core/generate.h"

#include <QDir>
#include <QLocale>

#include <utility>

SuccessReport ReportFor(const CertRequest& request, const QStringList& files, const QDateTime& finished) {
    SuccessReport report;
    report.files = files;
    const std::pair<const char*, const std::string*> fields[] = {
        {"CN", &request.commonName},  {"OU", &request.organizationalUnit},
        {"O", &request.organization}, {"L", &request.city},
        {"ST", &request.state},       {"C", &request.country}};
    QStringList parts;
    for (const auto& [key, value] : fields) {
        if (!value->empty()) {
            parts << QStringLiteral("%1=%2").arg(QLatin1String(key), QString::fromStdString(*value));
        }
    }
    report.subject = parts.join(QStringLiteral(", "));
    // The component ends the certificate that many days after it was made, in UTC; a signer that
    // ends sooner takes it no further than its own last day, which the checks keep to that day.
    report.lastDay = finished.toUTC().addDays(request.validDays).toLocalTime().date();
    return report;
}

QString SuccessText(const SuccessReport& report) {
    QStringList lines{QString::fromLatin1(kSuccessMessage), QString()};
    for (const QString& file : report.files) {
        lines << QDir::toNativeSeparators(file);
    }
    lines
        << QString()
        << QStringLiteral("Subject: %1")
               .arg(report.subject.isEmpty() ? QStringLiteral("(empty)") : report.subject)
        << QStringLiteral("Last valid day: %1").arg(QLocale().toString(report.lastDay, QLocale::LongFormat));
    return lines.join(QLatin1Char('\n'));
}
