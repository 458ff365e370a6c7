// Setting the system clock: the set-time hook, the library's own routine and
// the clock-change callback.
//
// The machine's clock is never touched: the platform call beneath the
// library's routine is replaced before main() runs, and a replaced call that
// is reached records what it was asked instead.
#include "Zarorove/Sorvo/Error.h"
#include "Zarorove/Sorvo/Log.h"
#include "Zarorove/Sorvo/Time.h"

#include "Platform/LocalTime.h"
#include "Platform/SetTime.h"
#include "Sorvo/LogInternal.h"
#include "Sorvo/SetTimeInternal.h"
#include "Sorvo/TimeInternal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Olvex::Platform::ClockSetting;
using Olvex::Sorvo::CTime;
using Olvex::Sorvo::PrintOptions;
using Olvex::Sorvo::SystemTime;
using Olvex::Sorvo::TFunction1;
namespace Sorvo = Olvex::Sorvo;
namespace Detail = Olvex::Sorvo::Detail;

namespace {

std::vector<ClockSetting> g_set;  // what the fake platform call was asked
bool g_refuse = false;

bool fakeSetter(const ClockSetting& s) {
    g_set.push_back(s);
    return !g_refuse;
}

// Installed while the program's statics are made, before any test runs.
const Detail::LocalTimeSetter g_realSetter = Detail::setLocalTimeSetter(&fakeSetter);

// The local clock reads noon of 2015-07-30.
void noon(Olvex::Platform::CalendarFields& f) { f = {2015, 7, 30, 4, 12, 0, 0, 0}; }

std::string g_log;
void printer(const char* text) { g_log += text; }

std::vector<SystemTime> g_told;
bool g_accept = true;
bool modifyProc(SystemTime t) {
    g_told.push_back(t);
    return g_accept;
}

std::vector<std::pair<CTime, int>> g_hookCalls;
void replacementHook(CTime const& t, int tolerance) { g_hookCalls.emplace_back(t, tolerance); }
void failingHook(CTime const&, int) { Sorvo::setLastError(Sorvo::errorSetTimeFailed); }

class SetTime : public testing::Test {
protected:
    void SetUp() override {
        // Never go on if the platform call is not the fake.
        ASSERT_EQ(Detail::setLocalTimeSetter(&fakeSetter), &fakeSetter);
        m_clock = Detail::setLocalTimeSource(&noon);
        PrintOptions o{};
        o.hideTime = 1;
        Sorvo::setPrintOptions(o);
        Sorvo::setPrintLogLevel(4);
        Detail::resetLogLine();
        Sorvo::setLogPrinter(TFunction1<void, char const*>(&printer));
        g_set.clear();
        g_told.clear();
        g_hookCalls.clear();
        g_log.clear();
        g_refuse = false;
        g_accept = true;
        Sorvo::setLastError(0);
    }
    void TearDown() override {
        CTime::attachModifyProc(CTime::ModifyProc());
        Sorvo::setLogPrinter(TFunction1<void, char const*>());
        Sorvo::setPrintLogLevel(3);
        Sorvo::setPrintOptions(PrintOptions{});
        Detail::resetLogLine();
        Detail::setLocalTimeSource(m_clock);
    }
    Detail::CalendarSource m_clock = nullptr;
};

void expectSetting(const ClockSetting& s, int y, int mo, int d, int wday, int h, int mi, int sec) {
    EXPECT_EQ(s.year, y);
    EXPECT_EQ(s.month, mo);
    EXPECT_EQ(s.day, d);
    EXPECT_EQ(s.wday, wday);
    EXPECT_EQ(s.hour, h);
    EXPECT_EQ(s.minute, mi);
    EXPECT_EQ(s.second, sec);
    EXPECT_EQ(s.millisecond, 0);
}

const char kWithout[] = "info  CTime::setCurrentTime() success without callback function\n";
const char kSuccess[] = "info  CTime::setCurrentTime() successful\n";
const char kFailed[] = "error CTime::setCurrentTime()  callback function failed\n";

} // namespace

TEST_F(SetTime, SetsTheLocalTimeWithoutCallback) {
    EXPECT_TRUE(CTime::setCurrentTimeEx(CTime(2016, 2, 29, 13, 14, 15), 0));
    ASSERT_EQ(g_set.size(), 1u);
    expectSetting(g_set[0], 2016, 2, 29, 1, 13, 14, 15);
    EXPECT_EQ(g_log, kWithout);
    EXPECT_EQ(Sorvo::getLastError(), 0);
}

TEST_F(SetTime, ClampsIntoTheRange) {
    ASSERT_TRUE(CTime::attachModifyProc(CTime::ModifyProc(&modifyProc)));
    CTime early(1999, 12, 31, 23, 59, 59);  // the constructor keeps 1999 (>= 1970)
    CTime late(2038, 6, 1, 0, 0, 0);
    CTime::setCurrentTime(early, 0);
    CTime::setCurrentTime(late, 0);
    ASSERT_EQ(g_set.size(), 2u);
    expectSetting(g_set[0], 2000, 1, 1, 6, 0, 0, 0);
    expectSetting(g_set[1], 2038, 1, 1, 5, 0, 0, 0);
    ASSERT_EQ(g_told.size(), 2u);
    EXPECT_TRUE(CTime(g_told[0].year, g_told[0].month, g_told[0].day, g_told[0].hour, g_told[0].minute,
                      g_told[0].second) == CTime::minTime);
    EXPECT_EQ(g_told[1].year, 2038);
    EXPECT_EQ(g_told[1].month, 1);
    EXPECT_EQ(g_told[1].wday, 5);
    EXPECT_EQ(g_log, std::string(kSuccess) + kSuccess);
}

TEST_F(SetTime, Tolerance) {
    struct Case {
        int hour, minute, second, tolerance;
        bool sets;
    } cases[] = {
        {12, 0, 4, 5, false}, {11, 59, 55, 5, false}, {12, 0, 5, 5, false}, {12, 0, 6, 5, true},
        {11, 59, 54, 5, true}, {12, 0, 0, 0, true},   {12, 0, 0, -1, true}, {13, 0, 0, 3600, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hour << ":" << c.minute << ":" << c.second << " tolerance "
                                        << c.tolerance);
        g_set.clear();
        g_log.clear();
        Sorvo::setLastError(1234);
        CTime::setCurrentTime(CTime(2015, 7, 30, c.hour, c.minute, c.second), c.tolerance);
        EXPECT_EQ(g_set.size(), c.sets ? 1u : 0u);
        EXPECT_EQ(g_log, c.sets ? kWithout : "");
        EXPECT_EQ(Sorvo::getLastError(), 1234);  // nothing clears the code
    }
}

TEST_F(SetTime, PlatformRefusal) {
    ASSERT_TRUE(CTime::attachModifyProc(CTime::ModifyProc(&modifyProc)));
    g_refuse = true;
    EXPECT_FALSE(CTime::setCurrentTimeEx(CTime(2015, 7, 30, 8, 0, 0), 0));
    EXPECT_EQ(Sorvo::getLastError(), 0x1000000E);
    EXPECT_EQ(g_set.size(), 1u);
    EXPECT_TRUE(g_told.empty());
    EXPECT_EQ(g_log, "");
}

TEST_F(SetTime, Callback) {
    ASSERT_TRUE(CTime::attachModifyProc(CTime::ModifyProc(&modifyProc)));
    EXPECT_TRUE(CTime::setCurrentTimeEx(CTime(2015, 7, 30, 8, 0, 0), 0));
    EXPECT_EQ(g_log, kSuccess);
    ASSERT_EQ(g_told.size(), 1u);
    EXPECT_EQ(g_told[0].hour, 8);
    EXPECT_EQ(g_told[0].wday, 4);

    g_accept = false;
    g_log.clear();
    EXPECT_FALSE(CTime::setCurrentTimeEx(CTime(2015, 7, 30, 9, 0, 0), 0));
    EXPECT_EQ(Sorvo::getLastError(), 0x1000000F);
    EXPECT_EQ(g_log, kFailed);
    EXPECT_EQ(g_set.size(), 2u);  // the clock stays changed

    // The code stays until the thread sets another: a later success still
    // reads false unless the caller clears the slot first.
    g_accept = true;
    EXPECT_FALSE(CTime::setCurrentTimeEx(CTime(2015, 7, 30, 10, 0, 0), 0));
    Sorvo::setLastError(0);
    EXPECT_TRUE(CTime::setCurrentTimeEx(CTime(2015, 7, 30, 10, 0, 0), 0));

    EXPECT_FALSE(CTime::attachModifyProc(CTime::ModifyProc()));
    g_log.clear();
    g_told.clear();
    CTime::setCurrentTime(CTime(2015, 7, 30, 11, 0, 0), 0);
    EXPECT_TRUE(g_told.empty());
    EXPECT_EQ(g_log, kWithout);
}

TEST_F(SetTime, ReplacedHook) {
    const CTime::SetCurrentTimeHook original =
        CTime::attachSetCurrentTimeHook(CTime::SetCurrentTimeHook(&replacementHook));
    EXPECT_TRUE(original == CTime::SetCurrentTimeHook(&Detail::defaultSetCurrentTime));

    CTime early(1999, 12, 31, 23, 59, 59);
    EXPECT_TRUE(CTime::setCurrentTimeEx(early, -7));
    ASSERT_EQ(g_hookCalls.size(), 1u);
    EXPECT_EQ(g_hookCalls[0].first, early);  // unclamped
    EXPECT_EQ(g_hookCalls[0].second, -7);
    EXPECT_TRUE(g_set.empty());
    EXPECT_EQ(g_log, "");

    CTime::attachSetCurrentTimeHook(CTime::SetCurrentTimeHook(&failingHook));
    EXPECT_FALSE(CTime::setCurrentTimeEx(early, 0));
    EXPECT_EQ(Sorvo::getLastError(), 0x1000000E);

    // An empty hook sets nothing and says so.
    Sorvo::setLastError(0);
    const CTime::SetCurrentTimeHook failing = CTime::attachSetCurrentTimeHook(CTime::SetCurrentTimeHook());
    EXPECT_TRUE(failing == CTime::SetCurrentTimeHook(&failingHook));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CTime::setCurrentTimeEx(early, 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(Sorvo::getLastError(), 0x1000000E);

    CTime::attachSetCurrentTimeHook(original);
    Sorvo::setLastError(0);
    EXPECT_TRUE(CTime::setCurrentTimeEx(early, 0));
    EXPECT_EQ(g_set.size(), 1u);
}

// The platform's own checks, short of setting anything: every case here is
// rejected before the system is asked.
TEST(SetTimePlatform, RejectsImpossibleFields) {
    const ClockSetting bad[] = {
        {2015, 0, 0, 1, 0, 0, 0, 0},    {2015, 13, 0, 1, 0, 0, 0, 0},  {2015, 2, 0, 29, 0, 0, 0, 0},
        {2016, 2, 0, 30, 0, 0, 0, 0},   {2015, 4, 0, 31, 0, 0, 0, 0},  {2015, 7, 0, 0, 0, 0, 0, 0},
        {2015, 7, 0, 30, 24, 0, 0, 0},  {2015, 7, 0, 30, 0, 60, 0, 0}, {2015, 7, 0, 30, 0, 0, 60, 0},
        {2015, 7, 0, 30, 0, 0, 0, 1000}, {1600, 7, 0, 30, 0, 0, 0, 0},
    };
    for (const ClockSetting& s : bad)
        EXPECT_FALSE(Olvex::Platform::isValidClockSetting(s)) << s.year << "-" << s.month << "-" << s.day;
    EXPECT_TRUE(Olvex::Platform::isValidClockSetting({2016, 2, 0, 29, 23, 59, 59, 999}));
    EXPECT_TRUE(Olvex::Platform::isValidClockSetting({2015, 12, 0, 31, 0, 0, 0, 0}));
    // The real routine stays installed underneath, untouched by the tests.
    EXPECT_EQ(g_realSetter, &Olvex::Platform::setLocalTime);
}
