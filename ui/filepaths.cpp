// SPDX-License-Identifier: Apache-2.0
#include "ui/filepaths.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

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

QByteArray Absolute(const QByteArray& path) {
    if (path.startsWith('/')) {
        return path;
    }
    char* cwd = ::getcwd(nullptr, 0);
    const QByteArray base = cwd != nullptr ? QByteArray(cwd) : QByteArray(".");
    std::free(cwd);
    return base + '/' + path;
}

QByteArray FolderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

// Cleaned as bytes: Latin-1 maps every byte to one character and back, so no name is lost.
QString Cleaned(const QByteArray& path) {
    return QDir::cleanPath(QString::fromLatin1(Absolute(path)));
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

bool IsSameFile(const QByteArray& first, const QByteArray& second) {
    if (Cleaned(first) == Cleaned(second)) {
        return true;
    }
    // A hard link, or a path through a link or a bind mount, still names the same file.
    struct stat sa {};
    struct stat sb {};
    if (::stat(first.constData(), &sa) != 0 || ::stat(second.constData(), &sb) != 0) {
        return false;
    }
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::optional<QString> OutputLocationProblem(const QByteArray& path) {
    struct stat info {};
    if (::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return QStringLiteral("%1 is a folder. Enter the name of a file in it.")
            .arg(QDir::toNativeSeparators(ShownPath(path)));
    }
    // A symbolic link's file is replaced in its own folder, so that folder is the one to check.
    QByteArray file = Absolute(path);
    if (::lstat(path.constData(), &info) == 0 && S_ISLNK(info.st_mode)) {
        if (char* real = ::realpath(path.constData(), nullptr)) {
            file = real;
            std::free(real);
        }
    }
    const QByteArray folder = FolderOf(file);
    const QString shownFolder = QDir::toNativeSeparators(ShownPath(folder));
    if (::stat(folder.constData(), &info) != 0) {
        return QStringLiteral("The folder %1 does not exist.").arg(shownFolder);
    }
    if (!S_ISDIR(info.st_mode)) {
        return QStringLiteral("%1 is not a folder.").arg(shownFolder);
    }
    // The file is made beside its final name and put in place there, so the folder itself must
    // take new entries, whatever the file's own permissions.
    if (::access(folder.constData(), W_OK | X_OK) != 0) {
        return QStringLiteral("The folder %1 cannot be written to.").arg(shownFolder);
    }
    return std::nullopt;
}
