// Date formats: today and yesterday across the ends of months, years and
// leap days, relative names around midnight, the locale's date and short
// time, time-zone conversion and the database's date text. Locale and time
// zone are fixed for each test and put back afterwards.
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "data/dateformat.h"
#include "support/kernel_fixture.h"

namespace {

// Sets the locale and time zone for its lifetime.
class LocaleAndZone {
public:
    LocaleAndZone(const char *locale, const char *zone)
    {
        if (const char *tz = std::getenv("TZ"))
            saved_tz_ = tz;
        saved_locale_ = std::setlocale(LC_ALL, nullptr);
        ok_ = std::setlocale(LC_ALL, locale) != nullptr;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~LocaleAndZone()
    {
        std::setlocale(LC_ALL, saved_locale_.c_str());
        if (saved_tz_)
            setenv("TZ", saved_tz_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    LocaleAndZone(const LocaleAndZone &) = delete;
    LocaleAndZone &operator=(const LocaleAndZone &) = delete;
    bool ok() const { return ok_; }

private:
    std::optional<std::string> saved_tz_;
    std::string saved_locale_;
    bool ok_ = false;
};

// Central European time by rule, so no time-zone database is needed.
constexpr const char *kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

datetime make(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return datetime{y, mo, d, h, mi, s, 0};
}

// The local date d days from now (negative: ago), at the given time.
datetime days_from_now(int days, int hour, int minute)
{
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    t.tm_mday += days;
    t.tm_hour = 12;   // away from summer-time shifts while normalising
    t.tm_isdst = -1;
    std::mktime(&t);
    return make(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, hour, minute, 0);
}

std::string format(const datetime &d, long flags)
{
    char buf[128];
    sysdateformat_formatdatetime(&d, flags, nullptr, buf, sizeof buf);
    return buf;
}

class DateFormat : public ::testing::Test {
protected:
    void SetUp() override { kivtest::start_kernel(); }
};

TEST_F(DateFormat, YesterdayHoldsAcrossMonthsYearsAndLeapDays)
{
    struct Case {
        datetime record;
        datetime now;
        long expected;
    };
    const Case cases[] = {
        {make(2024, 5, 17, 0, 0), make(2024, 5, 17, 23, 59), 1},
        {make(2024, 5, 16, 23, 59), make(2024, 5, 17, 0, 0), -1},
        {make(2024, 5, 15), make(2024, 5, 17), 0},
        {make(2024, 5, 18), make(2024, 5, 17), 0},        // tomorrow
        {make(2024, 4, 17), make(2024, 5, 17), 0},        // same day, last month
        {make(2024, 4, 30), make(2024, 5, 1), -1},
        {make(2024, 4, 29), make(2024, 5, 1), 0},
        {make(2024, 3, 31), make(2024, 4, 1), -1},
        {make(2024, 2, 29), make(2024, 3, 1), -1},        // leap year
        {make(2024, 2, 28), make(2024, 3, 1), 0},
        {make(2023, 2, 28), make(2023, 3, 1), -1},
        {make(2100, 2, 28), make(2100, 3, 1), -1},        // not a leap year
        {make(2024, 12, 31), make(2025, 1, 1), -1},
        {make(2023, 12, 31), make(2025, 1, 1), 0},
        {make(2024, 1, 1), make(2024, 1, 1), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.record.year) + "-" + std::to_string(c.record.month) + "-" +
                     std::to_string(c.record.day) + " seen on " + std::to_string(c.now.year) + "-" +
                     std::to_string(c.now.month) + "-" + std::to_string(c.now.day));
        EXPECT_EQ(kiv::sysdateformat_relative_to(c.record, c.now), c.expected);
    }
}

TEST_F(DateFormat, RelativeNamesAroundMidnightInTheLocalZone)
{
    LocaleAndZone fixed("de_DE.UTF-8", kBerlin);
    ASSERT_TRUE(fixed.ok());
    // Built twice in case the date changes while the test runs.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const datetime today_start = days_from_now(0, 0, 0);
        const datetime today_end = days_from_now(0, 23, 59);
        const datetime yesterday_end = days_from_now(-1, 23, 59);
        const datetime yesterday_start = days_from_now(-1, 0, 0);
        const datetime before = days_from_now(-2, 23, 59);
        const std::string texts[] = {
            format(today_start, SYSDATEFORMAT_RELATIVE), format(today_end, SYSDATEFORMAT_RELATIVE),
            format(yesterday_end, SYSDATEFORMAT_RELATIVE),
            format(yesterday_start, SYSDATEFORMAT_RELATIVE), format(before, SYSDATEFORMAT_RELATIVE)};
        if (days_from_now(0, 0, 0).day != today_start.day)
            continue;
        EXPECT_EQ(texts[0], "Today 00:00");
        EXPECT_EQ(texts[1], "Today 23:59");
        EXPECT_EQ(texts[2], "Yesterday 23:59");
        EXPECT_EQ(texts[3], "Yesterday 00:00");
        char date[16];
        std::snprintf(date, sizeof date, "%02d.%02d.%04d", before.day, before.month, before.year);
        EXPECT_EQ(texts[4], std::string(date) + " 23:59");
        EXPECT_EQ(sysdateformat_relative(&today_start), 1);
        EXPECT_EQ(sysdateformat_relative(&yesterday_end), -1);
        break;
    }
}

TEST_F(DateFormat, TheLocaleChoosesTheDateAndTimeForms)
{
    const datetime d = make(2023, 7, 4, 21, 5, 33);
    struct Case {
        const char *locale;
        const char *expected;
    };
    const Case cases[] = {
        {"de_DE.UTF-8", "04.07.2023 21:05"},
        {"C.UTF-8", "07/04/23 21:05"},
        {"C", "07/04/23 21:05"},
    };
    for (const Case &c : cases) {
        LocaleAndZone fixed(c.locale, kBerlin);
        ASSERT_TRUE(fixed.ok()) << c.locale;
        EXPECT_EQ(format(d, 0), c.expected) << c.locale;
        // Without the relative flag a record of today still shows its date.
        const datetime today = days_from_now(0, 10, 0);
        EXPECT_EQ(format(today, 0).find("Today"), std::string::npos);
    }
}

TEST_F(DateFormat, FormattingCutsToTheBuffer)
{
    LocaleAndZone fixed("C", "UTC0");
    const datetime d = make(2023, 7, 4, 21, 5);
    char buf[6] = "xxxxx";
    sysdateformat_formatdatetime(&d, 0, nullptr, buf, sizeof buf);
    EXPECT_STREQ(buf, "07/04");
    char untouched[2] = "x";
    sysdateformat_formatdatetime(&d, 0, nullptr, untouched, 0);
    EXPECT_STREQ(untouched, "x");
    sysdateformat_formatdatetime(nullptr, 0, nullptr, buf, sizeof buf);
}

TEST_F(DateFormat, UniversalTimeBecomesLocalTime)
{
    LocaleAndZone fixed("C", kBerlin);
    struct Case {
        datetime utc;
        datetime local;
    };
    const Case cases[] = {
        {{2024, 1, 15, 12, 30, 45, 500}, {2024, 1, 15, 13, 30, 45, 0}},
        {{2024, 7, 1, 23, 30, 0, 0}, {2024, 7, 2, 1, 30, 0, 0}},      // summer time, next day
        {{2023, 12, 31, 23, 0, 0, 0}, {2024, 1, 1, 0, 0, 0, 0}},      // next year
    };
    for (const Case &c : cases) {
        datetime d = c.utc;
        sysdateformat_adjustfortimezone(&d);
        EXPECT_EQ(d.year, c.local.year);
        EXPECT_EQ(d.month, c.local.month);
        EXPECT_EQ(d.day, c.local.day);
        EXPECT_EQ(d.hour, c.local.hour);
        EXPECT_EQ(d.minute, c.local.minute);
        EXPECT_EQ(d.second, c.local.second);
        EXPECT_EQ(d.millisecond, 0);
    }
}

// Records come from text and may hold any 32-bit field: formatting and the
// time-zone conversion must not overflow on the way to the C library's
// fields and back.
TEST_F(DateFormat, RecordsAtTheEdgesOfTheirFieldsAreHandledWithoutOverflow)
{
    LocaleAndZone fixed("C", kBerlin);
    const datetime cases[] = {
        {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, 0},
        {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 0},
        {INT32_MIN, 1, 1, 0, 0, 0, 0},
        {INT32_MAX, 12, 31, 23, 30, 0, 0},   // an hour later in Berlin: the year past the range
    };
    for (const datetime &c : cases) {
        SCOPED_TRACE(c.year);
        for (long flags : {0L, static_cast<long>(SYSDATEFORMAT_RELATIVE)})
            EXPECT_FALSE(format(c, flags).empty());
        datetime d = c;
        sysdateformat_adjustfortimezone(&d);
    }
    datetime last = cases[3];
    sysdateformat_adjustfortimezone(&last);
    EXPECT_EQ(last.year, INT32_MAX);
    EXPECT_EQ(last.hour, 23);

    datetime read{};
    sysdateformat_strftimetodatetime("-2147483648-1-1 0:0:0", &read);
    EXPECT_EQ(read.year, INT32_MIN);
    EXPECT_FALSE(format(read, 0).empty());
}

TEST_F(DateFormat, DatabaseDateTextIsRead)
{
    datetime d{1, 1, 1, 1, 1, 1, 999};
    EXPECT_EQ(sysdateformat_strftimetodatetime("2023-04-05 06:07:08", &d), 8);
    EXPECT_EQ(d.year, 2023);
    EXPECT_EQ(d.month, 4);
    EXPECT_EQ(d.day, 5);
    EXPECT_EQ(d.hour, 6);
    EXPECT_EQ(d.minute, 7);
    EXPECT_EQ(d.second, 8);
    EXPECT_EQ(d.millisecond, 0);
    EXPECT_EQ(sysdateformat_strftimetodatetime(nullptr, &d), 0);
}

TEST_F(DateFormat, FirstWeekdayFollowsTheLocale)
{
    {
        LocaleAndZone fixed("de_DE.UTF-8", "UTC0");
        ASSERT_TRUE(fixed.ok());
        EXPECT_EQ(sysdateformat_getfirstweekday(), 2);   // Monday
    }
    LocaleAndZone fixed("C", "UTC0");
    EXPECT_EQ(sysdateformat_getfirstweekday(), 1);       // Sunday
}

} // namespace
