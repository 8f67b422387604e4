/*
 * Turns the two time formats of an object store into seconds since the epoch. Both parsers check
 * the punctuation at fixed positions, read the digit fields with ReadNumber and ReadClock, and
 * leave the calendar check and the conversion to SecondsOf. Years before 1970 are refused, so -1
 * cannot be mistaken for a valid time.
 */
#include "storage/ObjectTime.h"

#include <array>
#include <ctime>

namespace korvane::storage {

namespace {

// Reads exactly `digits` decimal digits at text[at].
bool ReadNumber(std::string_view text, size_t at, size_t digits, int& value) {
    // A field running past the end is refused before a character is read. On failure the value may
    // be half built, and the callers discard it.
    if (at + digits > text.size()) return false;
    value = 0;
    for (size_t i = at; i < at + digits; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

bool Has(std::string_view text, size_t at, char c) {
    return at < text.size() && text[at] == c;
}

// A calendar time in UTC, checked field by field (timegm would roll
// 31 February over into March).
int64_t SecondsOf(int year, int month, int day, int hour, int minute, int second) {
    static constexpr std::array<int, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2000 and 2024 are leap years, 2100 is not. The table allows 29 days in February, and the
    // condition below takes the 29th away in other years.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month is checked before it indexes the table. Second 60 is let through for leap seconds,
    // and timegm carries it into the next minute.
    if (year < 1970 || month < 1 || month > 12 || day < 1 ||
        day > kDays[static_cast<size_t>(month - 1)] || (month == 2 && day == 29 && !leap) ||
        hour > 23 || minute > 59 || second > 60)
        return -1;
    // tm counts years from 1900 and months from 0, so January 2027 is 127 and 0. timegm reads the
    // fields as UTC, whatever the local time zone.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return static_cast<int64_t>(timegm(&tm));
}

// HH:MM:SS at text[at].
bool ReadClock(std::string_view text, size_t at, int& hour, int& minute, int& second) {
    return ReadNumber(text, at, 2, hour) && Has(text, at + 2, ':') &&
           ReadNumber(text, at + 3, 2, minute) && Has(text, at + 5, ':') &&
           ReadNumber(text, at + 6, 2, second);
}

}  // namespace

int64_t ParseIsoTime(std::string_view text) {
    int year, month, day, hour, minute, second;
    if (!ReadNumber(text, 0, 4, year) || !Has(text, 4, '-') || !ReadNumber(text, 5, 2, month) ||
        !Has(text, 7, '-') || !ReadNumber(text, 8, 2, day) || !Has(text, 10, 'T') ||
        !ReadClock(text, 11, hour, minute, second))
        return -1;
    // The date and clock fill positions 0 to 18. With ".000Z" after them, the loop below stops at
    // 23, on the Z of a 24-character text.
    size_t end = 19;
    if (Has(text, end, '.')) {
        ++end;
        const size_t digitsFrom = end;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        if (end == digitsFrom) return -1;
    }
    // The Z must be the last character. Comparing the length first keeps text[end] within the
    // text.
    if (end + 1 != text.size() || text[end] != 'Z') return -1;
    return SecondsOf(year, month, day, hour, minute, second);
}

int64_t ParseHttpDate(std::string_view text) {
    static constexpr std::array<std::string_view, 12> kMonths = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // "Sat, 02 Jan 2027 23:24:14 GMT": the day's name is not checked.
    if (text.size() != 29 || !Has(text, 3, ',') || !Has(text, 4, ' ') || !Has(text, 7, ' ') ||
        !Has(text, 11, ' ') || !Has(text, 16, ' ') || text.substr(25) != " GMT")
        return -1;
    int day, year, hour, minute, second;
    // Stays 0 when no name matches, which is refused below; the comparison is case-sensitive.
    int month = 0;
    for (size_t i = 0; i < kMonths.size(); ++i)
        if (text.substr(8, 3) == kMonths[i]) month = static_cast<int>(i) + 1;
    if (month == 0 || !ReadNumber(text, 5, 2, day) || !ReadNumber(text, 12, 4, year) ||
        !ReadClock(text, 17, hour, minute, second))
        return -1;
    return SecondsOf(year, month, day, hour, minute, second);
}

}  // namespace korvane::storage
