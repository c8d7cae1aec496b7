// SPDX-License-Identifier: Apache-2.0
// The files of one export, written all or nothing.
#pragma once

#include "fileio.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace certmgr {

struct OutputFile {
    std::string path;
    std::string_view data;              // the caller's, alive until WriteAll returns
    std::function<void(int fd)> check;  // as WriteRules::beforePublish, for this file alone, first
};

// Writes each file as WriteFileAtomically does, in order, under the same rules. Before anything is
// written, a name given twice, and with replacing turned off any existing file, is refused. When a
// file fails, the files already put in place are taken back: a replaced file returns as it was, a new
// one is removed. So a failed call leaves the folders as they were, and a successful one every file.
void WriteAll(const std::vector<OutputFile>& files, const WriteRules& rules);

}  // namespace certmgr
