// The one codec between date-times and their stored form.
//
// Every time in the database is UTC text "YYYY-MM-DD HH:MM:SS.SSS", so that
// text order is time order and indexes on time columns sort correctly. The
// "never" time (date-time 0) is stored as 1899-12-30 00:00:00.000; a NULL
// column stays NULL and is read as std::nullopt.
//
// Pure functions, safe on any thread. DbTextToTime throws EDbTimeError for a
// text that is not in the stored form.
#pragma once

#include "framework/Un_MrapiDateTime.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace SQLite {
class Column;
class Statement;
}  // namespace SQLite

namespace engine {

class EDbTimeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::string_view kNeverTimeText = "1899-12-30 00:00:00.000";

// Rounded to the millisecond.
std::string TimeToDbText(mrapi::TDateTime value);
mrapi::TDateTime DbTextToTime(std::string_view text);

// Statement helpers: bind a time (or NULL) to a named or numbered parameter,
// and read a time column (NULL gives std::nullopt).
void BindTime(SQLite::Statement& st, const char* name, mrapi::TDateTime value);
void BindTime(SQLite::Statement& st, int index, mrapi::TDateTime value);
void BindTime(SQLite::Statement& st, const char* name, std::optional<mrapi::TDateTime> value);
std::optional<mrapi::TDateTime> ColumnTime(const SQLite::Column& column);
// As ColumnTime, with 0 (never) for NULL.
mrapi::TDateTime ColumnTimeOrNever(const SQLite::Column& column);

}  // namespace engine
