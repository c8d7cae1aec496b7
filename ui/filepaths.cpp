// SPDX-License-Identifier: Apache-2.0
#include "ui/filepaths.h"

#include <QDir>
#include <QUrl>

QString ExpandTypedPath(const QString& typed) {
    if (typed == QLatin1String("~")) {
        return QDir::homePath();
    }
    if (typed.startsWith(QLatin1String("~/"))) {
        return QDir::homePath() + typed.mid(1);
    }
    if (typed.startsWith(QLatin1String("file://"), Qt::CaseInsensitive)) {
        // Only a URL that names a file on this machine; "file:name.pfx" is taken as a file name.
        const QUrl url(typed, QUrl::StrictMode);
        if (url.isValid() && url.isLocalFile() && url.host().isEmpty()) {
            return url.toLocalFile();
        }
    }
    return typed;
}
