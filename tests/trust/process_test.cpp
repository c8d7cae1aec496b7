// SPDX-License-Identifier: Apache-2.0
// The runner behind every store tool: arguments reach the program untouched, a hung tool is ended
// with everything it started, and a missing one is said as such.
#include <gtest/gtest.h>

#include <chrono>

#include "trust/process.h"

namespace {

TEST(TrustProcess, ArgumentsAreNeverShellSyntax) {
    // A file name a user may well have: spaces, quotes, a command substitution, a semicolon.
    const std::string name = "my CA's \"file\"; $(touch /tmp/ombrel-pwned) `id`.pem";
    const auto run = trust::RunProcess("printf", {"%s", name});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, name);
}

TEST(TrustProcess, AHungToolIsEndedWithItsChildren) {
    trust::ProcessOptions options;
    options.timeout = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    // The shell's child holds the output open: only ending the whole group ends the wait.
    const auto run = trust::RunProcess("sh", {"-c", "sleep 30 & sleep 30"}, options);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(run.timedOut);
    EXPECT_NE(run.status, 0);
}

TEST(TrustProcess, AMissingToolIsNotStarted) {
    const auto run = trust::RunProcess("ombrel-no-such-tool", {});
    EXPECT_FALSE(run.started);
    EXPECT_NE(run.out.find("ombrel-no-such-tool"), std::string::npos) << run.out;
    EXPECT_TRUE(trust::FindProgram("ombrel-no-such-tool").empty());
    EXPECT_FALSE(trust::FindProgram("sh").empty());
}

TEST(TrustProcess, TheEnvironmentIsInheritedWithTheGivenChanges) {
    trust::ProcessOptions options;
    options.environment = {{"HOME", "/scratch/home"}, {"OMBREL_TEST_VALUE", "a=b"}};
    const auto run = trust::RunProcess("sh", {"-c", "printf '%s|%s|%s' \"$HOME\" \"$OMBREL_TEST_VALUE\" \"$PATH\""}, options);
    EXPECT_EQ(run.out, "/scratch/home|a=b|" + std::string(std::getenv("PATH")));
}

}  // namespace
