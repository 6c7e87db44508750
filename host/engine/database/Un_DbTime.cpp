/*
 * Turns date-times into fixed-width text for SQLite and back, and is strict on the way back. Each
 * BindTime overload goes through TimeToDbText and both column readers go through DbTextToTime.
 * NULL takes its own path: an empty optional binds NULL, and a NULL column is answered before the
 * parser is reached.
 */
#include "host/engine/database/Un_DbTime.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <charconv>
#include <cstdio>

namespace engine {

namespace {

// Takes plain digits only, so a sign or a blank fails. After a false return out may hold a partial
// number: "20x6" leaves 20.
bool ReadDigits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
    if (pos + count > text.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

int DaysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The century rule matters here: 2000 and 2024 have 29 days in February, 1900 has 28.
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
    return days[month - 1];
}

}  // namespace

std::string TimeToDbText(mrapi::TDateTime value) {
    const mrapi::TDateTimeParts p = mrapi::DecodeDateTime(value);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.year, p.month, p.day, p.hour, p.minute,
                  p.second, p.millisecond);
    return buf;
}

mrapi::TDateTime DbTextToTime(std::string_view text) {
    // Layout: YYYY-MM-DD HH:MM:SS.SSS
    //         0    5  8  11 14 17 20
    mrapi::TDateTimeParts p;
    // The order of the tests counts. The length comes first so that the fixed positions exist, and
    // the month is checked before DaysInMonth uses month - 1 as an index.
    const bool ok = text.size() == 23 && text[4] == '-' && text[7] == '-' && text[10] == ' ' && text[13] == ':' &&
                    text[16] == ':' && text[19] == '.' && ReadDigits(text, 0, 4, p.year) &&
                    ReadDigits(text, 5, 2, p.month) && ReadDigits(text, 8, 2, p.day) &&
                    ReadDigits(text, 11, 2, p.hour) && ReadDigits(text, 14, 2, p.minute) &&
                    ReadDigits(text, 17, 2, p.second) && ReadDigits(text, 20, 3, p.millisecond) && p.month >= 1 &&
                    p.month <= 12 && p.day >= 1 && p.year >= 1 && p.day <= DaysInMonth(p.year, p.month) &&
                    p.hour < 24 && p.minute < 60 && p.second < 60;
    if (!ok) throw EDbTimeError("Invalid stored time \"" + std::string(text) + "\"");
    return mrapi::EncodeDateTime(p);
}

void BindTime(SQLite::Statement& st, const char* name, mrapi::TDateTime value) {
    st.bind(name, TimeToDbText(value));
}

void BindTime(SQLite::Statement& st, int index, mrapi::TDateTime value) {
    st.bind(index, TimeToDbText(value));
}

void BindTime(SQLite::Statement& st, const char* name, std::optional<mrapi::TDateTime> value) {
    if (value)
        st.bind(name, TimeToDbText(*value));
    else
        st.bind(name);
}

std::optional<mrapi::TDateTime> ColumnTime(const SQLite::Column& column) {
    if (column.isNull()) return std::nullopt;
    return DbTextToTime(column.getString());
}

// NULL and a stored never time both come out as 0 here; a caller that must tell them apart uses
// ColumnTime.
mrapi::TDateTime ColumnTimeOrNever(const SQLite::Column& column) {
    return ColumnTime(column).value_or(0.0);
}

}  // namespace engine
