// SPDX-License-Identifier: Apache-2.0
#include "ui/filepaths.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <dirent.h>

#include <memory>
#include <optional>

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

namespace {

// The entry of `folder` that Qt shows as `shown`, when exactly one is.
std::optional<QByteArray> EntryShownAs(const QByteArray& folder, const QString& shown) {
    struct Closer {
        void operator()(DIR* dir) const { ::closedir(dir); }
    };
    const std::unique_ptr<DIR, Closer> dir(::opendir(folder.constData()));
    if (!dir) {
        return std::nullopt;
    }
    std::optional<QByteArray> found;
    while (const dirent* entry = ::readdir(dir.get())) {
        const QByteArray name(entry->d_name);
        if (QFile::decodeName(name) == shown) {
            if (found) {
                return std::nullopt;  // two names look alike; the shown text cannot tell which
            }
            found = name;
        }
    }
    return found;
}

}  // namespace

QByteArray LocalPath(const QString& shown) {
    if (!shown.contains(QChar::ReplacementCharacter)) {
        return QFile::encodeName(shown);
    }
    const QStringList parts = shown.split(QLatin1Char('/'));
    QByteArray local;  // the parts so far, as the file system names them
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            local += '/';
        }
        QByteArray bytes = QFile::encodeName(parts[i]);
        if (parts[i].contains(QChar::ReplacementCharacter)) {
            const QByteArray folder = i == 0 ? QByteArray(".") : local.size() == 1 ? local : local.chopped(1);
            if (const auto entry = EntryShownAs(folder, parts[i])) {
                bytes = *entry;
            }
        }
        local += bytes;
    }
    return local;
}

QString ShownPath(const QByteArray& local) {
    return QFile::decodeName(local);
}
