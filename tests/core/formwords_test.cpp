// SPDX-License-Identifier: Apache-2.0
// The window's own refusals, the alternative names as typed, and messages in the front end's words.
#include "core/formwords.h"
#include "fakeform.h"

#include <gtest/gtest.h>

namespace {

// Each row gives the two typed texts and the control the refusal must name. Both fields take a
// whole number from 1 to 4294967295. An empty serial is taken, but an empty validity is not. A
// leading blank, a minus sign or a value past the top is refused even when the digits alone would
// fit.
TEST(FormWords, NumberFieldsRefuseWhatNoRunCanUse) {
    struct Row {
        const char* days;
        const char* serial;
        int control;  // 0: taken
    };
    // The rows bracket the range from both sides: 4294967295 (2^32 - 1) is taken, while 4294967296
    // (2^32) and 18446744073709551617 (2^64 + 1) are refused, so neither a 32-bit nor a 64-bit
    // wrap can turn a refused value into an accepted one.
    const Row rows[] = {
        {"365", "", 0},
        {"1", "1", 0},
        {"4294967295", "4294967295", 0},
        {"", "", IDC_VALID_DAYS},
        {"0", "1", IDC_VALID_DAYS},
        {"4294967296", "1", IDC_VALID_DAYS},
        {"-1", "1", IDC_VALID_DAYS},
        {"365", "0", IDC_SERIAL_NUMBER},
        {"365", "4294967296", IDC_SERIAL_NUMBER},
        {"365", "18446744073709551617", IDC_SERIAL_NUMBER},
        {"365", " 7", IDC_SERIAL_NUMBER},
        // Both wrong: the first field in the form is named.
        {"0", "0", IDC_VALID_DAYS},
    };
    for (const Row& row : rows) {
        const auto refusal = CheckNumberFields(row.days, row.serial);
        SCOPED_TRACE(std::string(row.days) + " / " + row.serial);
        // A missing refusal becomes 0, so one comparison covers taken and refused rows alike.
        // ASSERT rather than EXPECT stops the row before the lines below dereference refusal.
        ASSERT_EQ(refusal ? refusal->control : 0, row.control);
        // For the validity only the quoted label must appear in the message, while the serial's
        // message is pinned word for word.
        if (row.control == IDC_VALID_DAYS) {
            EXPECT_NE(refusal->message.find("\"Valid For\""), std::string::npos);
        } else if (row.control == IDC_SERIAL_NUMBER) {
            EXPECT_EQ(
                refusal->message,
                "Type in \"Serial Number\" a whole number from 1 to 4294967295, or leave it empty for a "
                "random one.");
        }
    }
}

// Commas, spaces and tabs separate names in any mix and number, and empty pieces are dropped, so "
// , ,\t" gives nothing. Colons and stars are not separators, so "::1" and "*.c.example" come
// through whole, and the typed order is kept.
TEST(FormWords, OtherNamesAreSplitAtCommasAndBlanks) {
    EXPECT_EQ(SplitOtherNames(""), std::vector<std::string>{});
    EXPECT_EQ(SplitOtherNames(" , ,\t"), std::vector<std::string>{});
    EXPECT_EQ(SplitOtherNames("a.example,b.example  10.0.0.1 ,, ::1\t*.c.example"),
              (std::vector<std::string>{"a.example", "b.example", "10.0.0.1", "::1", "*.c.example"}));
}

// The loopback addresses are added for "localhost" in any letter case, with the name kept as
// typed. A name that only starts with "localhost", or any other name, gives no default list.
TEST(FormWords, LocalhostAlsoGetsItsAddresses) {
    EXPECT_EQ(AltNamesForCommonName("localhost"),
              (std::vector<std::string>{"localhost", "127.0.0.1", "::1"}));
    EXPECT_EQ(AltNamesForCommonName("LocalHost"),
              (std::vector<std::string>{"LocalHost", "127.0.0.1", "::1"}));
    EXPECT_EQ(AltNamesForCommonName("www.example.com"), std::vector<std::string>{});
    EXPECT_EQ(AltNamesForCommonName("localhost.example"), std::vector<std::string>{});
}

// The common name's default list is used only while the other-names field is empty. Any typed text
// replaces it whole, so "localhost" with "dev.test" loses both loopback addresses.
TEST(FormWords, FormReadsOtherNamesOrTheCommonNamesDefault) {
    struct Row {
        std::string commonName;
        std::string otherNames;
        std::vector<std::string> altNames;
    };
    const Row rows[] = {
        {"localhost", "", {"localhost", "127.0.0.1", "::1"}},
        {"localhost", "dev.test", {"dev.test"}},
        {"www.example.com", "", {}},
        {"www.example.com", "www.example.com, example.com", {"www.example.com", "example.com"}},
    };
    for (const Row& row : rows) {
        // A fresh form for each row keeps one row's texts from reaching the next.
        FakeForm form;
        form.texts = {{IDC_COMMON_NAME, row.commonName}, {IDC_OTHER_NAMES, row.otherNames}};
        EXPECT_EQ(ReadCertRequest(form).altNames, row.altNames) << row.commonName << " / " << row.otherNames;
    }
}

// Every occurrence of a setting name is replaced, as the doubled CertSubjectAltNames shows, and
// FormWords() supplies the window's labels. ControlOfSetting needs the exact name before "=", so a
// longer name or a setting with no field gives 0.
TEST(FormWords, SettingNamesBecomeTheFrontEndsWords) {
    EXPECT_EQ(InFrontEndWords("CertValidityTime must be a whole number of days, 1 or more, not \"0\".",
                              FormWords()),
              "\"Valid For\" must be a whole number of days, 1 or more, not \"0\".");
    EXPECT_EQ(InFrontEndWords("CertSubjectAltNames: \"a b\" is neither; CertSubjectAltNames again",
                              {{"CertSubjectAltNames", "--san"}}),
              "--san: \"a b\" is neither; --san again");
    EXPECT_EQ(ControlOfSetting("CertValidityTime=0"), IDC_VALID_DAYS);
    EXPECT_EQ(ControlOfSetting("CertSubjectAltNames=x y"), IDC_OTHER_NAMES);
    EXPECT_EQ(ControlOfSetting("CertValidityTimeX=0"), 0);
    EXPECT_EQ(ControlOfSetting("CertAuthority=1"), 0);
}

}  // namespace
