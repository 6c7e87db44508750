// The file writers of a grid export: the rows of an IGridExportSource in
// their shown order, written as HTML, XML, an Excel workbook (.xlsx), text
// (fixed width or delimited), a Word document (.docx), rich text, CSV, TSV,
// DIF or SYLK. Rows are streamed from the source; only the formats whose
// container must be complete before it is written (.docx) hold the document
// in memory.
//
// A file is written into a temporary file beside the target (".<name>." and
// eight hexadecimal digits), which replaces the target only once it is
// complete: a failure leaves no half file and an existing target unchanged,
// and raises EGridExportError saying which file could not be written and why.
// A missing target folder is created first. Texts that are not valid UTF-8
// have their invalid sequences replaced in the XML, the workbook and the Word
// document, so that these stay well-formed. No windows; any thread.
#pragma once

#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/engine/gridexport/Un_GridExportSource.h"

namespace engine {

class EGridExportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The export types of the grid export dialog and of a task's export setup,
// by the same codes (0 HTML, 1 XML, 2 Excel, 3 Text).
constexpr int kGridExportTypeCount = 4;
extern const char* const ExportFileExtensions[kGridExportTypeCount];
extern const char* const ExportTypeNames[kGridExportTypeCount];

enum class TExportFormat { Html, Xml, Xlsx, Text, Docx, Rtf, Csv, Tsv, Dif, Sylk };

// The format of a grid export type code; Text for a code out of range.
TExportFormat GridExportFormat(int exportType);

struct TExportOptions {
    bool selectedOnly = false;   // only the selected rows (and their group rows)
    bool expandGroups = true;    // the members of collapsed groups too
    std::string delimiter;       // Text: "" fixed width, ",", ";" or "\t"
    bool columnHeaders = true;   // a header row with the captions
    std::string title;           // document title (HTML, Word, workbook)
    bool alternateRows = false;  // HTML: alternating row colours
    bool autoLinks = false;      // HTML: cells that are web or mail addresses become links
    std::string pageFooter;      // workbook print footer, e.g. "Page &P of &N"
    int marginTwips = 0;         // Word and rich text page margins, 0 for the default
};

// Writes the source to the file in the format; see the header comment.
void ExportGridToFile(const IGridExportSource& source, TExportFormat format,
                      const std::filesystem::path& file, const TExportOptions& options);

// The rows as tab-separated text lines (the clipboard form).
std::string ExportGridToText(const IGridExportSource& source, const TExportOptions& options);

// A paragraph of a rich-text document: plain lines in one font.
struct TRtfParagraph {
    std::string text;
    int pointSize = 8;
    bool bold = false;
};

// Text escaped for rich text: the control characters, and every character
// beyond ASCII as a Unicode escape.
std::string RtfEscape(const std::string& text);
// A rich-text document of the paragraphs, in the default sans-serif font;
// the grid export's rich text shares the escaping.
void WriteRtfParagraphs(const std::vector<TRtfParagraph>& paragraphs, std::ostream& out);

}  // namespace engine
