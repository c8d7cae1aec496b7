// SPDX-License-Identifier: Apache-2.0
#include "outputs.h"

#include "errors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

namespace certmgr {

namespace {

// Far above any certificate or key file: an existing file kept in memory, where it cannot be kept
// under a second name, is bounded like every file the component reads.
constexpr std::size_t kLargestKeptInMemory = 16 * 1024 * 1024;

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name a path stands for, its folder resolved, so that "a.crt" and "./a.crt" are one name.
std::string NameOf(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(FolderOf(path).c_str(), resolved) == nullptr) {
        return path;
    }
    return std::string(resolved) + "/" + BaseOf(path);
}

bool SameFile(const std::string& a, const std::string& b) {
    if (a == b || NameOf(a) == NameOf(b)) {
        return true;
    }
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// What stood at one name before the export put a file there, and how to put it back.
class Kept {
public:
    // Keeps what `path` names now: the entry itself (a file or a link) under a second, hidden name
    // beside it, or where the file system has no hard links, a regular file's bytes in memory.
    static Kept Entry(const std::string& path) {
        Kept kept;
        kept.m_path = path;
        struct stat entry {};
        if (::lstat(path.c_str(), &entry) != 0) {
            return kept;  // nothing there: putting back means removing what the export made
        }
        kept.m_existed = true;
        if (!S_ISREG(entry.st_mode) && !S_ISLNK(entry.st_mode)) {
            return kept;  // a folder, device, pipe or socket is never replaced: the write refuses it
        }
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string spare = FolderOf(path) + "/." + BaseOf(path).substr(0, 64) + ".kept-" +
                                std::to_string(::getpid()) + "-" + std::to_string(attempt);
            if (::link(path.c_str(), spare.c_str()) == 0) {
                kept.m_spare = std::move(spare);
                return kept;
            }
            if (errno != EEXIST) {
                break;
            }
        }
        if (!S_ISREG(entry.st_mode)) {
            Fail("Cannot write " + Quoted(path) +
                 ": what stands there could not be kept to be put back should a later file of this export "
                 "fail.");
        }
        kept.m_bytes = ReadWholeFile(path, "existing file", kLargestKeptInMemory);
        return kept;
    }

    // Notes the file the export put in place, so that only that one is ever removed again.
    void Written() { m_written = IdentifyFile(m_path); }

    // Puts back what stood there; quiet, since the failure that called for it is the one to tell.
    void PutBack() const {
        if (!m_spare.empty()) {
            // Renaming a name onto another name of the same file does nothing; the spare name then goes.
            ::rename(m_spare.c_str(), m_path.c_str());
            ::unlink(m_spare.c_str());
        } else if (m_bytes) {
            try {
                WriteFileAtomically(m_path, *m_bytes);
            } catch (...) {
                // Nothing better is left to do; the export's own failure is reported.
            }
        } else if (!m_existed && m_written.known) {
            struct stat now {};
            if (::lstat(m_path.c_str(), &now) == 0 && now.st_dev == m_written.device &&
                now.st_ino == m_written.inode) {
                ::unlink(m_path.c_str());
            }
        }
    }

    // Lets go of the second name once the export has succeeded.
    void Release() const {
        if (!m_spare.empty()) {
            ::unlink(m_spare.c_str());
        }
    }

private:
    std::string m_path;
    bool m_existed = false;
    std::string m_spare;
    std::optional<std::string> m_bytes;
    FileIdentity m_written;
};

// Puts every kept entry back unless the export got through.
class Undo {
public:
    Undo() = default;
    Undo(const Undo&) = delete;
    Undo& operator=(const Undo&) = delete;
    ~Undo() {
        for (auto kept = m_kept.rbegin(); kept != m_kept.rend(); ++kept) {
            if (m_done) {
                kept->Release();
            } else {
                kept->PutBack();
            }
        }
    }
    Kept& Add(Kept kept) { return m_kept.emplace_back(std::move(kept)); }
    void Done() { m_done = true; }

private:
    std::vector<Kept> m_kept;
    bool m_done = false;
};

}  // namespace

void WriteAll(const std::vector<OutputFile>& files, const WriteRules& rules) {
    for (std::size_t i = 0; i < files.size(); ++i) {
        for (std::size_t j = i + 1; j < files.size(); ++j) {
            if (SameFile(files[i].path, files[j].path)) {
                Fail("Cannot write " + Quoted(files[j].path) +
                     ": it is named for two files of this export; give each file a name of its own.");
            }
        }
        struct stat entry {};
        if (!rules.replaceExisting && ::lstat(files[i].path.c_str(), &entry) == 0) {
            Fail("Cannot write " + Quoted(files[i].path) +
                 ": the file already exists, and replacing files is turned off.");
        }
    }
    Undo undo;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const OutputFile& file = files[i];
        const bool last = i + 1 == files.size();
        // The last file needs nothing kept: when it fails, it has changed nothing itself.
        Kept* kept = nullptr;
        if (!last) {
            // A link to a file may be followed and the file replaced, or the link itself replaced:
            // both are kept.
            struct stat entry {};
            char resolved[PATH_MAX];
            if (::lstat(file.path.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode) &&
                ::stat(file.path.c_str(), &entry) == 0 && S_ISREG(entry.st_mode) &&
                ::realpath(file.path.c_str(), resolved) != nullptr) {
                undo.Add(Kept::Entry(resolved));
            }
            kept = &undo.Add(Kept::Entry(file.path));
        }
        WriteRules own = rules;
        own.beforePublish = [&file, &rules](int fd) {
            if (file.check) {
                file.check(fd);
            }
            if (rules.beforePublish) {
                rules.beforePublish(fd);
            }
        };
        WriteFileAtomically(file.path, file.data, own);
        if (kept != nullptr) {
            kept->Written();
        }
    }
    undo.Done();
}

}  // namespace certmgr
