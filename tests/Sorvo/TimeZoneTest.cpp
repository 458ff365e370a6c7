// The time-zone bias as the system gives it: this program runs in the zone
// "XXX-8" (eight hours east of Greenwich, no daylight saving), chosen before
// anything reads the zone.
// test-main: own
#include "Zarorove/Sorvo/Time.h"

#include "Platform/LocalTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using Olvex::Sorvo::CTime;

TEST(TimeZone, BiasOfTheZone) {
    EXPECT_EQ(Olvex::Platform::timeZoneBiasMinutes(), -480);
    EXPECT_EQ(CTime(1970, 1, 1, 8, 0, 0).makeTime(), 0u);
    CTime epoch(static_cast<uint64_t>(0));
    EXPECT_EQ(epoch.year, 1970);
    EXPECT_EQ(epoch.day, 1);
    EXPECT_EQ(epoch.hour, 8);
}

TEST(TimeZone, LocalConversionsAgainstGlibc) {
    // Local fields of glibc's localtime_r in this zone convert back to the
    // same seconds, and the seconds break into the same fields.
    for (time_t seconds = 946684800; seconds < 2145916800; seconds += 86400 * 7 + 3607) {
        tm l;
        ASSERT_NE(localtime_r(&seconds, &l), nullptr);
        CTime local(l.tm_year + 1900, l.tm_mon + 1, l.tm_mday, l.tm_hour, l.tm_min, l.tm_sec);
        ASSERT_EQ(local.makeTime(), static_cast<uint64_t>(seconds));
        CTime broken(static_cast<uint64_t>(seconds));
        ASSERT_TRUE(broken == local);
        ASSERT_EQ(broken.wday, l.tm_wday);
    }
}

TEST(TimeZone, CurrentLocalTimeIsInTheZone) {
    time_t before = time(nullptr);
    CTime now = CTime::getCurrentTime();
    time_t after = time(nullptr);
    uint64_t seconds = now.makeTime();
    EXPECT_GE(seconds + 1, static_cast<uint64_t>(before));
    EXPECT_LE(seconds, static_cast<uint64_t>(after) + 1);
}

TEST(TimeZone, SwitchedOffThereIsNoBias) {
    // Last test of this program: the switch cannot be turned on again.
    EXPECT_EQ(CTime::disableTimezone(), 0);
    EXPECT_EQ(CTime(1970, 1, 1, 8, 0, 0).makeTime(), 28800u);
    EXPECT_EQ(CTime(static_cast<uint64_t>(0)).hour, 0);
    EXPECT_EQ(Olvex::Platform::timeZoneBiasMinutes(), -480);
}

int main(int argc, char** argv) {
    setenv("TZ", "XXX-8", 1);
    tzset();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
