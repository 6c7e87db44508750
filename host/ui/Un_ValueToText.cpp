/*
 * Turns a counter's number or text into the string shown to the user, choosing the form by the
 * value type code. Codes 4 to 9 decode the number as a date and time and format it with the
 * locale's patterns or separators. The other codes give a grouped decimal, a whole number, the
 * text itself or a truth value.
 */
#include "host/ui/Un_ValueToText.h"

#include "framework/Un_MrapiDateTime.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ui {

namespace {

// The user locale's number of fractional digits, read once.
int FractionalDigits() {
    static const int digits = [] {
        // CHAR_MAX is how the C library says that the locale does not define the number; it then
        // counts as 0 digits.
        const std::lconv* lc = std::localeconv();
        return lc && lc->frac_digits != CHAR_MAX ? static_cast<int>(lc->frac_digits) : 0;
    }();
    return digits;
}

// The first character that is no letter, quote or space is the separator: "dd.MM.yyyy" gives '.',
// and a pattern without one gives the fallback.
QChar SeparatorOf(const QString& format, QChar fallback) {
    for (QChar c : format)
        if (!c.isLetter() && c != '\'' && !c.isSpace()) return c;
    return fallback;
}

// The locale's long time without the time zone (the values are local).
QString LongTimeFormat(const QLocale& locale) {
    QString f = locale.timeFormat(QLocale::LongFormat);
    // "HH:mm:ss t" becomes "HH:mm:ss".
    f.remove(QRegularExpression("\\s*t+"));
    return f.trimmed();
}

QDateTime ToQDateTime(double value) {
    const mrapi::TDateTimeParts p = mrapi::DecodeDateTime(value);
    return QDateTime(QDate(p.year, p.month, p.day), QTime(p.hour, p.minute, p.second, p.millisecond));
}

}  // namespace

std::string BoolToText(bool flag) { return flag ? "True" : "False"; }

std::string ValueToText(int valueType, const std::string& text, double number) {
    // Keeps the low 7 bits, for negative types too: 131 gives 3, and -1 gives 127, which is above
    // 9 and returns the text.
    const int code = ((valueType % 128) + 128) % 128;
    if (code > 9) return text;
    const QLocale locale;
    const QString dateSep = SeparatorOf(locale.dateFormat(QLocale::ShortFormat), '/');
    const QString timeSep = SeparatorOf(LongTimeFormat(locale), ':');
    switch (code) {
        case 0: {
            // 15 significant digits first, then the locale's decimals.
            char buf[64];
            // Drops binary rounding noise: 0.30000000000000004 is printed as 0.3 and read back as
            // such.
            std::snprintf(buf, sizeof buf, "%.15g", number);
            QLocale grouped = locale;
            grouped.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
            return grouped.toString(std::strtod(buf, nullptr), 'f', FractionalDigits()).toStdString();
        }
        // Cuts toward zero, so -2.7 shows as -2.
        case 1: return std::to_string(static_cast<long long>(std::trunc(number)));
        case 2: return text;
        case 3: return BoolToText(number > 0);
        case 4: {
            const QDateTime dt = ToQDateTime(number);
            QString s = locale.toString(dt.date(), QLocale::ShortFormat);
            // A time of exactly midnight is left out, showing the date alone.
            if (dt.time() != QTime(0, 0)) s += " " + dt.time().toString(LongTimeFormat(locale));
            return s.toStdString();
        }
        case 5: return ToQDateTime(number).time().toString(LongTimeFormat(locale)).toStdString();
        case 6: return locale.toString(ToQDateTime(number).date(), QLocale::ShortFormat).toStdString();
        // The quotes make the separator literal text in Qt's pattern, so it is not read as a
        // format character.
        case 7: return ToQDateTime(number).toString("dd'" + dateSep + "'MM").toStdString();
        case 8: return ToQDateTime(number).toString("MM'" + dateSep + "'yyyy").toStdString();
        default: return ToQDateTime(number).toString("hh'" + timeSep + "'mm").toStdString();
    }
}

}  // namespace ui
