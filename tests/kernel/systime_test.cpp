#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "support/kernel_fixture.h"

namespace {

// 2023-11-14 22:13:20 UTC.
constexpr time_t kInstant = 1700000000;

struct ZoneCase {
    const char *tz;             // POSIX TZ: the offset is positive west of UTC
    int32_t behind;             // UTC minus local time, seconds
    datetime local;             // kInstant in that zone
};

const ZoneCase kZones[] = {
    {"JST-9", -9 * 3600, {2023, 11, 15, 7, 13, 20, 0}},      // east of UTC
    {"EST5", 5 * 3600, {2023, 11, 14, 17, 13, 20, 0}},       // west of UTC
    {"NPT-5:45", -(5 * 3600 + 45 * 60), {2023, 11, 15, 3, 58, 20, 0}},
    {"UTC0", 0, {2023, 11, 14, 22, 13, 20, 0}},
};

// Runs a test body under each time zone, restoring the process's own after.
class TimeZones : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *tz = std::getenv("TZ");
        had_tz_ = tz != nullptr;
        if (tz)
            saved_tz_ = tz;
    }
    void TearDown() override
    {
        if (had_tz_)
            setenv("TZ", saved_tz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static void use_zone(const char *tz)
    {
        setenv("TZ", tz, 1);
        tzset();
    }

private:
    bool had_tz_ = false;
    std::string saved_tz_;
};

void expect_fields(const datetime &d, const datetime &e)
{
    EXPECT_EQ(d.year, e.year);
    EXPECT_EQ(d.month, e.month);
    EXPECT_EQ(d.day, e.day);
    EXPECT_EQ(d.hour, e.hour);
    EXPECT_EQ(d.minute, e.minute);
    EXPECT_EQ(d.second, e.second);
    EXPECT_EQ(d.millisecond, e.millisecond);
}

// Local calendar fields counted as if they were UTC: the local time in
// seconds since 1970.
int64_t local_seconds(time_t t)
{
    struct tm local;
    localtime_r(&t, &local);
    return static_cast<int64_t>(timegm(&local));
}

TEST_F(TimeZones, SecondsBehindUtcIsPositiveWest)
{
    for (const ZoneCase &z : kZones) {
        SCOPED_TRACE(z.tz);
        use_zone(z.tz);
        EXPECT_EQ(systime_seconds_behind_utc(), z.behind);
    }
}

TEST_F(TimeZones, SystemSecondsAreLocalTime)
{
    for (const ZoneCase &z : kZones) {
        SCOPED_TRACE(z.tz);
        use_zone(z.tz);
        const time_t before = time(nullptr);
        const uint64_t seconds = systime_seconds();
        const time_t after = time(nullptr);
        EXPECT_GE(static_cast<int64_t>(seconds), local_seconds(before) + KIV_SYSTIME_1904_TO_1970);
        EXPECT_LE(static_cast<int64_t>(seconds), local_seconds(after) + KIV_SYSTIME_1904_TO_1970);

        // And they give the local calendar time back to the second.
        datetime d;
        systime_secondstodate(seconds, &d);
        EXPECT_EQ(static_cast<int64_t>(systime_datetoseconds(&d)), static_cast<int64_t>(seconds));
        struct tm local;
        const time_t utc = static_cast<time_t>(static_cast<int64_t>(seconds) - KIV_SYSTIME_1904_TO_1970
                                               + z.behind);
        localtime_r(&utc, &local);
        EXPECT_EQ(d.year, local.tm_year + 1900);
        EXPECT_EQ(d.month, local.tm_mon + 1);
        EXPECT_EQ(d.day, local.tm_mday);
        EXPECT_EQ(d.hour, local.tm_hour);
        EXPECT_EQ(d.minute, local.tm_min);
        EXPECT_EQ(d.second, local.tm_sec);
    }
}

TEST_F(TimeZones, ConversionsOfAFixedInstant)
{
    for (const ZoneCase &z : kZones) {
        SCOPED_TRACE(z.tz);
        use_zone(z.tz);
        const uint64_t seconds = static_cast<uint64_t>(kInstant - z.behind + KIV_SYSTIME_1904_TO_1970);
        datetime d;
        systime_secondstodate(seconds, &d);
        expect_fields(d, z.local);
        EXPECT_EQ(systime_datetoseconds(&z.local), seconds);

        datetime j;
        systime_jucetime_to_datetime(int64_t{kInstant} * 1000 + 123, &j);
        datetime expected = z.local;
        expected.millisecond = 123;
        expect_fields(j, expected);
    }
}

TEST_F(TimeZones, CurrentDateTimeIsLocal)
{
    for (const ZoneCase &z : kZones) {
        SCOPED_TRACE(z.tz);
        use_zone(z.tz);
        const time_t before = time(nullptr);
        datetime d;
        systime_datetime(&d);
        const time_t after = time(nullptr);
        // The fields name a local time between the two readings.
        const int64_t got = static_cast<int64_t>(systime_datetoseconds(&d)) - KIV_SYSTIME_1904_TO_1970;
        EXPECT_GE(got, local_seconds(before));
        EXPECT_LE(got, local_seconds(after));
        EXPECT_GE(d.millisecond, 0);
        EXPECT_LT(d.millisecond, 1000);
    }
}

TEST(SysTime, MillisecondsSince1970)
{
    // The system clock read precisely: time() reads a coarse clock that may
    // still show the last second for a few milliseconds after it ended.
    const auto millis = [] {
        return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
    };
    const int64_t before = millis();
    const int64_t now = systime_datetime_milliseconds();
    const int64_t after = millis();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

TEST(SysTime, TicksAreSixtiethsOfTheMillisecondCounter)
{
    const uint32_t before = systime_ms();
    const int64_t ticks = systime_ticks();
    const uint32_t after = systime_ms();
    EXPECT_GE(ticks, static_cast<int64_t>(before * 0.06));
    EXPECT_LE(ticks, static_cast<int64_t>(after * 0.06));
}

} // namespace
