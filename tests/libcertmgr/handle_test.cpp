// SPDX-License-Identifier: Apache-2.0
// Misuse of the C interface: handles used after CertMgr_Destroy or never made, and error texts read
// while other threads call the same instance.
#include "component.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

namespace certmgr_test {
namespace {

int32_t ApplyOn(void* handle, const std::string& setting) {
    intptr_t params[] = {TextArg(setting), 0};
    intptr_t lengths[] = {0, 0};
    return CertMgr_Do(handle, CERTMGR_APPLY_SETTING, 1, params, lengths);
}

bool SaysNoInstance(void* handle) {
    return std::string(CertMgr_GetLastError(handle)).find("No certificate manager instance") == 0;
}

// The sanitizer build turns any touch of freed memory here into a failure.
TEST(CertMgrHandles, StaleAndUnknownHandlesAreRefusedWithoutHarm) {
    void* destroyed = CertMgr_Create(nullptr, nullptr);
    ASSERT_NE(destroyed, nullptr);
    ASSERT_EQ(ApplyOn(destroyed, "CertKeyLength=2048"), CERTMGR_OK);
    ASSERT_EQ(CertMgr_Destroy(destroyed), CERTMGR_OK);

    int notAHandle = 0;
    for (void* handle : {destroyed, static_cast<void*>(&notAHandle)}) {
        EXPECT_EQ(CertMgr_Destroy(handle), CERTMGR_FAILED);
        EXPECT_EQ(ApplyOn(handle, "CertKeyLength=2048"), CERTMGR_FAILED);
        EXPECT_TRUE(SaysNoInstance(handle)) << CertMgr_GetLastError(handle);
    }

    // A new instance never answers to an old handle.
    std::vector<void*> later;
    for (int i = 0; i < 8; ++i) {
        later.push_back(CertMgr_Create(nullptr, nullptr));
        EXPECT_NE(later.back(), destroyed);
    }
    EXPECT_EQ(ApplyOn(destroyed, "CertKeyLength=2048"), CERTMGR_FAILED);
    for (void* handle : later) {
        EXPECT_EQ(CertMgr_Destroy(handle), CERTMGR_OK);
    }
}

// Each thread reads the text of its own last failure, whatever another thread's call on the same
// instance wrote meanwhile.
TEST(CertMgrHandles, EachThreadReadsItsOwnErrorText) {
    Component component;
    std::promise<void> firstFailed;
    std::promise<void> secondFailed;
    std::string firstText;
    std::thread first([&] {
        EXPECT_NE(ApplyOn(component.Handle(), "FirstUnknown=1"), CERTMGR_OK);
        firstFailed.set_value();
        secondFailed.get_future().wait();
        firstText = CertMgr_GetLastError(component.Handle());
    });
    firstFailed.get_future().wait();
    EXPECT_NE(ApplyOn(component.Handle(), "SecondUnknown=2"), CERTMGR_OK);
    const std::string secondText = CertMgr_GetLastError(component.Handle());
    secondFailed.set_value();
    first.join();
    EXPECT_NE(firstText.find("FirstUnknown"), std::string::npos) << firstText;
    EXPECT_NE(secondText.find("SecondUnknown"), std::string::npos) << secondText;
    EXPECT_EQ(firstText.find("SecondUnknown"), std::string::npos) << firstText;
}

// Threads that fail on one instance at once, each reading its text at once: a text is the thread's
// own or the busy refusal, never another thread's.
TEST(CertMgrHandles, ConcurrentFailuresNeverShowAnotherThreadsText) {
    Component component;
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    std::vector<std::thread> threads;
    std::vector<int> foreign(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&component, &foreign, t] {
            const std::string name = "Thread" + std::to_string(t) + "Setting";
            for (int round = 0; round < kRounds; ++round) {
                const int32_t result = ApplyOn(component.Handle(), name + "=1");
                const std::string text = CertMgr_GetLastError(component.Handle());
                const bool own = result == CERTMGR_BUSY ? text.find("busy") != std::string::npos
                                                        : text.find(name) != std::string::npos;
                foreign[static_cast<std::size_t>(t)] += own ? 0 : 1;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(foreign, std::vector<int>(kThreads, 0));
}

}  // namespace
}  // namespace certmgr_test
