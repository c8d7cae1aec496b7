// SPDX-License-Identifier: Apache-2.0
// What an export may replace: only a regular file, also when a symbolic link names it (the file, never
// the link), never the signing file, and nothing at all with ReplaceExisting=0, even when two processes
// race for one name.
#include "component.h"
#include "fsfilter.h"
#include "pfx.h"
#include "signers.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstddef>
#include <functional>
#include <ostream>
#include <set>

namespace certmgr_test {
namespace {

// Written into a file before export, so Holds can later show byte for byte that the file was left
// alone.
constexpr char kOld[] = "the earlier file, to be kept";
constexpr char kPassword[] = "pw";

// What a row leaves in its folder, besides the files it made itself.
struct Scene {
    // An empty path means the row could not set up its scene, and the test skips it.
    std::string path;                           // exported to
    std::function<void(const TempDir&)> check;  // the state the row expects afterwards
};

struct TargetCase {
    const char* name;
    // "0" or "1", appended to the setting name.
    const char* replace;  // the ReplaceExisting value
    std::function<Scene(Component&, const TempDir&)> prepare;
    const char* failure;  // part of the error text; "" when the export succeeds
};

void PrintTo(const TargetCase& row, std::ostream* out) {
    *out << row.name;
}

// lstat does not follow links, so a symbolic link is never counted as regular, even when it names
// a regular file.
bool IsRegular(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// True only when the path itself is a regular file and parses as a PFX under kPassword.
bool Opens(const std::string& path) {
    return IsRegular(path) && OpenPfx(path, kPassword).has_value();
}

std::function<void(const TempDir&)> Holds(std::string name, std::string content) {
    // Captures by value, because the check runs after the row's lambda has returned.
    return [name, content](const TempDir& dir) { EXPECT_EQ(ReadFileBytes(dir.File(name)), content) << name; };
}

// The signing file, copied into the row's folder and loaded from there.
std::string LoadSigner(Component& component, const TempDir& dir) {
    // The signer is copied into the row's folder, so rows can link to it or aim at it there while
    // the shared signer file stays out of reach. Holds later compares the copy with the original.
    const std::string path = dir.File("ca.pfx");
    WriteFileBytes(path, ReadFileBytes(SignerFile(SignerKind::Aes256)));
    EXPECT_EQ(component.Load(path, kSignerPassword), 0) << component.Error();
    return path;
}

const std::vector<TargetCase>& Cases() {
    // Built once. Each prepare receives the component that will export and the row's own folder.
    static const std::vector<TargetCase> cases = {
        {"NewFileWithoutReplace", "0",
         [](Component&, const TempDir& dir) {
             return Scene{dir.File("out.pfx"),
                          [](const TempDir& d) { EXPECT_TRUE(Opens(d.File("out.pfx"))); }};
         },
         ""},
        {"RegularFileReplaced", "1",
         [](Component&, const TempDir& dir) {
             // The same path as the row before it, but now an old file is present and replacing is
             // allowed.
             WriteFileBytes(dir.File("out.pfx"), kOld);
             return Scene{dir.File("out.pfx"),
                          [](const TempDir& d) { EXPECT_TRUE(Opens(d.File("out.pfx"))); }};
         },
         ""},
        {"RegularFileWithoutReplace", "0",
         [](Component&, const TempDir& dir) {
             WriteFileBytes(dir.File("out.pfx"), kOld);
             return Scene{dir.File("out.pfx"), Holds("out.pfx", kOld)};
         },
         "already exists"},
        {"Fifo", "1",
         [](Component&, const TempDir& dir) {
             // Opening a FIFO for writing blocks while no reader exists. A component that opened
             // it before checking its type would hang the test.
             EXPECT_EQ(::mkfifo(dir.File("out.pfx").c_str(), 0600), 0);
             return Scene{dir.File("out.pfx"), [](const TempDir& d) {
                              struct stat info {};
                              EXPECT_EQ(::lstat(d.File("out.pfx").c_str(), &info), 0);
                              EXPECT_TRUE(S_ISFIFO(info.st_mode));
                          }};
         },
         "named pipe (FIFO), not a regular file"},
        {"Socket", "1",
         [](Component&, const TempDir& dir) {
             // Binding the socket creates a socket node at the path. The node stays on disk after
             // the descriptor is closed.
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // The zero-initialised address leaves room for the terminating NUL.
             dir.File("out.pfx").copy(address.sun_path, sizeof address.sun_path - 1);
             EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
             return Scene{dir.File("out.pfx"),
                          [](const TempDir& d) { EXPECT_FALSE(IsRegular(d.File("out.pfx"))); }};
         },
         "a socket, not a regular file"},
        // A device node of our own rather than /dev/null: a regression must not break the machine.
        {"Device", "1",
         [](Component&, const TempDir& dir) {
             // Making a character device needs privilege. Without it, the row returns an empty
             // Scene and is skipped.
             if (::mknod(dir.File("out.pfx").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
                 return Scene{"", nullptr};  // no right to make devices here
             }
             return Scene{dir.File("out.pfx"), [](const TempDir& d) {
                              struct stat info {};
                              EXPECT_EQ(::lstat(d.File("out.pfx").c_str(), &info), 0);
                              EXPECT_TRUE(S_ISCHR(info.st_mode));
                          }};
         },
         "a device, not a regular file"},
        {"Folder", "1",
         [](Component&, const TempDir& dir) {
             EXPECT_EQ(::mkdir(dir.File("out.pfx").c_str(), 0700), 0);
             return Scene{dir.File("out.pfx"), [](const TempDir& d) {
                              EXPECT_TRUE(std::filesystem::is_directory(d.File("out.pfx")));
                          }};
         },
         "is a folder"},
        {"SigningFileItself", "1",
         [](Component& c, const TempDir& dir) {
             // The export target is the loaded signing file itself.
             const std::string signer = LoadSigner(c, dir);
             return Scene{signer, Holds("ca.pfx", ReadFileBytes(SignerFile(SignerKind::Aes256)))};
         },
         "signing certificate file"},
        {"SigningFileUnderAnotherName", "1",
         [](Component& c, const TempDir& dir) {
             const std::string signer = LoadSigner(c, dir);
             // A hard link is a second name for the same file. Refusing it means the component
             // compares file identity, not path text.
             EXPECT_EQ(::link(signer.c_str(), dir.File("other.pfx").c_str()), 0);
             return Scene{dir.File("other.pfx"),
                          Holds("ca.pfx", ReadFileBytes(SignerFile(SignerKind::Aes256)))};
         },
         "signing certificate file"},
        // The link stays, and the file it names is replaced, in that file's own folder.
        {"SymbolicLinkFollowedToItsFile", "1",
         [](Component&, const TempDir& dir) {
             // out.pfx points to link.pfx, which points to keys/target.pfx. The check expects the
             // outer link unchanged, the target replaced, and exactly one entry in keys, so
             // nothing else stays there.
             std::filesystem::create_directory(dir.File("keys"));
             WriteFileBytes(dir.File("keys/target.pfx"), kOld);
             EXPECT_EQ(::symlink("keys/target.pfx", dir.File("link.pfx").c_str()), 0);
             EXPECT_EQ(::symlink("link.pfx", dir.File("out.pfx").c_str()), 0);
             return Scene{dir.File("out.pfx"), [](const TempDir& d) {
                              EXPECT_EQ(std::filesystem::read_symlink(d.File("out.pfx")), "link.pfx");
                              EXPECT_TRUE(Opens(d.File("keys/target.pfx")));
                              EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.File("keys")),
                                                      std::filesystem::directory_iterator()),
                                        1);
                          }};
         },
         ""},
        {"SymbolicLinkToTheSigningFile", "1",
         [](Component& c, const TempDir& dir) {
             LoadSigner(c, dir);
             // A relative link to the signing file must be refused just as the direct path is.
             EXPECT_EQ(::symlink("ca.pfx", dir.File("out.pfx").c_str()), 0);
             return Scene{dir.File("out.pfx"), Holds("ca.pfx", ReadFileBytes(SignerFile(SignerKind::Aes256)))};
         },
         "signing certificate file"},
        // As root, "/dev/stdout" must stay the system's link, not become a file.
        {"SymbolicLinkToAFifo", "1",
         [](Component&, const TempDir& dir) {
             EXPECT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
             EXPECT_EQ(::symlink("fifo", dir.File("out.pfx").c_str()), 0);
             return Scene{dir.File("out.pfx"), [](const TempDir& d) {
                              EXPECT_TRUE(std::filesystem::is_symlink(d.File("out.pfx")));
                              EXPECT_TRUE(std::filesystem::is_fifo(d.File("fifo")));
                          }};
         },
         "a symbolic link to a named pipe (FIFO), not to a regular file"},
        {"SymbolicLinkToAFolder", "1",
         [](Component&, const TempDir& dir) {
             std::filesystem::create_directory(dir.File("folder"));
             EXPECT_EQ(::symlink("folder", dir.File("out.pfx").c_str()), 0);
             return Scene{dir.File("out.pfx"), [](const TempDir& d) {
                              // Nothing may be written into the folder the link names.
                              EXPECT_TRUE(std::filesystem::is_empty(d.File("folder")));
                          }};
         },
         "a symbolic link to a folder"},
        {"DanglingSymbolicLink", "1",
         [](Component&, const TempDir& dir) {
             EXPECT_EQ(::symlink("missing.pfx", dir.File("out.pfx").c_str()), 0);
             return Scene{dir.File("out.pfx"), [](const TempDir& d) {
                              EXPECT_TRUE(std::filesystem::is_symlink(d.File("out.pfx")));
                              EXPECT_FALSE(std::filesystem::exists(d.File("missing.pfx")));
                          }};
         },
         "a symbolic link to a file that does not exist"},
        {"SymbolicLinkLoop", "1",
         [](Component&, const TempDir& dir) {
             // The link names itself, so resolving it never ends.
             EXPECT_EQ(::symlink("out.pfx", dir.File("out.pfx").c_str()), 0);
             return Scene{dir.File("out.pfx"),
                          [](const TempDir& d) { EXPECT_TRUE(std::filesystem::is_symlink(d.File("out.pfx"))); }};
         },
         "a loop of symbolic links"},
        {"SymbolicLinkWithoutReplace", "0",
         [](Component&, const TempDir& dir) {
             // Without replacing, even a link to nothing counts as an existing name.
             EXPECT_EQ(::symlink("target.pfx", dir.File("out.pfx").c_str()), 0);
             return Scene{dir.File("out.pfx"), [](const TempDir& d) {
                              EXPECT_TRUE(std::filesystem::is_symlink(d.File("out.pfx")));
                              EXPECT_FALSE(std::filesystem::exists(d.File("target.pfx")));
                          }};
         },
         "already exists"},
        // The temporary file's name beside it must still fit the file system's limit.
        {"LongestFileName", "0",
         [](Component&, const TempDir& dir) {
             // 251 characters plus ".pfx" make 255, the usual limit for one name on Linux file
             // systems.
             const std::string name = std::string(255 - 4, 'n') + ".pfx";
             return Scene{dir.File(name), [name](const TempDir& d) { EXPECT_TRUE(Opens(d.File(name))); }};
         },
         ""},
    };
    return cases;
}

class OutputTargetTest : public testing::TestWithParam<TargetCase> {};

TEST_P(OutputTargetTest, ReplacesOnlyWhatItMay) {
    const TargetCase& row = GetParam();
    TempDir dir;
    Component component;
    // A small RSA key, since many rows each create a certificate.
    ASSERT_EQ(component.Apply("CertKeyLength=512"), 0);
    ASSERT_EQ(component.Apply(std::string(CERTMGR_SETTING_REPLACE_EXISTING) + "=" + row.replace), 0)
        << component.Error();
    ASSERT_EQ(component.CreateSelfSigned("CN=target.example", 1), 0) << component.Error();
    // The scene is prepared after the certificate exists, because the signing rows load a signer
    // into this same component.
    const Scene scene = row.prepare(component, dir);
    if (scene.path.empty()) {
        GTEST_SKIP() << "this row needs the right to make device nodes";
    }
    // Listed after prepare, so files the row made itself are not taken for leftovers.
    const std::set<std::string> before = [&] {
        const auto names = dir.Names();
        return std::set<std::string>(names.begin(), names.end());
    }();

    const int32_t result = component.Export(scene.path, kPassword);

    // An empty failure text means the export must succeed. Otherwise the message must contain both
    // the target path and the row's reason.
    if (*row.failure == '\0') {
        EXPECT_EQ(result, 0) << component.Error();
    } else {
        EXPECT_NE(result, 0);
        EXPECT_NE(component.Error().find(scene.path), std::string::npos) << component.Error();
        EXPECT_NE(component.Error().find(row.failure), std::string::npos) << component.Error();
    }
    scene.check(dir);
    // No temporary file stays behind, whatever the outcome.
    for (const std::string& name : dir.Names()) {
        // The only new name allowed is the target itself, as when the export created a file that
        // did not exist before.
        EXPECT_TRUE(before.contains(name) || dir.File(name) == scene.path) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(CertMgr, OutputTargetTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<TargetCase>& info) { return info.param.name; });

// A group the old file can be given and the new one can keep: any, as root; else one of ours.
gid_t OtherGroup() {
    // As root, any group can be given, so a fixed id is returned.
    if (::geteuid() == 0) {
        return 65534;
    }
    // getgroups(0, nullptr) returns the count, and std::max turns an error of -1 into an empty
    // vector.
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
    for (int i = 0; i < count; ++i) {
        // The first group that differs from the effective one, so the test can see whether the
        // group was kept.
        if (groups[static_cast<std::size_t>(i)] != ::getegid()) {
            return groups[static_cast<std::size_t>(i)];
        }
    }
    // With no other group, the effective group is returned, and the group check then cannot show a
    // change.
    return ::getegid();
}

// A replaced file keeps its group and mode, as far as owner's and group's read and write go.
TEST(CertMgrOutput, AReplacedFileKeepsItsGroupAndNoWiderMode) {
    struct Row {
        mode_t old;
        mode_t kept;
    };
    const gid_t group = OtherGroup();
    // Group read and write bits are kept, while others' bits are dropped. For example, 0666
    // becomes 0660 and 0604 becomes 0600. A read-only 0400 file is still replaced and stays 0400.
    for (const Row row : {Row{0640, 0640}, Row{0666, 0660}, Row{0604, 0600}, Row{0400, 0400}, Row{0600, 0600}}) {
        TempDir dir;
        const std::string path = dir.File("out.pfx");
        WriteFileBytes(path, kOld);
        // A uid of -1 leaves the owner as it is and changes only the group.
        ASSERT_EQ(::chown(path.c_str(), static_cast<uid_t>(-1), group), 0);
        ASSERT_EQ(::chmod(path.c_str(), row.old), 0);
        Component component;
        ASSERT_EQ(component.Apply("CertKeyLength=512"), 0);
        ASSERT_EQ(component.CreateSelfSigned("CN=mode.example", 1), 0) << component.Error();
        ASSERT_EQ(component.Export(path, kPassword), 0) << component.Error();
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // The mask drops the file-type bits of st_mode.
        EXPECT_EQ(info.st_mode & 07777, row.kept) << std::oct << row.old;
        EXPECT_EQ(info.st_gid, group) << std::oct << row.old;
        EXPECT_TRUE(OpenPfx(path, kPassword).has_value());
    }
}

// Child exit codes.
enum : int { kWon = 0, kFoundItTaken = 1, kOtherFailure = 2 };

// After fork, the parent returns the child's pid at once. The child works on its own copy of the
// component and installs the file system filter. It then blocks until it reads one byte from go,
// exports, and reports through its exit code alone.
pid_t StartWriter(Component& component, const std::string& path, const std::string& password, int go,
                  const FileSystemLacks& lacks) {
    const pid_t child = ::fork();
    if (child != 0) {
        return child;
    }
    // _exit skips the destructors and exit handlers the child inherited from the test process.
    if (!InstallFilter(lacks)) {
        ::_exit(kNoFilter);
    }
    char start = 0;
    // Each child takes one byte, so a single write of two bytes releases both at nearly the same
    // moment.
    if (::read(go, &start, 1) != 1) {
        ::_exit(kOtherFailure);
    }
    if (component.Export(path, password) == 0) {
        ::_exit(kWon);
    }
    ::_exit(component.Error().find("already exists") != std::string::npos ? kFoundItTaken : kOtherFailure);
}

int ExitCode(pid_t child) {
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal gives -1, which matches none of the exit codes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class NoReplaceRaceTest : public testing::TestWithParam<FileSystemLacks> {};

// Two components with different passwords, so the password that opens the file shows which process
// wrote it.
TEST_P(NoReplaceRaceTest, ExactlyOneOfTwoProcessesWritesTheFile) {
    const FileSystemLacks& lacks = GetParam();
    TempDir dir;
    Component first;
    Component second;
    for (Component* c : {&first, &second}) {
        ASSERT_EQ(c->Apply("CertKeyLength=512"), 0);
        ASSERT_EQ(c->Apply(std::string(CERTMGR_SETTING_REPLACE_EXISTING) + "=0"), 0);
        ASSERT_EQ(c->CreateSelfSigned("CN=race.example", 1), 0) << c->Error();
    }
    std::set<std::string> made;
    // Eight rounds, each with a fresh name, give the race several chances to show a double write.
    for (int round = 0; round < 8; ++round) {
        const std::string name = "race-" + std::to_string(round) + ".pfx";
        const std::string path = dir.File(name);
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        const pid_t a = StartWriter(first, path, "first-pw", go[0], lacks);
        const pid_t b = StartWriter(second, path, "second-pw", go[0], lacks);
        ::close(go[0]);
        ASSERT_EQ(::write(go[1], "gg", 2), 2);  // both start at once
        ::close(go[1]);
        const int codeA = ExitCode(a);
        const int codeB = ExitCode(b);
        ASSERT_NE(codeA, kNoFilter) << "the kernel refused the seccomp filter";
        ASSERT_NE(codeB, kNoFilter) << "the kernel refused the seccomp filter";
        // One child must win and the other must see the name taken. Two winners, or any other
        // failure, breaks the rule.
        ASSERT_EQ(std::multiset<int>({codeA, codeB}), std::multiset<int>({kWon, kFoundItTaken}))
            << "round " << round;
        // Once the multiset check has passed, codeB is the opposite of codeA.
        const std::string winner = codeA == kWon ? "first-pw" : "second-pw";
        const std::string loser = codeA == kWon ? "second-pw" : "first-pw";
        EXPECT_TRUE(OpenPfx(path, winner).has_value()) << "round " << round;
        // The loser's password must not open the file, which shows its write never replaced the
        // winner's.
        EXPECT_FALSE(OpenPfx(path, loser).has_value()) << "round " << round;
        made.insert(name);
    }
    const auto names = dir.Names();
    // Only the round files remain, so no temporary or reserved file is left from either child.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), made);
}

// Each way of putting a file in place without replacing one: linking the unnamed file, the no-replace
// rename, the hard link, and the reservation by an exclusive create.
INSTANTIATE_TEST_SUITE_P(CertMgr, NoReplaceRaceTest,
                         testing::Values(FileSystemLacks{"UnnamedFileLinked"},
                                         FileSystemLacks{"RenameNoReplace", 0, 0, EOPNOTSUPP},
                                         FileSystemLacks{"HardLink", EINVAL, 0, EOPNOTSUPP},
                                         FileSystemLacks{"Reservation", EIO, EPERM, EOPNOTSUPP}),
                         [](const testing::TestParamInfo<FileSystemLacks>& info) { return info.param.name; });

}  // namespace
}  // namespace certmgr_test
