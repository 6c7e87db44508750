/*
 * Writes the rows and columns of an IGridExportSource as HTML, XML, an Excel workbook, plain or
 * delimited text, a Word document, RTF, DIF or SYLK. ExportGridToFile reads the columns, lets one
 * writer fill a temporary file next to the target and renames it at the end, so a writer that
 * fails leaves an existing target as it was. The writers take their rows from WalkRows, which puts
 * the header first, except the XML writer, which asks the source itself; all bring rows to the
 * column count with TRowCells. Failed writes are raised as EGridExportError and name the target.
 */
#include "host/engine/gridexport/Un_GridExport.h"

#include <xlsxwriter.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <pugixml.hpp>
#include <random>
#include <sstream>
#include <vector>

#include "platform/Pl_Utf.h"

namespace engine {

// Both arrays are indexed by the export type and must stay in step with the switch in
// GridExportFormat: 0 is HTML, 1 XML, 2 Excel, 3 text.
const char* const ExportFileExtensions[kGridExportTypeCount] = {"html", "xml", "xlsx", "txt"};
const char* const ExportTypeNames[kGridExportTypeCount] = {"HTML", "XML", "Microsoft Excel", "Text"};

TExportFormat GridExportFormat(int exportType) {
    switch (exportType) {
        case 0:
            return TExportFormat::Html;
        case 1:
            return TExportFormat::Xml;
        case 2:
            return TExportFormat::Xlsx;
        // Type 3 and any number outside the list give text, so the function has a result for every
        // int. The arrays above have no such fallback.
        default:
            return TExportFormat::Text;
    }
}

namespace {

namespace fs = std::filesystem;

std::string CannotWrite(const fs::path& file, const std::string& why) {
    return "Cannot write the file " + file.string() + ": " + why;
}

// The temporary file a writer fills; it replaces the target on Commit and is
// removed otherwise.
class TTempTarget {
public:
    // After the constructor an empty file of this object's own exists at Path(); otherwise it has
    // thrown. The file lies in the target's folder because a rename does not work across file
    // systems.
    explicit TTempTarget(const fs::path& target) : target_(target) {
        // A path that ends in a slash has no file name and could not be renamed to.
        if (target.filename().empty()) throw EGridExportError(CannotWrite(target, "no file name"));
        fs::path folder = target.parent_path();
        // A bare file name has no parent path; it means the current folder.
        if (folder.empty()) folder = ".";
        // A missing target folder is made, as a user who named it expects.
        std::error_code made;
        fs::create_directories(folder, made);
        // A folder that exists already sets no error here, so this is reached only when the folder
        // is really not to be had.
        if (made)
            throw EGridExportError(
                CannotWrite(target, "cannot create the folder " + folder.string() + ": " + made.message()));
        std::random_device random;
        // Ends as soon as a file was created. A name already taken leads to another random one, at
        // most 100 times.
        for (int attempt = 0; attempt < 100 && temp_.empty(); ++attempt) {
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(random()));
            // For report.txt this gives a name such as .report.txt.1a2b3c4d; the leading dot keeps
            // the unfinished file out of usual Unix listings.
            const fs::path candidate = folder / ("." + target.filename().string() + suffix);
            // "x": created here or not at all, never someone else's file.
            if (std::FILE* f = std::fopen(candidate.c_str(), "wbx")) {
                std::fclose(f);
                temp_ = candidate;
            } else if (errno != EEXIST) {
                // Any cause other than a taken name, such as a missing permission, would meet the
                // next name too, so there is no further attempt.
                throw EGridExportError(CannotWrite(target, std::strerror(errno)));
            }
        }
        if (temp_.empty()) throw EGridExportError(CannotWrite(target, "no temporary file name is free"));
    }
    ~TTempTarget() {
        if (!committed_) {
            // The error code form does not throw, which matters because this destructor also runs
            // while an exception is on its way.
            std::error_code ec;
            fs::remove(temp_, ec);
        }
    }
    TTempTarget(const TTempTarget&) = delete;
    TTempTarget& operator=(const TTempTarget&) = delete;

    const fs::path& Path() const { return temp_; }
    const fs::path& Target() const { return target_; }

    // Call it once the writer has closed the file. The rename puts the new file in place of an old
    // target in one step; if it fails, committed_ stays false and the destructor removes the
    // temporary file.
    void Commit() {
        if (std::rename(temp_.c_str(), target_.c_str()) != 0)
            throw EGridExportError(CannotWrite(target_, std::strerror(errno)));
        committed_ = true;
    }

private:
    fs::path target_;
    fs::path temp_;
    bool committed_ = false;
};

// An output stream on the temporary file that reports a failed write.
class TTextOut {
public:
    // Keeps a reference to temp, which must therefore outlive this object.
    explicit TTextOut(const TTempTarget& temp) : temp_(temp), buffer_(1 << 16) {
        // A large buffer: rows are written a few bytes at a time.
        out_.rdbuf()->pubsetbuf(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        // Opened after the buffer was set, since a file stream may ignore a buffer it gets once it
        // is open.
        out_.open(temp.Path(), std::ios::binary | std::ios::trunc);
        if (!out_) throw EGridExportError(CannotWrite(temp.Target(), std::strerror(errno)));
    }
    std::ostream& Stream() { return out_; }
    // A failed write only sets a flag on the stream, and the stream's destructor would drop it
    // silently. The writers do not check their output, so this call, made before Commit, is where
    // a full disk is noticed.
    void Close() {
        out_.flush();
        out_.close();
        if (out_.fail()) throw EGridExportError(CannotWrite(temp_.Target(), "write error"));
    }

private:
    const TTempTarget& temp_;
    // Declared before out_ so that it is destroyed after it: the stream may still flush from this
    // memory when it goes.
    std::vector<char> buffer_;
    std::ofstream out_;
};

// Counts code points by skipping UTF-8 continuation bytes, those of the form 10xxxxxx. "é" is two
// bytes, C3 A9, and counts as one. A combining mark counts on its own.
std::size_t CharCount(const std::string& text) {
    std::size_t n = 0;
    for (const unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The cells of a row as columns wide: a group row has its caption in the
// first cell, a data row as many cells as there are columns. The row's own
// cells when they fit, else a copy cut or padded to the width.
class TRowCells {
public:
    // At least one column, so that a caller may read cells[0] even for a grid without columns.
    explicit TRowCells(std::size_t columns) : columns_(std::max<std::size_t>(columns, 1)) {}
    // The result refers either to the row itself or to scratch_, so it is valid only while the row
    // lives and until the next call.
    const std::vector<std::string>& operator()(const TGridExportRow& row) {
        const std::size_t wanted = row.groupRow ? 1 : columns_;
        if (row.cells.size() == wanted) return row.cells;
        // With three columns, the cells a, b become a, b and an empty one, and a, b, c, d lose the
        // d. A group row without cells gets one empty caption.
        scratch_.assign(row.cells.begin(), row.cells.begin() + static_cast<std::ptrdiff_t>(
                                                                   std::min(wanted, row.cells.size())));
        scratch_.resize(wanted);
        return scratch_;
    }

private:
    std::size_t columns_;
    std::vector<std::string> scratch_;
};

// Calls row for every exported row: first the header (when asked for), then
// the source's rows. The header row is a data row of the captions.
void WalkRows(const IGridExportSource& source, const std::vector<TGridExportColumn>& columns,
              const TExportOptions& options,
              const std::function<void(const TGridExportRow&, bool header)>& row) {
    if (options.columnHeaders) {
        TGridExportRow header;
        for (const auto& c : columns) header.cells.push_back(c.caption);
        row(header, true);
    }
    // The callback returns true throughout, so a writer cannot end the walk early; one that has
    // had enough must ignore the remaining rows.
    source.ForEachRow(options.selectedOnly, options.expandGroups, [&](const TGridExportRow& r) {
        row(r, false);
        return true;
    });
}

// True only when the whole text is one finite number. In the C locale "1,234.50" stops at the
// comma and "12 kWh" at the blank, so both stay text.
bool ParseNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it, so a value left from an earlier
    // call would reject a good number.
    errno = 0;
    value = std::strtod(begin, &end);
    // strtod skips leading blanks and accepts "inf" and "nan"; the last two conditions turn those
    // down.
    return errno == 0 && end == begin + text.size() && std::isfinite(value) &&
           text.find_first_of(" \t") == std::string::npos;
}

bool IsNumericCell(const std::vector<TGridExportColumn>& columns, std::size_t column, bool header,
                   const TGridExportRow& row, const std::string& cell, double& value) {
    // Captions and group rows stay text even when they look like numbers, and so does a cell in a
    // column that is not marked numeric. On false the content of value has no meaning.
    return !header && !row.groupRow && column < columns.size() && columns[column].numeric &&
           ParseNumber(cell, value);
}

// The text with every invalid UTF-8 sequence replaced by U+FFFD; valid text
// comes back unchanged.
std::string ValidUtf8(const std::string& text) {
    // Pure ASCII is valid as it stands, which spares most cells the way through UTF-16 and back.
    bool ascii = true;
    for (const unsigned char c : text)
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) return text;
    return platform::Utf16ToUtf8(platform::Utf8ToUtf16(text));
}

// XML 1.0 has no place for most control characters nor for invalid UTF-8.
std::string XmlSafe(const std::string& text) {
    const std::string valid = ValidUtf8(text);
    std::string out;
    out.reserve(valid.size());
    // The unsigned type matters: as signed chars, the bytes from 0x80 up would be negative and be
    // dropped with the control characters. Tab, line feed and carriage return are the ones XML 1.0
    // allows.
    for (const unsigned char c : valid)
        if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') out += static_cast<char>(c);
    return out;
}

// ---------------------------------------------------------------------------
// Text, CSV, TSV and the clipboard

// A cell of delimited text, quoted when it holds the delimiter, a quote or
// a line break.
bool NeedsQuotes(const std::string& cell, const std::string& delimiter) {
    // A delimiter of several characters has to be searched for as a whole; the usual single one is
    // checked together with quotes and line breaks in one pass below.
    if (delimiter.size() != 1)
        return cell.find(delimiter) != std::string::npos || cell.find_first_of("\"\r\n") != std::string::npos;
    const char d = delimiter[0];
    for (const char c : cell)
        if (c == d || c == '"' || c == '\r' || c == '\n') return true;
    return false;
}

// Quotes inside a quoted cell are doubled: a"b becomes "a""b". Other cells are added unchanged.
void AppendDelimitedCell(std::string& line, const std::string& cell, const std::string& delimiter) {
    if (!NeedsQuotes(cell, delimiter)) {
        line += cell;
        return;
    }
    line += '"';
    for (const char c : cell) {
        if (c == '"') line += '"';
        line += c;
    }
    line += '"';
}

// The rows of a fixed-width text kept in an anonymous temporary file
// between the pass that measures the columns and the pass that writes them,
// so that the source is read once and memory stays flat.
class TRowSpool {
public:
    // tmpfile gives a file without a lasting name that disappears when it is closed, so nothing
    // has to be deleted afterwards.
    TRowSpool() : file_(std::tmpfile()) {
        if (file_ == nullptr)
            throw EGridExportError(std::string("Cannot write a temporary file: ") + std::strerror(errno));
        buffer_.reserve(4096);
    }
    ~TRowSpool() { std::fclose(file_); }
    TRowSpool(const TRowSpool&) = delete;
    TRowSpool& operator=(const TRowSpool&) = delete;

    // Layout of a row: number of cells, a byte of flags, the level, then length and bytes of each
    // cell. Lengths instead of separators let a cell hold any byte, also a line break. The numbers
    // are in memory format, as the same process reads them back.
    void Put(const TGridExportRow& row, bool header) {
        buffer_.clear();
        PutNumber(row.cells.size());
        // Bit 0 marks a group row and bit 1 the header; ForEach takes them apart the same way.
        buffer_ += static_cast<char>((row.groupRow ? 1 : 0) | (header ? 2 : 0));
        PutNumber(static_cast<std::size_t>(row.level));
        for (const std::string& cell : row.cells) {
            PutNumber(cell.size());
            buffer_ += cell;
        }
        if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) Failed();
    }

    // Reads the rows back in order.
    void ForEach(const std::function<void(const TGridExportRow&, bool header)>& row) {
        // The C library requires a flush or a seek between writing and reading one stream; the
        // seek also goes back to the first row.
        if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) Failed();
        TGridExportRow r;
        std::size_t count = 0;
        // The file may end only here, where a new row would start. Within a row an end means lost
        // data and is raised as an error.
        while (GetNumber(count, true)) {
            const int flags = std::fgetc(file_);
            std::size_t level = 0;
            if (flags == EOF || !GetNumber(level, false)) Failed();
            r.groupRow = (flags & 1) != 0;
            r.level = static_cast<int>(level);
            // r is used again for each row, so its strings keep their memory; the callback must
            // copy what it wants to keep.
            r.cells.resize(count);
            for (std::string& cell : r.cells) {
                std::size_t size = 0;
                if (!GetNumber(size, false)) Failed();
                cell.resize(size);
                if (size > 0 && std::fread(cell.data(), 1, size, file_) != size) Failed();
            }
            row(r, (flags & 2) != 0);
        }
    }

private:
    void PutNumber(std::size_t n) { buffer_.append(reinterpret_cast<const char*>(&n), sizeof n); }
    bool GetNumber(std::size_t& n, bool endAllowed) {
        const std::size_t got = std::fread(&n, 1, sizeof n, file_);
        if (got == sizeof n) return true;
        // Zero bytes at the end of the file is a regular end; a number read in part is not.
        if (got == 0 && endAllowed && std::feof(file_)) return false;
        Failed();
        return false;
    }
    [[noreturn]] static void Failed() {
        throw EGridExportError(std::string("Cannot use a temporary file: ") + std::strerror(errno));
    }

    std::FILE* file_;
    std::string buffer_;
};

// With a delimiter, rows are written as they come. Without one, the text is padded to fixed widths
// in two passes, the second over the spool. In both forms a group row is just its caption, without
// its level.
void WriteText(const IGridExportSource& source, const std::vector<TGridExportColumn>& columns,
               const TExportOptions& options, std::ostream& out) {
    const std::string& delimiter = options.delimiter;
    TRowCells cellsOf(columns.size());
    if (!delimiter.empty()) {
        std::string line;
        WalkRows(source, columns, options, [&](const TGridExportRow& row, bool) {
            const auto& cells = cellsOf(row);
            line.clear();
            for (std::size_t i = 0; i < cells.size(); ++i) {
                if (i > 0) line += delimiter;
                AppendDelimitedCell(line, cells[i], delimiter);
            }
            line += '\n';
            out.write(line.data(), static_cast<std::streamsize>(line.size()));
        });
        return;
    }
    // Fixed width: the widths are known only after every row was seen.
    std::vector<std::size_t> widths(std::max<std::size_t>(columns.size(), 1), 0);
    // The column's own width is the least it gets; a negative one counts as 0.
    for (std::size_t i = 0; i < columns.size(); ++i)
        widths[i] = static_cast<std::size_t>(std::max(0, columns[i].width));
    TRowSpool spool;
    WalkRows(source, columns, options, [&](const TGridExportRow& row, bool header) {
        // The row is stored as the source gave it; both passes bring it to the column count with
        // cellsOf, so they measure and write the same cells.
        spool.Put(row, header);
        // A long group caption stands alone on its line and must not widen the first column.
        if (row.groupRow) return;
        const auto& cells = cellsOf(row);
        for (std::size_t i = 0; i < cells.size(); ++i) widths[i] = std::max(widths[i], CharCount(cells[i]));
    });
    std::string line;
    spool.ForEach([&](const TGridExportRow& row, bool header) {
        const auto& cells = cellsOf(row);
        line.clear();
        if (row.groupRow) {
            line = cells[0];
        } else {
            for (std::size_t i = 0; i < cells.size(); ++i) {
                if (i > 0) line += ' ';
                // Cannot fall below zero, as the first pass saw this same cell. Padding goes by
                // characters, not bytes, so a cell "é" in a width of 4 gets three blanks.
                const std::size_t pad = widths[i] - CharCount(cells[i]);
                // Numbers are set to the right, while their caption stays on the left.
                const bool right = !header && i < columns.size() && columns[i].numeric;
                if (right) line.append(pad, ' ');
                line += cells[i];
                if (!right) line.append(pad, ' ');
            }
            // On a line of blanks nothing is found, npos + 1 wraps to 0 and the whole line is
            // erased, as wanted.
            line.erase(line.find_last_not_of(' ') + 1);
        }
        out << line << '\n';
    });
}

// ---------------------------------------------------------------------------
// HTML

std::string HtmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            // Needed because HtmlCell also puts the result between the quotes of an href
            // attribute.
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

bool LooksLikeLink(const std::string& cell) {
    if (cell.find_first_of(" \t\"<>") != std::string::npos) return false;
    for (const char* scheme : {"http://", "https://", "mailto:"})
        if (cell.rfind(scheme, 0) == 0 && cell.size() > std::strlen(scheme)) return true;
    return false;
}

std::string HtmlCell(const std::string& cell, const TExportOptions& options) {
    // A no-break space, so that an empty cell still has content and keeps its height.
    if (cell.empty()) return "&#160;";
    const std::string text = HtmlEscape(cell);
    if (options.autoLinks && LooksLikeLink(cell)) return "<a href=\"" + text + "\">" + text + "</a>";
    return text;
}

void WriteHtml(const IGridExportSource& source, const std::vector<TGridExportColumn>& columns,
               const TExportOptions& options, std::ostream& out) {
    TRowCells cellsOf(columns.size());
    // The group cell spans the full table; without columns it is still 1, matching the one cell
    // that TRowCells gives.
    const std::size_t span = std::max<std::size_t>(columns.size(), 1);
    out << "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\" />\n<title>" << HtmlEscape(options.title)
        << "</title>\n<style>\ntable { border-collapse: collapse; }\n"
           "th, td { border: 1px solid #a0a0a0; padding: 2px 4px; }\n"
           "th { font-weight: bold; background: #e0e0e0; }\n"
           "tr.group td { font-weight: bold; background: #f0f0f0; }\n"
           "tr.odd td { background: #f4f8ff; }\n</style>\n</head>\n<body>\n<table>\n";
    // With captions, the body is opened after the header row instead. Either way exactly one tbody
    // is open when the closing tags are written.
    if (!options.columnHeaders) out << "<tbody>\n";
    // Counts data rows alone, so group rows neither take part in the shading nor restart it.
    std::size_t dataRow = 0;
    WalkRows(source, columns, options, [&](const TGridExportRow& row, bool header) {
        const auto& cells = cellsOf(row);
        if (header) {
            out << "<thead><tr>";
            for (const auto& c : cells) out << "<th>" << HtmlCell(c, options) << "</th>";
            out << "</tr></thead>\n<tbody>\n";
            return;
        }
        if (row.groupRow) {
            // 16 pixels for each level on top of 4: level 0 starts at 4 pixels, level 2 at 36.
            out << "<tr class=\"group\"><td colspan=\"" << span
                << "\" style=\"padding-left: " << (row.level * 16 + 4) << "px\">"
                << HtmlCell(cells[0], options) << "</td></tr>\n";
            return;
        }
        out << (options.alternateRows && dataRow % 2 == 1 ? "<tr class=\"odd\">" : "<tr>");
        ++dataRow;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const bool right = i < columns.size() && columns[i].numeric;
            out << (right ? "<td align=\"right\">" : "<td>") << HtmlCell(cells[i], options) << "</td>";
        }
        out << "</tr>\n";
    });
    out << "</tbody>\n</table>\n</body>\n</html>\n";
}

// ---------------------------------------------------------------------------
// XML: one element per row, printed as soon as it is built.

void WriteXml(const IGridExportSource& source, const std::vector<TGridExportColumn>& columns,
              const TExportOptions& options, std::ostream& out) {
    TRowCells cellsOf(columns.size());
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Grid>\n";
    {
        // The head of the file is a small document of its own, printed one level deep inside the
        // Grid element that was written by hand.
        pugi::xml_document doc;
        pugi::xml_node list = doc.append_child("Columns");
        // The list was appended first, so the title is prepended to stand before it.
        if (!options.title.empty()) doc.prepend_child("Title").text().set(XmlSafe(options.title).c_str());
        for (const auto& c : columns) {
            pugi::xml_node column = list.append_child("Column");
            column.append_attribute("caption") = XmlSafe(c.caption).c_str();
            column.append_attribute("width") = c.width;
            column.append_attribute("numeric") = c.numeric;
        }
        // The declaration is already in the output and may occur only once, hence the flag; the
        // last argument is the depth of the indentation.
        doc.print(out, "  ", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8, 1);
    }
    out << "  <Rows>\n";
    // Not through WalkRows: the captions are already in the Columns element, so the option for
    // column headers has no effect on this format.
    source.ForEachRow(options.selectedOnly, options.expandGroups, [&](const TGridExportRow& r) {
        // A new document for every row, freed once it is printed, so memory does not grow with the
        // number of rows.
        pugi::xml_document doc;
        pugi::xml_node row = doc.append_child(r.groupRow ? "Group" : "Row");
        row.append_attribute("level") = r.level;
        const auto& cells = cellsOf(r);
        if (r.groupRow) {
            row.append_attribute("caption") = XmlSafe(cells[0]).c_str();
        } else {
            for (std::size_t i = 0; i < cells.size(); ++i) {
                pugi::xml_node cell = row.append_child("Cell");
                // Without columns the row still has one cell, for which there is no caption to
                // name.
                if (i < columns.size()) cell.append_attribute("column") = XmlSafe(columns[i].caption).c_str();
                cell.text().set(XmlSafe(cells[i]).c_str());
            }
        }
        doc.print(out, "  ", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8, 2);
        return true;
    });
    out << "  </Rows>\n</Grid>\n";
}

// ---------------------------------------------------------------------------
// Excel workbook

constexpr std::size_t kXlsxMaxString = 32767;
constexpr lxw_row_t kXlsxMaxRows = 1048576;

void CheckXlsx(lxw_error error, const TTempTarget& temp) {
    if (error != LXW_NO_ERROR) throw EGridExportError(CannotWrite(temp.Target(), lxw_strerror(error)));
}

void WriteXlsx(const IGridExportSource& source, const std::vector<TGridExportColumn>& columns,
               const TExportOptions& options, const TTempTarget& temp) {
    TRowCells cellsOf(columns.size());
    lxw_workbook_options wbOptions{};
    // In this mode the library keeps just the current row in memory, so rows must be written from
    // top to bottom, as the walk below does.
    wbOptions.constant_memory = LXW_TRUE;  // rows go to disk as they are written
    lxw_workbook* workbook = workbook_new_opt(temp.Path().c_str(), &wbOptions);
    if (workbook == nullptr) throw EGridExportError(CannotWrite(temp.Target(), "cannot create the workbook"));
    // workbook_close frees the workbook in every case; until then a failure
    // must close it too.
    struct TCloser {
        lxw_workbook* wb;
        // Runs when an exception leaves the function. The result of the close is dropped, as the
        // first error is the one to report.
        ~TCloser() {
            if (wb != nullptr) workbook_close(wb);
        }
    } closer{workbook};
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, nullptr);
    lxw_format* bold = workbook_add_format(workbook);
    format_set_bold(bold);
    const std::string title = XmlSafe(options.title);
    if (!title.empty()) {
        lxw_doc_properties properties{};
        properties.title = const_cast<char*>(title.c_str());
        workbook_set_properties(workbook, &properties);
    }
    if (!options.pageFooter.empty())
        worksheet_set_footer(sheet, ("&C" + XmlSafe(options.pageFooter)).c_str());
    // Columns without a width keep Excel's default. The others get one character more than asked
    // for, up to 255, the widest Excel allows.
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i].width > 0)
            worksheet_set_column(sheet, static_cast<lxw_col_t>(i), static_cast<lxw_col_t>(i),
                                 std::min(255, columns[i].width + 1), nullptr);

    // One format per number format the typed cells use.
    std::map<std::string, lxw_format*> numberFormats;
    // The reference is to the map's own entry, which is null on first use and then filled. Cells
    // with the same number format thus share one workbook format instead of adding one each.
    const auto numberFormat = [&](const std::string& code) {
        lxw_format*& format = numberFormats[code];
        if (format == nullptr) {
            format = workbook_add_format(workbook);
            format_set_num_format(format, code.c_str());
        }
        return format;
    };

    lxw_row_t rowIndex = 0;
    bool full = false;
    WalkRows(source, columns, options, [&](const TGridExportRow& row, bool header) {
        // The walk cannot be stopped from here, so the rows after the limit are passed over and
        // the error is raised after it.
        if (full) return;
        // Row numbers start at 0, so 1048575 is the last that fits. The header row counts towards
        // the limit.
        if (rowIndex >= kXlsxMaxRows) {
            full = true;
            return;
        }
        const auto& cells = cellsOf(row);
        lxw_format* format = header || row.groupRow ? bold : nullptr;
        // Excel knows outline levels 0 to 7; a deeper group is held at 7 rather than refused.
        const int level = header ? 0 : std::clamp(row.level, 0, 7);
        if (level > 0) {
            lxw_row_col_options rowOptions{};
            rowOptions.level = static_cast<uint8_t>(level);
            CheckXlsx(worksheet_set_row_opt(sheet, rowIndex, LXW_DEF_ROW_HEIGHT, nullptr, &rowOptions), temp);
        }
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const auto col = static_cast<lxw_col_t>(i);
            double number = 0;
            // A value typed by the source wins over the cell's text. The index is checked because
            // a row may bring fewer values than cells, or none.
            const bool typed = !header && !row.groupRow && i < row.values.size() &&
                               row.values[i].kind != TGridExportValue::TKind::Text;
            if (typed) {
                CheckXlsx(worksheet_write_number(sheet, rowIndex, col, row.values[i].value,
                                                 numberFormat(row.values[i].format)),
                          temp);
            } else if (IsNumericCell(columns, i, header, row, cells[i], number)) {
                CheckXlsx(worksheet_write_number(sheet, rowIndex, col, number, format), temp);
            } else if (!cells[i].empty()) {
                // The workbook's XML takes only valid UTF-8; control characters
                // are escaped by the writer itself.
                std::string text = ValidUtf8(cells[i]);
                // The length is compared in bytes, while Excel counts characters, so text beyond
                // ASCII may be cut sooner than Excel would need.
                if (text.size() > kXlsxMaxString) text.resize(platform::Utf8CutLength(text, kXlsxMaxString));
                CheckXlsx(worksheet_write_string(sheet, rowIndex, col, text.c_str(), format), temp);
            }
        }
        ++rowIndex;
    });
    // Raised with the workbook still open: closer closes it, and the temporary file is removed by
    // its owner.
    if (full)
        throw EGridExportError(
            CannotWrite(temp.Target(), "more rows than a workbook sheet holds (1,048,576)"));
    // Disarmed before the close, not after: workbook_close frees the workbook even when it fails,
    // and a second close would use freed memory.
    closer.wb = nullptr;
    // The library puts the file together in this call, so a full disk may first show here.
    CheckXlsx(workbook_close(workbook), temp);
}

// ---------------------------------------------------------------------------
// Word document: the smallest package a word processor opens.

const char* const kWordNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

void AddWordRun(pugi::xml_node paragraph, const std::string& text, bool bold) {
    pugi::xml_node run = paragraph.append_child("w:r");
    // The properties have to come before the text in a run.
    if (bold) run.append_child("w:rPr").append_child("w:b");
    pugi::xml_node t = run.append_child("w:t");
    // Without this, a word processor may drop blanks at the start and end of the text.
    t.append_attribute("xml:space") = "preserve";
    t.text().set(XmlSafe(text).c_str());
}

std::string WordDocumentXml(const IGridExportSource& source, const std::vector<TGridExportColumn>& columns,
                            const TExportOptions& options) {
    TRowCells cellsOf(columns.size());
    // Unlike the XML export, the whole document is built in memory, so its size grows with the
    // number of rows.
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    decl.append_attribute("standalone") = "yes";
    pugi::xml_node root = doc.append_child("w:document");
    root.append_attribute("xmlns:w") = kWordNamespace;
    pugi::xml_node body = root.append_child("w:body");
    // A single column is written as plain paragraphs, several as a table.
    const bool table = columns.size() > 1;
    pugi::xml_node tbl;
    if (table) {
        tbl = body.append_child("w:tbl");
        pugi::xml_node pr = tbl.append_child("w:tblPr");
        pr.append_child("w:tblStyle").append_attribute("w:val") = "TableGrid";
        pugi::xml_node borders = pr.append_child("w:tblBorders");
        for (const char* side : {"w:top", "w:left", "w:bottom", "w:right", "w:insideH", "w:insideV"}) {
            pugi::xml_node b = borders.append_child(side);
            b.append_attribute("w:val") = "single";
            // Border widths count eighths of a point, so 4 is half a point.
            b.append_attribute("w:sz") = "4";
        }
    }
    WalkRows(source, columns, options, [&](const TGridExportRow& row, bool header) {
        const auto& cells = cellsOf(row);
        const bool bold = header || row.groupRow;
        if (!table) {
            AddWordRun(body.append_child("w:p"), cells[0], bold);
            return;
        }
        pugi::xml_node tr = tbl.append_child("w:tr");
        for (std::size_t i = 0; i < cells.size(); ++i) {
            pugi::xml_node tc = tr.append_child("w:tc");
            // A group row has one cell, stretched over all columns. Its properties must precede
            // the paragraph added below.
            if (row.groupRow)
                tc.append_child("w:tcPr").append_child("w:gridSpan").append_attribute("w:val") =
                    static_cast<unsigned>(columns.size());
            // A table cell must hold at least one paragraph, so an empty cell gets one too.
            AddWordRun(tc.append_child("w:p"), cells[i], bold);
        }
    });
    if (table) body.append_child("w:p");  // a table may not end the body
    // The section's properties have to be the last element of the body.
    pugi::xml_node section = body.append_child("w:sectPr");
    pugi::xml_node size = section.append_child("w:pgSz");
    // In twentieths of a point, 1440 to the inch: 11906 by 16838 is 210 by 297 mm, A4 upright.
    size.append_attribute("w:w") = 11906;
    size.append_attribute("w:h") = 16838;
    // Zero or less writes no margins and leaves them to the word processor.
    if (options.marginTwips > 0) {
        pugi::xml_node margins = section.append_child("w:pgMar");
        for (const char* side : {"w:top", "w:right", "w:bottom", "w:left"})
            margins.append_attribute(side) = options.marginTwips;
        margins.append_attribute("w:header") = 708;
        margins.append_attribute("w:footer") = 708;
        margins.append_attribute("w:gutter") = 0;
    }
    std::ostringstream out;
    // Raw format adds no line breaks or indentation of its own to the document.
    doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
    return out.str();
}

void WriteDocx(const IGridExportSource& source, const std::vector<TGridExportColumn>& columns,
               const TExportOptions& options, const TTempTarget& temp) {
    const std::string contentTypes =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/word/document.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
        "</Types>";
    const std::string rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
        "Target=\"word/document.xml\"/></Relationships>";
    // Built before the archive is opened, so an error raised by the source leaves no open archive
    // behind.
    const std::string document = WordDocumentXml(source, columns, options);

    int error = 0;
    // The temporary file already exists and is empty; truncating makes the library start a new
    // archive instead of reading one.
    zip_t* zip = zip_open(temp.Path().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (zip == nullptr) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, error);
        const std::string why = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        throw EGridExportError(CannotWrite(temp.Target(), why));
    }
    // The reason arrives as a string of its own, made before the call. That matters, as the text
    // of zip_strerror belongs to the archive that zip_discard frees.
    const auto fail = [&](const std::string& why) {
        zip_discard(zip);
        throw EGridExportError(CannotWrite(temp.Target(), why));
    };
    for (const auto& [name, data] :
         {std::pair<const char*, const std::string*>{"[Content_Types].xml", &contentTypes},
          {"_rels/.rels", &rels},
          {"word/document.xml", &document}}) {
        // The library does not copy this memory and reads it when the archive is closed. The three
        // strings must therefore live until zip_close has returned; the 0 tells it not to free
        // them.
        zip_source_t* src = zip_source_buffer(zip, data->data(), data->size(), 0);
        if (src == nullptr) fail(zip_strerror(zip));
        if (zip_file_add(zip, name, src, ZIP_FL_ENC_UTF_8) < 0) {
            // The archive takes over the source only when the file was added; after a failure it
            // is still ours to free.
            zip_source_free(src);
            fail(zip_strerror(zip));
        }
    }
    // The parts are written here. A failed close leaves the archive open, so it is discarded like
    // after any other error.
    if (zip_close(zip) != 0) fail(zip_strerror(zip));
}

// ---------------------------------------------------------------------------
// Rich text


void WriteRtf(const IGridExportSource& source, const std::vector<TGridExportColumn>& columns,
              const TExportOptions& options, std::ostream& out) {
    TRowCells cellsOf(columns.size());
    out << "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fmodern Courier New;}}\n";
    if (options.marginTwips > 0) {
        const int m = options.marginTwips;
        out << "\\margl" << m << "\\margr" << m << "\\margt" << m << "\\margb" << m << "\n";
    }
    // Font sizes count half points, so 18 is 9 points.
    out << "\\f0\\fs18\n";
    const bool table = columns.size() > 1;
    std::string rowDefinition;
    if (table) {
        rowDefinition = "\\trowd\\trgaph60";
        int right = 0;
        for (const auto& c : columns) {
            // A column is as wide as its width or, without one, its caption and 2 more, but at
            // least 8 characters of 120 twips. \cellx wants the right edge, so widths add up: 10
            // and 3 give 1200 and 1200 + 960 = 2160.
            right += std::max(8, c.width > 0 ? c.width : static_cast<int>(CharCount(c.caption)) + 2) * 120;
            rowDefinition += "\\clbrdrt\\brdrs\\clbrdrl\\brdrs\\clbrdrb\\brdrs\\clbrdrr\\brdrs\\cellx" +
                             std::to_string(right);
        }
    }
    WalkRows(source, columns, options, [&](const TGridExportRow& row, bool header) {
        const auto& cells = cellsOf(row);
        const bool bold = header || row.groupRow;
        // A group row leaves the table and stands as a bold paragraph between its rows.
        if (!table || row.groupRow) {
            out << "\\pard\\plain\\f0\\fs18" << (bold ? "\\b " : " ") << RtfEscape(cells[0])
                << (bold ? "\\b0" : "") << "\\par\n";
            return;
        }
        // RTF has no table as such: each row has to bring its own definition.
        out << rowDefinition << "\n";
        for (const auto& c : cells)
            out << "\\pard\\intbl\\plain\\f0\\fs18" << (bold ? "\\b " : " ") << RtfEscape(c) << "\\cell\n";
        out << "\\row\n";
    });
    out << "\\pard\n}\n";
}

// ---------------------------------------------------------------------------
// DIF and SYLK, the older spreadsheet exchange formats

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        // Line breaks are dropped because DIF is read line by line, and one inside a string would
        // shift everything after it.
        if (c != '\r' && c != '\n') out += c;
    }
    return out + "\"";
}

void WriteDif(const IGridExportSource& source, const std::vector<TGridExportColumn>& columns,
              const TExportOptions& options, std::ostream& out) {
    TRowCells cellsOf(columns.size());
    std::size_t rows = 0;
    // The head needs the number of rows before the data, so the source is walked twice and must
    // give the same rows both times, or the count will not fit.
    WalkRows(source, columns, options, [&](const TGridExportRow&, bool) { ++rows; });
    out << "TABLE\n0,1\n"
        << Quoted(options.title) << "\nVECTORS\n0," << std::max<std::size_t>(columns.size(), 1)
        << "\n\"\"\nTUPLES\n0," << rows << "\n\"\"\nDATA\n0,0\n\"\"\n";
    WalkRows(source, columns, options, [&](const TGridExportRow& row, bool header) {
        // Marks the start of a row; the cells that follow take two lines each.
        out << "-1,0\nBOT\n";
        const auto& cells = cellsOf(row);
        for (std::size_t i = 0; i < cells.size(); ++i) {
            double number = 0;
            if (IsNumericCell(columns, i, header, row, cells[i], number)) {
                char text[64];
                // 15 significant digits are what a double holds for certain, so 0.1 is written as
                // 0.1 and not with binary noise.
                std::snprintf(text, sizeof text, "%.15g", number);
                out << "0," << text << "\nV\n";
            } else {
                out << "1,0\n" << Quoted(cells[i]) << "\n";
            }
        }
    });
    out << "-1,0\nEOD\n";
}

std::string SylkText(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\r' || c == '\n') continue;
        // A semicolon separates the fields of a SYLK record and is doubled inside a text: a;b
        // becomes a;;b.
        if (c == ';') out += ';';
        if (c == '"') out += '"';
        out += c;
    }
    return out;
}

void WriteSylk(const IGridExportSource& source, const std::vector<TGridExportColumn>& columns,
               const TExportOptions& options, std::ostream& out) {
    TRowCells cellsOf(columns.size());
    out << "ID;PWXL;N;E\n";
    std::size_t y = 0;
    WalkRows(source, columns, options, [&](const TGridExportRow& row, bool header) {
        // Counted before use, as SYLK numbers its rows and columns from 1; the first cell is
        // C;Y1;X1.
        ++y;
        const auto& cells = cellsOf(row);
        for (std::size_t i = 0; i < cells.size(); ++i) {
            // Can be left out, since each cell states its own position and the later ones do not
            // move.
            if (cells[i].empty()) continue;
            out << "C;Y" << y << ";X" << (i + 1) << ";K";
            double number = 0;
            if (IsNumericCell(columns, i, header, row, cells[i], number)) {
                char text[64];
                std::snprintf(text, sizeof text, "%.15g", number);
                out << text << "\n";
            } else {
                out << "\"" << SylkText(cells[i]) << "\"\n";
            }
        }
    });
    out << "E\n";
}

}  // namespace

void ExportGridToFile(const IGridExportSource& source, TExportFormat format,
                      const std::filesystem::path& file, const TExportOptions& options) {
    // Read before the temporary file is made, so a source that fails here touches nothing on disk.
    const std::vector<TGridExportColumn> columns = source.Columns();
    TTempTarget temp(file);
    // For the writers that fill a stream. The file is flushed, checked and closed within this
    // call, so it is complete before Commit renames it.
    const auto stream = [&](auto write) {
        TTextOut out(temp);
        write(source, columns, options, out.Stream());
        out.Close();
    };
    // A copy whose delimiter CSV and TSV replace; the lambdas for these two pass it on and ignore
    // the options that stream hands them.
    TExportOptions text = options;
    switch (format) {
        case TExportFormat::Html:
            stream(WriteHtml);
            break;
        case TExportFormat::Xml:
            stream(WriteXml);
            break;
        case TExportFormat::Xlsx:
            // This writer and the Word one hand the path of the temporary file to their library,
            // so they do not go through stream.
            WriteXlsx(source, columns, options, temp);
            break;
        case TExportFormat::Text:
            stream(WriteText);
            break;
        case TExportFormat::Docx:
            WriteDocx(source, columns, options, temp);
            break;
        case TExportFormat::Rtf:
            stream(WriteRtf);
            break;
        case TExportFormat::Csv:
            text.delimiter = ",";
            stream([&](auto&, auto&, auto&, std::ostream& out) { WriteText(source, columns, text, out); });
            break;
        case TExportFormat::Tsv:
            text.delimiter = "\t";
            stream([&](auto&, auto&, auto&, std::ostream& out) { WriteText(source, columns, text, out); });
            break;
        case TExportFormat::Dif:
            stream(WriteDif);
            break;
        case TExportFormat::Sylk:
            stream(WriteSylk);
            break;
    }
    // Reached only when the writer has not thrown; otherwise temp removes its file on the way out.
    temp.Commit();
}

// The same text as the TSV file, with tabs whatever delimiter the options name.
std::string ExportGridToText(const IGridExportSource& source, const TExportOptions& options) {
    TExportOptions text = options;
    text.delimiter = "\t";
    std::ostringstream out;
    WriteText(source, source.Columns(), text, out);
    return out.str();
}

std::string RtfEscape(const std::string& text) {
    std::string out;
    for (const char16_t u : platform::Utf8ToUtf16(text)) {
        if (u == '\\' || u == '{' || u == '}') {
            out += '\\';
            out += static_cast<char>(u);
        } else if (u == '\t') {
            // The blank ends the control word and is not part of the text; without it the next
            // letters would be read as part of the word.
            out += "\\tab ";
        } else if (u == '\n') {
            out += "\\line ";
        } else if (u < 0x20) {
            // Drops the carriage return among others, so a Windows line end gives one \line, not
            // two.
            continue;
        } else if (u < 0x80) {
            out += static_cast<char>(u);
        } else {
            out += "\\u" + std::to_string(static_cast<std::int16_t>(u)) + "?";
        }
    }
    return out;
}

void WriteRtfParagraphs(const std::vector<TRtfParagraph>& paragraphs, std::ostream& out) {
    out << "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fswiss Arial;}}\n";
    // Every paragraph resets its formatting first, so bold and size do not run on into the next.
    // The point size is doubled because \fs counts half points: 10 becomes \fs20.
    for (const TRtfParagraph& p : paragraphs)
        out << "\\pard\\plain\\f0\\fs" << p.pointSize * 2 << (p.bold ? "\\b " : " ") << RtfEscape(p.text)
            << (p.bold ? "\\b0" : "") << "\\par\n";
    out << "}\n";
}

}  // namespace engine
