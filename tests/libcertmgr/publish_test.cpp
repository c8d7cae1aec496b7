// SPDX-License-Identifier: Apache-2.0
// How the export puts its file in place on file systems that lack unnamed files, no-replace renames
// or hard links (a FUSE mount of a cloud drive lacks all three), and what a stop or a kill at the last
// moment before that leaves behind: nothing.
#include "component.h"
#include "fsfilter.h"
#include "pfx.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

namespace certmgr_test {
namespace {

constexpr char kOld[] = "the earlier file, to be kept";
constexpr char kPassword[] = "pw";

const FileSystemLacks kFileSystems[] = {
    {"Everything"},
    {"NoUnnamedFiles", 0, 0, EOPNOTSUPP},
    {"NoUnnamedFilesNorNoReplaceRename", EINVAL, 0, EOPNOTSUPP},
    {"NoUnnamedFilesNorNoReplaceRenameNorLinks", EIO, EPERM, EOPNOTSUPP},
    {"UnnamedFilesWithoutLinks", 0, EPERM, 0},
    {"UnnamedFilesWithoutLinksNorNoReplaceRename", EINVAL, EPERM, 0},
};

// What the event sink does at the export's last event, once armed.
struct Plan {
    bool armed = false;
    bool kill = false;
};

int32_t PlannedSink(void* context, int32_t event, int32_t, intptr_t*, intptr_t*) {
    const auto& plan = *static_cast<const Plan*>(context);
    if (event != CERTMGR_EVENT_PROGRESS || !plan.armed) {
        return 0;
    }
    if (plan.kill) {
        ::raise(SIGKILL);
    }
    return 1;
}

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class PublishTest : public testing::TestWithParam<FileSystemLacks> {
protected:
    void SetUp() override {
        ASSERT_EQ(m_component.Apply("CertKeyLength=512"), 0);
        ASSERT_EQ(m_component.CreateSelfSigned("CN=publish.example", 1), 0) << m_component.Error();
        m_plan.armed = true;  // from here on only the export raises events
    }

    // Exports in a child behind the file system's filter.
    ChildOutcome ExportInChild(const std::string& path, bool replace) {
        const ChildOutcome outcome = RunInChild(GetParam(), [&](std::string& report) {
            if (m_component.Apply(std::string(CERTMGR_SETTING_REPLACE_EXISTING) + (replace ? "=1" : "=0")) != 0) {
                report = m_component.Error();
                return 98;
            }
            const int32_t result = m_component.Export(path, kPassword);
            report = m_component.Error();
            return result;
        });
        EXPECT_NE(outcome.exitCode, kNoFilter) << "the kernel refused the seccomp filter";
        return outcome;
    }

    TempDir m_dir;
    Plan m_plan;
    Component m_component{PlannedSink, &m_plan};
};

TEST_P(PublishTest, WritesANewFileReplacesOnlyWhenAskedAndLeavesNoTemporaryFile) {
    m_plan.armed = false;
    const std::string path = m_dir.File("out.pfx");

    ChildOutcome made = ExportInChild(path, false);
    EXPECT_EQ(made.exitCode, 0) << made.text;
    EXPECT_TRUE(OpenPfx(path, kPassword).has_value());
    EXPECT_EQ(ModeOf(path), 0600U);
    EXPECT_EQ(m_dir.Names(), std::vector<std::string>{"out.pfx"});

    WriteFileBytes(path, kOld);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const ChildOutcome refused = ExportInChild(path, false);
    EXPECT_EQ(refused.exitCode, CERTMGR_FAILED);
    EXPECT_NE(refused.text.find("already exists"), std::string::npos) << refused.text;
    EXPECT_EQ(ReadFileBytes(path), kOld);
    EXPECT_EQ(m_dir.Names(), std::vector<std::string>{"out.pfx"});

    const ChildOutcome replaced = ExportInChild(path, true);
    EXPECT_EQ(replaced.exitCode, 0) << replaced.text;
    EXPECT_TRUE(OpenPfx(path, kPassword).has_value());
    EXPECT_EQ(ModeOf(path), 0640U);
    EXPECT_EQ(m_dir.Names(), std::vector<std::string>{"out.pfx"});
}

// A stop that arrives before the file is in place fails the export as stopped and leaves nothing new.
TEST_P(PublishTest, AStopBeforePublishingLeavesNothing) {
    const std::string fresh = m_dir.File("new.pfx");
    const std::string existing = m_dir.File("old.pfx");
    WriteFileBytes(existing, kOld);
    for (const auto& [path, replace] : {std::pair{fresh, false}, std::pair{existing, true}}) {
        const ChildOutcome outcome = ExportInChild(path, replace);
        EXPECT_EQ(outcome.exitCode, CERTMGR_CANCELLED) << path << ": " << outcome.text;
        EXPECT_NE(outcome.text.find("cancelled"), std::string::npos) << outcome.text;
    }
    EXPECT_EQ(m_dir.Names(), std::vector<std::string>{"old.pfx"});
    EXPECT_EQ(ReadFileBytes(existing), kOld);
}

// Where every way fails, the message names the last way's cause, not a refused link's "permission
// denied", and the hidden temporary file goes.
TEST_F(PublishTest, TheLastWaysFailureIsTold) {
    m_plan.armed = false;
    const FileSystemLacks full{"NoRoomForTheReservation", EIO, EPERM, EOPNOTSUPP, ENOSPC};
    const std::string path = m_dir.File("out.pfx");
    const ChildOutcome outcome = RunInChild(full, [&](std::string& report) {
        m_component.Apply(std::string(CERTMGR_SETTING_REPLACE_EXISTING) + "=0");
        const int32_t result = m_component.Export(path, kPassword);
        report = m_component.Error();
        return result;
    });
    EXPECT_EQ(outcome.exitCode, CERTMGR_FAILED) << outcome.text;
    EXPECT_NE(outcome.text.find("no space left on the device"), std::string::npos) << outcome.text;
    EXPECT_EQ(outcome.text.find("permission"), std::string::npos) << outcome.text;
    EXPECT_TRUE(m_dir.Names().empty());
}

INSTANTIATE_TEST_SUITE_P(CertMgr, PublishTest, testing::ValuesIn(kFileSystems),
                         [](const testing::TestParamInfo<FileSystemLacks>& info) { return info.param.name; });

// A process killed while its complete file waits to be put in place leaves nothing behind: the file
// has no name until then. (Only where the file system has unnamed files and links to them; elsewhere
// the hidden temporary file stays, as it must have a name to be renamed.)
TEST_F(PublishTest, AKillBeforePublishingLeavesNothing) {
    const std::string existing = m_dir.File("old.pfx");
    WriteFileBytes(existing, kOld);
    m_plan.kill = true;
    struct Row {
        std::string path;
        bool replace;
    };
    for (const Row& row : {Row{m_dir.File("new.pfx"), false}, Row{existing, true}}) {
        const ChildOutcome outcome = RunInChild(FileSystemLacks{"Everything"}, [&](std::string&) {
            m_component.Apply(std::string(CERTMGR_SETTING_REPLACE_EXISTING) + (row.replace ? "=1" : "=0"));
            return m_component.Export(row.path, kPassword);
        });
        EXPECT_EQ(outcome.signal, SIGKILL) << row.path << " ended with " << outcome.exitCode;
    }
    EXPECT_EQ(m_dir.Names(), std::vector<std::string>{"old.pfx"});
    EXPECT_EQ(ReadFileBytes(existing), kOld);
}

}  // namespace
}  // namespace certmgr_test
