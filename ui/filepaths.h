// SPDX-License-Identifier: Apache-2.0
// What the form's two file fields hold, read as paths: typed shorthands are expanded, names that are
// not UTF-8 found again on disk.
#pragma once

#include <QByteArray>
#include <QString>

// "~" and "~/..." become paths in the home folder and a file:// URL its local path, as a shell
// or a file manager would give them; anything else stays as typed.
QString ExpandTypedPath(const QString& typed);

// The bytes the file system knows a shown path by. Qt shows a name that is not UTF-8 with U+FFFD in
// place of each bad byte, and QFile::encodeName cannot bring the bytes back; so a part of the path
// with U+FFFD is matched against the entries of its folder whose QFile::decodeName equals it, and the
// one entry that does gives its bytes. Without such an entry (or with two) the part stays as shown.
QByteArray LocalPath(const QString& shown);

// The path for showing: U+FFFD stands for bytes that are not UTF-8.
QString ShownPath(const QByteArray& local);
