// SPDX-License-Identifier: Apache-2.0
// A .pfx that lands damaged on the disk is never put in place: the export reads the written file back
// with its password before publishing it. The damage is made by standing in for write(2), which the
// library's calls reach before the C library's own.
#include "component.h"
#include "pfx.h"
#include "tempdir.h"

#include <certmgr.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <ostream>
#include <string>

namespace {

enum class Damage { None, FlippedByte, LostTail };

std::atomic<Damage> g_damage{Damage::None};
std::atomic<int> g_damaged{0};

bool IsRegularFile(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

// Damages large writes to regular files while a test asks for it; every other write goes through.
extern "C" ssize_t write(int fd, const void* buffer, size_t size) {
    const Damage damage = g_damage.load();
    if (damage == Damage::None || size < 256 || !IsRegularFile(fd)) {
        return ::syscall(SYS_write, fd, buffer, size);
    }
    ++g_damaged;
    std::string landed(static_cast<const char*>(buffer), size);
    if (damage == Damage::FlippedByte) {
        landed[size / 2] = static_cast<char>(landed[size / 2] ^ 0x10);
    } else {
        landed.resize(size / 2);
    }
    const long done = ::syscall(SYS_write, fd, landed.data(), landed.size());
    // The device claims to have taken it all.
    return done < 0 ? done : static_cast<ssize_t>(size);
}

namespace certmgr_test {
namespace {

struct DamageCase {
    const char* name;
    Damage damage;
};

void PrintTo(const DamageCase& row, std::ostream* out) {
    *out << row.name;
}

class DamagedWriteTest : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedWriteTest, FileThatDoesNotReadBackIsNotPutInPlace) {
    TempDir dir;
    const std::string path = dir.File("out.pfx");
    WriteFileBytes(path, "the earlier file, to be kept");
    Component component;
    ASSERT_EQ(component.Apply("CertKeyLength=512"), 0);
    ASSERT_EQ(component.Apply(std::string(CERTMGR_SETTING_CERT_OUT) + "=" + dir.File("cert.pem")), 0);
    ASSERT_EQ(component.CreateSelfSigned("CN=damaged.example", 1), 0) << component.Error();

    g_damaged = 0;
    g_damage = GetParam().damage;
    const int32_t result = component.Export(path, "pw");
    g_damage = Damage::None;

    ASSERT_GT(g_damaged.load(), 0) << "the write was not damaged";
    EXPECT_NE(result, 0);
    EXPECT_NE(component.Error().find("Cannot write \"" + path + "\""), std::string::npos)
        << component.Error();
    EXPECT_NE(component.Error().find("does not read back"), std::string::npos) << component.Error();
    EXPECT_EQ(ReadFileBytes(path), "the earlier file, to be kept");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.pfx"});  // neither the certificate nor a temporary

    // The same export, undamaged, goes through.
    ASSERT_EQ(component.Export(path, "pw"), 0) << component.Error();
    EXPECT_TRUE(OpenPfx(path, "pw"));
}

INSTANTIATE_TEST_SUITE_P(CertMgr, DamagedWriteTest,
                         testing::Values(DamageCase{"FlippedByte", Damage::FlippedByte},
                                         DamageCase{"LostTail", Damage::LostTail}),
                         [](const testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

}  // namespace
}  // namespace certmgr_test
