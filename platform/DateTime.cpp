/*
 * Converts between calendar fields and TDateTime by way of a day count since 1970-01-01, shifted
 * by kUnixEpochDays. The encoders check every field's range and report failure, DecodeDate and
 * DecodeTime split a value into whole days and fraction, Now assembles local wall-clock time, and
 * the Unix conversions scale seconds to days.
 */
#include "platform/DateTime.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

// Adding this turns a day count since 1970-01-01 into a TDateTime day number.
constexpr int64_t kUnixEpochDays = 25569; // 1970-01-01 as a day count

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12 because it indexes the table directly.
    return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// Days from 0001-01-01 (proleptic Gregorian) to the date, as the classic day-number formula.
int64_t DaysFromCivil(int y, int m, int d) {
    // Years are counted from March so the leap day falls last; January 2000 is computed as month
    // 10 of year 1999.
    y -= m <= 2;
    // Floor division by 400, so a negative year still lands in the era below it.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Day of the March-based year: 1 March (m=3, d=1) gives (0+2)/5+0 = 0.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080, and 4*146097+135080-719468 = 0.
    return era * 146097 + doe - 719468; // days since 1970-01-01
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp counts months from March, so mp 10 and 11 are January and February, whose year the (m <=
    // 2) term on the next line moves up by one.
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

} // namespace

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
    // Only years 1 to 9999 are accepted, and a day past the month's end, such as 30 February,
    // fails.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return false;
    // 1970-01-01 gives 0 + 25569 = 25569.
    out = static_cast<double>(DaysFromCivil(year, month, day) + kUnixEpochDays);
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
        msec > 999)
        return false;
    // 12:00:00.000 gives 43200000 / 86400000 = 0.5.
    out = ((hour * 3600.0 + minute * 60.0 + second) * 1000.0 + msec) / MSecsPerDay;
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime dt = 0;
    // Invalid input yields 0, so callers that must tell it apart from a real value use
    // TryEncodeDate.
    return TryEncodeDate(year, month, day, dt) ? dt : 0;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
    TDateTime dt = 0;
    return TryEncodeTime(hour, minute, second, msec, dt) ? dt : 0;
}

void DecodeDate(TDateTime dt, int& year, int& month, int& day) {
    // floor takes the whole-day part downward rather than toward zero.
    CivilFromDays(static_cast<int64_t>(std::floor(dt)) - kUnixEpochDays, year, month, day);
}

void DecodeTime(TDateTime dt, int& hour, int& minute, int& second, int& msec) {
    // Rounding a fraction very close to 1 can reach a full day; it is held at 23:59:59.999 instead
    // of rolling into the next day.
    int64_t ms = std::llround((dt - std::floor(dt)) * MSecsPerDay);
    if (ms >= 86400000)
        ms = 86399999;
    hour = static_cast<int>(ms / 3600000);
    minute = static_cast<int>(ms / 60000 % 60);
    second = static_cast<int>(ms / 1000 % 60);
    msec = static_cast<int>(ms % 1000);
}

TDateTime Now() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    // Milliseconds come from the same clock reading as t, so they belong to that second.
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    TDateTime date = 0, time = 0;
    TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, date);
    // A leap second 60 is held at 59 because TryEncodeTime rejects it.
    TryEncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec, static_cast<int>(ms), time);
    return date + time;
}

TDateTime UnixToDateTime(int64_t unixSeconds) {
    // No time-zone shift is applied; 86400 seconds gives 25569 + 1 = 25570.
    return static_cast<double>(kUnixEpochDays) + static_cast<double>(unixSeconds) / 86400.0;
}

int64_t DateTimeToUnix(TDateTime dt) {
    return std::llround((dt - static_cast<double>(kUnixEpochDays)) * 86400.0);
}

std::string FormatDateTimeIso(TDateTime dt) {
    int y, m, d, h, n, s, ms;
    DecodeDate(dt, y, m, d);
    DecodeTime(dt, h, n, s, ms);
    char buf[32];
    // The milliseconds are decoded but not printed.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, h, n, s);
    return buf;
}
