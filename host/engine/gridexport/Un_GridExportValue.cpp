/*
 * Makes typed workbook cells from a value and the text or strftime format that shows it. Both cell
 * makers start from a default cell, whose kind is Text, and hand it back untouched when the value
 * has no place in a workbook. Number formats are read off the shown text with the separators of
 * the current locale. Date formats are translated code by code, and the locale's own formats are
 * expanded by recursion into the same output string.
 */
#include "host/engine/gridexport/Un_GridExportValue.h"

#include <langinfo.h>

#include <clocale>
#include <cmath>
#include <cstring>

namespace engine {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A literal character of a date format, quoted when the workbook would read
// it as a code.
void AppendLiteral(std::string& out, char c) {
    // These separators pass as they stand. Any other character gets a backslash, so that the "at"
    // of "%d at %H" becomes "\a\t" and is not taken for codes.
    if (std::strchr(" /:.,-()", c) != nullptr) {
        out += c;
    } else {
        out += '\\';
        out += c;
    }
}

// Appends to out, so a nested locale format lands in the middle of the text built so far. depth
// bounds the nesting: a "%x" is expanded at depth 0 and 1 and gives nothing at depth 2, which ends
// the recursion even if a locale's format named itself.
void AppendDateFormat(std::string& out, const char* format, int depth) {
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            AppendLiteral(out, *p);
            continue;
        }
        const char code = *++p;
        // A lone percent sign at the end is dropped. Leaving here also keeps the loop's ++p from
        // stepping past the terminator.
        if (code == '\0') break;
        // Glibc's modifiers ("%Ey", "%-d", ...) change nothing that counts here.
        const char c = (code == 'E' || code == 'O' || code == '-' || code == '_' || code == '0') && p[1] != '\0'
                           ? *++p
                           : code;
        switch (c) {
            case 'd':
                out += "dd";
                break;
            case 'e':
                out += 'd';
                break;
            case 'm':
                out += "mm";
                break;
            case 'y':
                out += "yy";
                break;
            case 'Y':
                out += "yyyy";
                break;
            case 'b':
            case 'h':
                out += "mmm";
                break;
            case 'B':
                out += "mmmm";
                break;
            case 'a':
                out += "ddd";
                break;
            case 'A':
                out += "dddd";
                break;
            case 'H':
            case 'I':
                out += "hh";
                break;
            case 'k':
            case 'l':
                out += 'h';
                break;
            // Minutes and months share the code "mm". The workbook tells them apart by their
            // neighbours: beside hours or seconds it means minutes, as in "hh:mm".
            case 'M':
                out += "mm";
                break;
            case 'S':
                out += "ss";
                break;
            case 'p':
            case 'P':
                out += "AM/PM";
                break;
            case 'T':
                out += "hh:mm:ss";
                break;
            case 'R':
                out += "hh:mm";
                break;
            case 'D':
                out += "mm/dd/yy";
                break;
            case 'F':
                out += "yyyy-mm-dd";
                break;
            case 'x':
                if (depth < 2) AppendDateFormat(out, nl_langinfo(D_FMT), depth + 1);
                break;
            case 'X':
                if (depth < 2) AppendDateFormat(out, nl_langinfo(T_FMT), depth + 1);
                break;
            case 'r':
                if (depth < 2) AppendDateFormat(out, nl_langinfo(T_FMT_AMPM), depth + 1);
                break;
            case 'n':
            case 't':
                out += ' ';
                break;
            case '%':
                AppendLiteral(out, '%');
                break;
            // A code without a workbook counterpart leaves nothing in the format.
            default:
                break;
        }
    }
}

}  // namespace

std::string WorkbookDateFormat(const char* strftimeFormat) {
    std::string out;
    AppendDateFormat(out, strftimeFormat, 0);
    return out;
}

// Only the format comes from the shown text; the cell keeps the full value. With "," for thousands
// and "." as the point, "1,234.50" gives two decimals and grouping, so "#,##0.00".
TGridExportValue NumberCellValue(double value, const std::string& shownText) {
    TGridExportValue cell;
    if (!std::isfinite(value)) return cell;
    const std::lconv* lc = std::localeconv();
    const std::string point = lc->decimal_point && *lc->decimal_point ? lc->decimal_point : ".";
    const std::string thousands = lc->thousands_sep ? lc->thousands_sep : "";
    // The decimals: the digits after the shown text's decimal point.
    std::size_t decimals = 0;
    const std::size_t at = shownText.rfind(point);
    if (at != std::string::npos) {
        std::size_t i = at + point.size();
        while (i < shownText.size() && IsDigit(shownText[i])) ++i, ++decimals;
    }
    // Many locales, "C" among them, have no thousands separator. Without the empty test, find
    // would match an empty string in every text and group every number.
    const bool grouped = !thousands.empty() && shownText.find(thousands) != std::string::npos;
    cell.kind = TGridExportValue::TKind::Number;
    cell.value = value;
    cell.format = grouped ? "#,##0" : "0";
    if (decimals > 0) cell.format += "." + std::string(decimals, '0');
    return cell;
}

TGridExportValue DateTimeCellValue(double value, const char* strftimeFormat) {
    TGridExportValue cell;
    // The workbook's dates start in 1900 and end with 9999.
    if (!std::isfinite(value) || value < 1 || value > 2958465.0) return cell;
    cell.kind = TGridExportValue::TKind::DateTime;
    cell.value = value;
    cell.format = WorkbookDateFormat(strftimeFormat);
    return cell;
}

}  // namespace engine
