// SPDX-License-Identifier: Apache-2.0
#include "core/prekeychecks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Makes the path absolute and lexically normal without touching the disk, so "a/./b" and
// "a/x/../b" compare equal but symbolic links stay unresolved; those are left to the inode
// comparison in IsSameFile.
fs::path Cleaned(const std::string& path) {
    std::error_code ignored;
    fs::path absolute = fs::absolute(path, ignored);
    return absolute.lexically_normal();
}

// Keeps a lone "/" so the root stays a name, while "/tmp//" becomes "/tmp".
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// Returns the first reason this output cannot be written as a file, or nullopt when it can.
std::optional<std::string> FolderProblem(const std::string& output) {
    struct stat info {};
    if (::stat(output.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        const std::string folder = WithoutTrailingSlashes(output);
        // For "/tmp/" this gives "/tmp is a folder; give a file name such as /tmp/NAME.pfx"; for
        // "/" the folder part is dropped so the example reads "/NAME.pfx" rather than
        // "//NAME.pfx".
        return folder + " is a folder; give a file name such as " + (folder == "/" ? "" : folder) +
               "/NAME.pfx";
    }
    // A name ending in "/" can only name a folder; one that does not exist is told as missing.
    const std::string folder = output.back() == '/' ? Cleaned(WithoutTrailingSlashes(output)).string()
                                                    : Cleaned(output).parent_path().string();
    // stat follows symbolic links, so a link to a real folder passes as that folder.
    if (::stat(folder.c_str(), &info) != 0) {
        return "The folder " + folder + " does not exist.";
    }
    if (!S_ISDIR(info.st_mode)) {
        return folder + " is not a folder.";
    }
    // The file is made beside its final name and renamed over it, so the folder itself must
    // take new entries, whatever the file's own permissions.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        return "The folder " + folder + " cannot be written to.";
    }
    return std::nullopt;
}

// lstat, not stat: a dangling symbolic link still counts as existing and is put to the user before
// it would be replaced.
bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

// The path comparison comes first because it also matches files that do not exist yet; the device
// and inode comparison needs both files to exist, and a missing one means no match.
bool IsSameFile(const std::string& first, const std::string& second) {
    if (Cleaned(first) == Cleaned(second)) {
        return true;
    }
    struct stat a {};
    struct stat b {};
    if (::stat(first.c_str(), &a) != 0 || ::stat(second.c_str(), &b) != 0) {
        return false;
    }
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Each loop runs over every output before the next check begins, so a folder problem in any file
// is reported before any signing-file clash or existing file.
std::optional<PreKeyRefusal> CheckBeforeKey(CertRequest& request, const ReplaceConsent& consent) {
    const std::vector<std::string> outputs = OutputFiles(request);
    if (outputs.empty()) {
        return PreKeyRefusal{PreKeyCheck::OutputGiven, "Enter an output certificate file."};
    }
    for (const std::string& output : outputs) {
        if (std::optional<std::string> problem = FolderProblem(output)) {
            return PreKeyRefusal{PreKeyCheck::OutputFolder, std::move(*problem)};
        }
    }
    for (const std::string& output : outputs) {
        if (HasSigningFile(request) && IsSameFile(output, request.signingFile)) {
            // Names the main output generically and any other output by its path.
            return PreKeyRefusal{PreKeyCheck::NotSigningFile,
                                 output == request.outputFile
                                     ? "The output file is the signing certificate file. Choose another file "
                                       "to write the new certificate to."
                                     : output + " is the signing certificate file. Choose another file."};
        }
    }
    // One question for every file the run would replace.
    std::vector<std::string> existing;
    // Every existing output is gathered first, so the user is asked once for all of them rather
    // than once per file.
    for (const std::string& output : outputs) {
        if (Exists(output)) {
            existing.push_back(output);
        }
    }
    std::string names;
    for (const std::string& name : existing) {
        // Outputs "a.pfx" and "a.key" that both exist give "a.pfx, a.key".
        names += (names.empty() ? "" : ", ") + name;
    }
    // An empty consent callback counts as a refusal.
    if (!existing.empty() && !(consent && consent(names))) {
        return PreKeyRefusal{PreKeyCheck::Consent,
                             names + (existing.size() == 1 ? " already exists." : " already exist.")};
    }
    // False when nothing existed, which later sends ReplaceExisting=0, so a file created by
    // someone else during the run is not overwritten.
    request.replaceExisting = !existing.empty();
    return std::nullopt;
}
