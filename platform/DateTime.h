#pragma once
// The date-time of the program's files and timers: days since 30 December 1899 (day 0),
// the fraction being the time of day. Negative values are not used.
#include <cstdint>
#include <string>

using TDateTime = double;

constexpr double MSecsPerDay = 86400000.0;

bool TryEncodeDate(int year, int month, int day, TDateTime& out);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out);
TDateTime EncodeDate(int year, int month, int day); // 0 when the date is invalid
TDateTime EncodeTime(int hour, int minute, int second, int msec = 0);

void DecodeDate(TDateTime dt, int& year, int& month, int& day);
void DecodeTime(TDateTime dt, int& hour, int& minute, int& second, int& msec);

// Local wall-clock time, as the program's files store it.
TDateTime Now();

TDateTime UnixToDateTime(int64_t unixSeconds); // UTC seconds -> UTC date-time
int64_t DateTimeToUnix(TDateTime dt);

// "yyyy-mm-dd hh:nn:ss"
std::string FormatDateTimeIso(TDateTime dt);
