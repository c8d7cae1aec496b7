// SPDX-License-Identifier: Apache-2.0
// What the form's two file fields hold, read as paths: typed shorthands are expanded.
#pragma once

#include <QString>

// "~" and "~/..." become paths in the home folder and a file:// URL its local path, as a shell
// or a file manager would give them; anything else stays as typed.
QString ExpandTypedPath(const QString& typed);
