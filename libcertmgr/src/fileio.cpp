// SPDX-License-Identifier: Apache-2.0
#include "fileio.h"

#include "errors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <system_error>

namespace certmgr {

namespace {

std::string Reason(int error, const std::string& folder) {
    switch (error) {
        case ENOENT:
            return "the folder " + Quoted(folder) + " does not exist";
        case ENOTDIR:
            return "a part of the path is not a folder";
        case EACCES:
        case EPERM:
            return "permission denied";
        case EISDIR:
            return "it is a folder, not a file";
        case ENOSPC:
        case EDQUOT:
            return "no space left on the device";
        case EFBIG:
            return "the file would exceed the largest file size allowed";
        case EROFS:
            return "the file system is read-only";
        case ENAMETOOLONG:
            return "the file name is too long";
        default:
            return std::generic_category().message(error);
    }
}

[[noreturn]] void FailWrite(const std::string& path, int error, const std::string& folder) {
    Fail("Cannot write " + Quoted(path) + ": " + Reason(error, folder) + ".");
}

// An open descriptor, closed on every way out.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Reset(); }
    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    void Reset() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = -1;
    }
    int Close() {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd);
    }

private:
    int m_fd;
};

// A name in the folder that goes again unless the file under it has been put in place.
class NamedTemp {
public:
    NamedTemp() = default;
    NamedTemp(const NamedTemp&) = delete;
    NamedTemp& operator=(const NamedTemp&) = delete;
    ~NamedTemp() {
        if (!m_name.empty() && !m_committed) {
            ::unlink(m_name.c_str());
        }
    }
    void Take(std::string name) { m_name = std::move(name); }
    const std::string& Name() const { return m_name; }
    void Commit() { m_committed = true; }

private:
    std::string m_name;
    bool m_committed = false;
};

// Where the data goes: the file the user's path leads to, with its folder.
struct Target {
    std::string path;    // the user's path, or the regular file a symbolic link there names
    std::string folder;  // the folder of `path`, where the temporary file is made
    std::string base;    // the file name within it
    bool exists = false;
    struct stat existing {};  // of the file to be replaced, when `exists`
};

void SplitPath(const std::string& path, std::string& folder, std::string& base) {
    const auto slash = path.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    base = slash == std::string::npos ? path : path.substr(slash + 1);
}

// What stands at an existing path, for the message that refuses to replace it.
const char* KindOf(mode_t mode) {
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    if (S_ISFIFO(mode)) {
        return "a named pipe (FIFO)";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    return "something else";
}

[[noreturn]] void FailExists(const std::string& path) {
    Fail("Cannot write " + Quoted(path) + ": the file already exists, and replacing files is turned off.");
}

// The regular file a symbolic link at `path` leads to, through any chain of links.
std::string FollowLink(const std::string& path, const std::string& folder) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        const int error = errno;
        if (error == ENOENT) {
            Fail("Cannot write " + Quoted(path) + ": it is a symbolic link to a file that does not exist.");
        }
        if (error == ELOOP) {
            Fail("Cannot write " + Quoted(path) + ": it is a loop of symbolic links.");
        }
        FailWrite(path, error, folder);
    }
    std::string target(resolved);
    std::free(resolved);
    return target;
}

// Refuses what a rename would destroy that was never a file of ours to replace: a device, a pipe or a
// socket (as root, "/dev/null" would become a regular file), a symbolic link itself, and the signing
// file the certificate comes from. Should the path change after this look, the rename still never
// writes through it.
Target ResolveTarget(const std::string& path, const WriteRules& rules) {
    Target target;
    target.path = path;
    SplitPath(path, target.folder, target.base);
    if (target.base.empty() || target.base == "." || target.base == "..") {
        FailWrite(path, EISDIR, target.folder);
    }
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) == 0) {
        if (S_ISLNK(entry.st_mode)) {
            if (!rules.replaceExisting) {
                FailExists(path);  // the name is taken, whatever the link leads to
            }
            target.path = FollowLink(path, target.folder);
            SplitPath(target.path, target.folder, target.base);
            if (::lstat(target.path.c_str(), &entry) != 0) {
                FailWrite(path, errno, target.folder);
            }
            if (!S_ISREG(entry.st_mode)) {
                Fail("Cannot write " + Quoted(path) + ": it is a symbolic link to " + KindOf(entry.st_mode) +
                     ", not to a regular file.");
            }
        } else if (S_ISDIR(entry.st_mode)) {
            FailWrite(path, EISDIR, target.folder);
        } else if (!S_ISREG(entry.st_mode)) {
            Fail("Cannot write " + Quoted(path) + ": it is " + KindOf(entry.st_mode) + ", not a regular file.");
        }
        target.exists = true;
        target.existing = entry;
    }
    const FileIdentity* kept = rules.protectedFile;
    if (kept != nullptr &&
        (kept->path == path || kept->path == target.path ||
         (target.exists && kept->known && entry.st_dev == kept->device && entry.st_ino == kept->inode))) {
        Fail("Cannot write " + Quoted(path) +
             ": it is the signing certificate file in use; choose another output file.");
    }
    if (target.exists && !rules.replaceExisting) {
        FailExists(path);
    }
    return target;
}

// Owner-only before a byte is written; a replaced file's group and mode come back where we may set
// them, though never wider than read and write for owner and group: the file holds a private key.
// Group bits are granted only to the old file's group, never to ours in its place.
int SetAccess(int fd, const Target& target) {
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        return errno;
    }
    if (!target.exists) {
        return 0;
    }
    const mode_t keep = target.existing.st_mode & (S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP);
    struct stat now {};
    const bool groupKept = ::fstat(fd, &now) == 0 &&
                           (now.st_gid == target.existing.st_gid ||
                            ::fchown(fd, static_cast<uid_t>(-1), target.existing.st_gid) == 0);
    ::fchmod(fd, groupKept ? keep : keep & (S_IRUSR | S_IWUSR));
    return 0;
}

// Access, data and a flush to disk; the errno of the first step that failed, or 0.
int Fill(int fd, const Target& target, std::string_view data) {
    if (const int error = SetAccess(fd, target); error != 0) {
        return error;
    }
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t done = ::write(fd, data.data() + written, data.size() - written);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done < 0) {
            return errno;
        }
        written += static_cast<std::size_t>(done);
    }
    return ::fsync(fd) != 0 ? errno : 0;
}

// A hidden name beside the target, short enough for any file system; random, for the names that
// are not made by mkostemp.
std::string TempPattern(const Target& target) {
    return target.folder + "/." + target.base.substr(0, 64) + ".";
}

std::string RandomSuffix() {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device source;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    std::string suffix(6, 'x');
    for (char& c : suffix) {
        c = kLetters[pick(source)];
    }
    return suffix;
}

// Gives an unnamed file a name; fails with EEXIST on a taken name, like link().
int LinkUnnamed(int fd, const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return 0;
    }
    if (errno != ENOENT) {
        return errno;
    }
    // No /proc: the direct way, which needs a capability most processes lack.
    return ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// Puts an unnamed file in place. False when the file system cannot name it at all, for the named way.
bool PublishUnnamed(int fd, const Target& target, const std::string& path, const WriteRules& rules) {
    if (!rules.replaceExisting) {
        const int error = LinkUnnamed(fd, target.path);
        if (error == EEXIST) {
            FailExists(path);
        }
        return error == 0;
    }
    // Linking cannot replace: a random name first, renamed over the target at once.
    NamedTemp temp;
    for (int attempt = 0; attempt < 16 && temp.Name().empty(); ++attempt) {
        std::string name = TempPattern(target) + RandomSuffix();
        const int error = LinkUnnamed(fd, name);
        if (error == 0) {
            temp.Take(std::move(name));
        } else if (error != EEXIST) {
            return false;
        }
    }
    if (temp.Name().empty()) {
        return false;
    }
    if (::rename(temp.Name().c_str(), target.path.c_str()) != 0) {
        FailWrite(path, errno, target.folder);
    }
    temp.Commit();
    return true;
}

// Neither a no-replace rename nor a hard link: the name is reserved by an exclusive create, and the
// file is renamed over that reservation of ours. Should another process have put its own file there
// meanwhile, that file stays; a failed rename takes the reservation away again.
void PublishOverReservation(NamedTemp& temp, const Target& target, const std::string& path) {
    Fd reservation(::open(target.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          S_IRUSR | S_IWUSR));
    if (!reservation.Valid()) {
        if (errno == EEXIST) {
            FailExists(path);
        }
        FailWrite(path, errno, target.folder);
    }
    struct stat ours {};
    struct stat now {};
    const bool still = ::fstat(reservation.Get(), &ours) == 0 && ::lstat(target.path.c_str(), &now) == 0 &&
                       ours.st_dev == now.st_dev && ours.st_ino == now.st_ino;
    if (!still) {
        FailExists(path);
    }
    if (::rename(temp.Name().c_str(), target.path.c_str()) != 0) {
        const int error = errno;
        if (::lstat(target.path.c_str(), &now) == 0 && ours.st_dev == now.st_dev && ours.st_ino == now.st_ino) {
            ::unlink(target.path.c_str());
        }
        FailWrite(path, error, target.folder);
    }
    temp.Commit();
}

// Puts the finished file in place only if no file of that name exists, atomically even when another
// process writes the same name at the same moment. Each way that a file system may lack (FUSE mounts
// of cloud drives have neither RENAME_NOREPLACE nor hard links) hands over to the next, and only the
// last way's failure is told: a refused link is not the user's "permission denied".
void PlaceWithoutReplacing(NamedTemp& temp, const Target& target, const std::string& path) {
    if (::renameat2(AT_FDCWD, temp.Name().c_str(), AT_FDCWD, target.path.c_str(), RENAME_NOREPLACE) == 0) {
        temp.Commit();
        return;
    }
    if (errno == EEXIST) {
        FailExists(path);
    }
    if (::link(temp.Name().c_str(), target.path.c_str()) == 0) {
        return;  // the temporary name goes with the NamedTemp; the data stays under the target
    }
    if (errno == EEXIST) {
        FailExists(path);
    }
    PublishOverReservation(temp, target, path);
}

// The hidden temporary file beside the target, for file systems without unnamed files or links to them.
void WriteNamed(const Target& target, const std::string& path, std::string_view data, const WriteRules& rules) {
    std::string pattern = TempPattern(target) + "XXXXXX";
    Fd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd.Valid()) {
        FailWrite(path, errno, target.folder);
    }
    NamedTemp temp;
    temp.Take(std::move(pattern));
    if (const int error = Fill(fd.Get(), target, data); error != 0) {
        FailWrite(path, error, target.folder);
    }
    if (rules.beforePublish) {
        rules.beforePublish(fd.Get());
    }
    if (fd.Close() != 0) {
        FailWrite(path, errno, target.folder);
    }
    if (!rules.replaceExisting) {
        PlaceWithoutReplacing(temp, target, path);
        return;
    }
    if (::rename(temp.Name().c_str(), target.path.c_str()) != 0) {
        FailWrite(path, errno, target.folder);
    }
    temp.Commit();
}

void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);  // makes the rename itself durable; the file is already complete either way
        ::close(fd);
    }
}

}  // namespace

std::string ReadWholeFile(const std::string& path, std::string_view role, std::size_t limit) {
    const std::string what = "the " + std::string(role) + " " + Quoted(path);
    if (path.empty()) {
        Fail("No " + std::string(role) + " was given.");
    }
    // Non-blocking, so that a FIFO or a device fails below instead of hanging in open().
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) {
            Fail("The " + std::string(role) + " " + Quoted(path) + " does not exist.");
        }
        Fail("Cannot read " + what + ": " + Reason(error, path) + ".");
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        Fail("Cannot read " + what + ": " + Reason(errno, path) + ".");
    }
    if (S_ISDIR(info.st_mode)) {
        Fail("Cannot read " + what + ": it is a folder, not a file.");
    }
    if (!S_ISREG(info.st_mode)) {
        Fail("Cannot read " + what + ": it is not a regular file.");
    }
    std::string content;
    char buffer[16384];
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            Fail("Cannot read " + what + ": " + Reason(errno, path) + ".");
        }
        if (got == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(got));
        if (content.size() > limit) {
            Fail("Cannot read " + what + ": it is larger than " + std::to_string(limit / 1024) +
                 " KiB, far more than such a file holds.");
        }
    }
    return content;
}

FileIdentity IdentifyFile(const std::string& path) {
    FileIdentity identity;
    identity.path = path;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        identity.known = true;
        identity.device = info.st_dev;
        identity.inode = info.st_ino;
    }
    return identity;
}

void WriteFileAtomically(const std::string& path, std::string_view data, const WriteRules& rules) {
    if (path.empty()) {
        Fail("No output file was given.");
    }
    const Target target = ResolveTarget(path, rules);
    // First choice: an unnamed file, which nothing can leave behind: not a failure, not a kill.
    Fd unnamed(::open(target.folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (unnamed.Valid()) {
        if (const int error = Fill(unnamed.Get(), target, data); error != 0) {
            FailWrite(path, error, target.folder);
        }
        if (rules.beforePublish) {
            rules.beforePublish(unnamed.Get());
        }
        if (PublishUnnamed(unnamed.Get(), target, path, rules)) {
            SyncFolder(target.folder);
            return;
        }
    }
    // The file system has no unnamed files, or cannot name one: written again under a hidden name.
    unnamed.Reset();
    WriteNamed(target, path, data, rules);
    SyncFolder(target.folder);
}

}  // namespace certmgr
