/*
 * Checks the header that BuildErrorReportText writes, once with all parts filled and once with a
 * source that is also the caller.
 */
#include <gtest/gtest.h>

#include "GlobalsErrors.h"

TEST(ErrorReport, TextNamesActivitySourceCallerAndLine) {
    ErrorRecord record;
    // The literal exceeds the int32_t maximum, hence the cast; the report prints the same 32 bits.
    record.Number = static_cast<int32_t>(0x800427E1);
    record.Source = "Util.ErrAssert";
    record.Description = "Assert failed: x";
    record.Line = 12;
    EXPECT_EQ(Globals::BuildErrorReportText("Module.Proc", record, "opening", ""),
              "Error 0x800427E1 while opening from Util.ErrAssert via Module.Proc:12\r\n\r\nAssert failed: x");
}

TEST(ErrorReport, NoViaWhenCallerIsTheSource) {
    ErrorRecord record;
    record.Number = 5;
    record.Source = "A.B";
    record.Description = "d";
    EXPECT_EQ(Globals::BuildErrorReportText("A.B", record, "", ""), "Error 0x00000005 from A.B\r\n\r\nd");
}
