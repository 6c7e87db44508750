// The cells of a written workbook's first sheet as a test reads them back:
// each cell's reference, whether it is a number or a text, its value and
// the number format of its style ("General" for none).
#pragma once

#include <zip.h>

#include <filesystem>
#include <map>
#include <pugixml.hpp>
#include <string>

namespace workbook_test {

struct TCell {
    bool number = false;
    std::string value;   // the number as written, or the text
    std::string format;  // the style's number format code
};

// A member of a zip package; "<not a zip>" or "<missing>" when there is none.
inline std::string Member(const std::filesystem::path& file, const char* name) {
    int error = 0;
    zip_t* zip = zip_open(file.c_str(), ZIP_RDONLY, &error);
    if (zip == nullptr) return "<not a zip>";
    std::string data;
    zip_stat_t st;
    if (zip_stat(zip, name, 0, &st) == 0) {
        zip_file_t* f = zip_fopen(zip, name, 0);
        data.resize(st.size);
        zip_fread(f, data.data(), st.size);
        zip_fclose(f);
    } else {
        data = "<missing>";
    }
    zip_close(zip);
    return data;
}

// The cells by reference ("A1", "B2", ...).
inline std::map<std::string, TCell> ReadCells(const std::filesystem::path& file) {
    pugi::xml_document styles, sheet;
    styles.load_string(Member(file, "xl/styles.xml").c_str());
    sheet.load_string(Member(file, "xl/worksheets/sheet1.xml").c_str());
    std::map<int, std::string> codes = {{0, "General"}, {14, "m/d/yyyy"}};
    for (const auto& f : styles.select_nodes("//numFmts/numFmt"))
        codes[f.node().attribute("numFmtId").as_int()] = f.node().attribute("formatCode").value();
    std::vector<int> xfFormats;
    for (const auto& xf : styles.select_nodes("//cellXfs/xf"))
        xfFormats.push_back(xf.node().attribute("numFmtId").as_int());
    std::map<std::string, TCell> cells;
    for (const auto& n : sheet.select_nodes("//sheetData/row/c")) {
        const pugi::xml_node c = n.node();
        TCell cell;
        const std::string type = c.attribute("t").value();
        cell.number = type.empty() || type == "n";
        cell.value = cell.number ? c.child("v").text().get() : c.child("is").child("t").text().get();
        const auto style = static_cast<std::size_t>(c.attribute("s").as_int());
        cell.format = style < xfFormats.size() ? codes[xfFormats[style]] : "General";
        cells[c.attribute("r").value()] = cell;
    }
    return cells;
}

}  // namespace workbook_test
