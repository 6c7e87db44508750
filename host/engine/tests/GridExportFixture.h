// A small grouped grid for export tests: two groups by channel, the first
// collapsed, one member of each selected; one text cell with the delimiters
// and a quote, one with markup characters.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "host/engine/gridexport/Un_GridExportSource.h"

namespace gridexport_test {

class TFixtureGrid : public engine::IGridExportSource {
public:
    struct TFixtureRow {
        engine::TGridExportRow row;
        bool selected = false;
        bool collapsedMember = false;  // member of a collapsed group
    };

    TFixtureGrid() {
        rows_ = {
            {{0, true, {"Channel: North"}}, false, false},
            {{1, false, {"A-1", "12.5", "Main, \"east\"; wing"}}, true, true},
            {{1, false, {"A-2", "-3", "<b>&amp</b>"}}, false, true},
            {{0, true, {"Channel: South"}}, false, false},
            {{1, false, {"B-10", "1000", ""}}, true, false},
        };
    }

    std::vector<engine::TGridExportColumn> Columns() const override {
        return {{"Site", 4, false}, {"Value", 0, true}, {"Location", 0, false}};
    }

    void ForEachRow(bool selectedOnly, bool expandGroups,
                    const std::function<bool(const engine::TGridExportRow&)>& row) const override {
        ++walks;
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            const auto& r = rows_[i];
            if (failAfter >= 0 && static_cast<int>(i) >= failAfter) throw std::runtime_error("query failed");
            if (r.row.groupRow) {
                if (selectedOnly && !GroupHasSelected(i)) continue;
            } else {
                if (r.collapsedMember && !expandGroups) continue;
                if (selectedOnly && !r.selected) continue;
            }
            if (!row(r.row)) return;
        }
    }

    int failAfter = -1;  // the walk raises at this row
    mutable int walks = 0;

private:
    bool GroupHasSelected(std::size_t group) const {
        for (std::size_t i = group + 1; i < rows_.size() && !rows_[i].row.groupRow; ++i)
            if (rows_[i].selected) return true;
        return false;
    }
    std::vector<TFixtureRow> rows_;
};

}  // namespace gridexport_test
