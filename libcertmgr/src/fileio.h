// SPDX-License-Identifier: Apache-2.0
// Reading the signing file and writing the output file, with failure texts that name the path.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace certmgr {

// The whole content of a regular file of at most `limit` bytes. `role` names the file in messages,
// for example "signing certificate file".
std::string ReadWholeFile(const std::string& path, std::string_view role, std::size_t limit);

// A file as the path named it when it was read, so that a later write can tell it even under another
// name (a hard link, "./name").
struct FileIdentity {
    std::string path;
    bool known = false;  // false: the file could not be examined, only its path counts
    dev_t device = 0;
    ino_t inode = 0;
};

// The identity of the file that `path` leads to, symbolic links followed.
FileIdentity IdentifyFile(const std::string& path);

struct WriteRules {
    bool replaceExisting = true;
    const FileIdentity* protectedFile = nullptr;  // never replaced, under any name: the loaded signing file
    // Called once the file is complete and on disk, right before it is put in place, with a descriptor
    // that reads the file from any offset. It may throw to stop the write, which then leaves nothing
    // behind.
    std::function<void(int fd)> beforePublish;
};

// Replaces `path` with `data` atomically. The file is made unnamed in the target's folder (O_TMPFILE)
// where the file system allows, so that a killed process leaves nothing, and as a hidden temporary
// file beside the target where not; created readable by the owner alone, written, flushed to disk
// and then put in place. On any failure nothing new is left and an existing target is as it was.
// A new file is 0600; a replaced file keeps its group and its read and write bits for owner and
// group, where the process may set them. A symbolic link is followed to the regular file it names,
// which is replaced while the link stays; a dangling link, or one to anything else, is refused.
// With `replaceExisting` false nothing is replaced: the file is put in place only if the name is free.
void WriteFileAtomically(const std::string& path, std::string_view data, const WriteRules& rules = {});

}  // namespace certmgr
