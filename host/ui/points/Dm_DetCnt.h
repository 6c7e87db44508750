// The counter values of one readout: its meter's counters with their values
// in the readout, their definitions and mediums, each value turned from the
// medium's base unit into the counter's display unit. The readout may lie in the current
// tables or in an archive day table; the table names come only from the
// archive manager and reach the statement quoted. Main thread only.
#pragma once

#include "host/engine/lists/Un_PagedQuery.h"
#include "host/ui/frames/Un_DbGrid.h"

#include <memory>
#include <string>
#include <vector>

namespace ui {

// The value of an active counter that the readout has no value for.
inline constexpr const char* kNotReadText = "Not read";

// "name" or schema."name".
std::string QuoteTablePath(const std::string& path);
// The readout statement over the two tables, the header id bound to ?1.
std::string DetCntSql(const std::string& headerTable, const std::string& valuesTable);
// The columns of a readout's counters (NAME_LOC, RE_VALF_CALC, RE_DT_LOCAL calculated).
std::vector<TDbGridColumn> DetCntColumns(const std::string& prefix);

class TDmDetCnt {
public:
    TDmDetCnt(engine::TDbConnection& db, int mode);
    ~TDmDetCnt();

    // Nothing when both names are the ones in use.
    void SetTables(const std::string& header, const std::string& values);
    const std::string& HeaderTable() const { return header_; }
    const std::string& ValuesTable() const { return values_; }
    // Opens the readout's rows (-1: none).
    void Open(std::int64_t idRdh);
    void Close();

    engine::TPagedQuery& QuDetCnt() { return query_; }
    TDbGridModel* Model() const { return model_.get(); }
    int Mode() const { return mode_; }

private:
    int mode_;
    std::string header_ = "AMRRDH";
    std::string values_ = "AMRRDT";
    engine::TPagedQuery query_;
    std::unique_ptr<TDbGridModel> model_;
};

}  // namespace ui
