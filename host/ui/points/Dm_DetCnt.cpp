/*
 * Builds the statement and the grid columns for the counters of one readout and shows the rows
 * through a paged query and a grid model. SetTables leaves the query closed on id -1, and Open
 * then runs it for a real readout. SetTables, Open and Close change the query inside the model's
 * Reset, so grid and query change together. The calculated columns read fields of their row by
 * name, so those fields have to stay in the statement.
 */
#include "host/ui/points/Dm_DetCnt.h"

#include "framework/Un_MrapiTexts.h"
#include "host/ui/points/Fr_ReadersMst.h"
#include "host/engine/definitions/Unit_Counter.h"
#include "host/ui/common/Un_ValueToText.h"

namespace ui {

using namespace engine;

// Only the part after the first dot is quoted: arc.AMRRDT becomes arc."AMRRDT", and a name without
// a dot is quoted whole. The schema part goes into the statement as it came, so the caller has to
// supply a plain schema name.
std::string QuoteTablePath(const std::string& path) {
    const auto dot = path.find('.');
    if (dot == std::string::npos) return QuoteSqlIdentifier(path);
    return path.substr(0, dot) + "." + QuoteSqlIdentifier(path.substr(dot + 1));
}

// Every counter of the readout's meter that has a value in it or is active:
// an active counter the meter did not send is listed as not read. A counter
// whose type has no definition shows its stored value, without unit.
std::string DetCntSql(const std::string& headerTable, const std::string& valuesTable) {
    // The outer join on the values keeps counters without a value, and the WHERE clause then drops
    // the inactive ones among them. The display value is (stored - SHIFT) / SCALE, so 1500.0 with
    // shift 0 and scale 1000 reads 1.5; a missing definition gives shift 0 and scale 1, which
    // leaves the stored number. DEFINED tells a missing definition from one with an empty name.
    return "SELECT CNT.CNTORD, CND.CAPTION, CND.NAME, CNT.DESCRIPTION, CNT.DEVICENO, CNT.TARIFFNO, CNT.STORAGENO, "
           "(RDT.RE_VALF - COALESCE(CND.SHIFT, 0))/COALESCE(CND.SCALE, 1) RE_VALF, RDT.RE_VALS, CND.UNT, RDH.RE_DT, "
           "MTR.RE_MTR, MTR.RE_CST, COALESCE(MDM.ID_VALTYPE, 0) ID_VALTYPE, CNT.ID_CND, "
           "(CND.ID_CND IS NOT NULL) DEFINED FROM " +
           QuoteTablePath(headerTable) +
           " RDH INNER JOIN AMRMTR MTR ON (MTR.ID_MTR=RDH.ID_MTR) INNER JOIN AMRCNT CNT ON "
           "(CNT.ID_MSTMTP=MTR.ID_MSTMTP) LEFT OUTER JOIN " +
           QuoteTablePath(valuesTable) +
           " RDT ON (RDT.ID_RDH=RDH.ID_RDH AND RDT.ID_CNT=CNT.ID_CNT) "
           "LEFT OUTER JOIN AMRCND CND ON (CND.ID_CND=CNT.ID_CND) LEFT OUTER JOIN AMRMDM MDM ON "
           "(CND.ID_MDM=MDM.ID_MDM) WHERE RDH.ID_RDH=?1 AND (RDT.ID_CNT IS NOT NULL OR CNT.ACTIVE)";
}

std::vector<TDbGridColumn> DetCntColumns(const std::string& p) {
    auto col = [&](const char* field, const char* caption, bool visible, bool numeric = false) {
        TDbGridColumn c = MakeColumn(p + field, field, caption, numeric);
        c.visible = visible;
        return c;
    };
    auto calc = [&](const char* name, const char* caption, bool visible,
                    std::function<QVariant(const TDbGridModel&, const std::vector<TDbValue>&)> f) {
        TDbGridColumn c = MakeColumn(p + name, "", caption);
        c.visible = visible;
        c.calc = std::move(f);
        return c;
    };
    return {
        col("CNTORD", "Counter", true, true),
        col("CAPTION", "Caption", false),
        col("NAME", "Name", false),
        calc("NAME_LOC", "Caption", true,
             [](const TDbGridModel& m, const std::vector<TDbValue>& r) -> QVariant {
                 std::optional<std::string> name;
                 if (m.FieldValue(r, "DEFINED").toInt() != 0)
                     name = m.FieldValue(r, "NAME").toString().trimmed().toStdString();
                 return QString::fromStdString(
                     CounterCaption(m.FieldValue(r, "CAPTION").toString().trimmed().toStdString(), name,
                                    m.FieldValue(r, "ID_CND").toInt(),
                                    m.FieldValue(r, "DESCRIPTION").toString().trimmed().toStdString()));
             }),
        col("DESCRIPTION", "Description", false),
        calc("RE_VALF_CALC", "Value", true,
             [](const TDbGridModel& m, const std::vector<TDbValue>& r) -> QVariant {
                 if (m.FieldValue(r, "RE_VALF").isNull() && m.FieldValue(r, "RE_VALS").isNull())
                     return QString(kNotReadText);
                 return QString::fromStdString(ValueToText(m.FieldValue(r, "ID_VALTYPE").toInt(),
                                                           m.FieldValue(r, "RE_VALS").toString().toStdString(),
                                                           m.FieldValue(r, "RE_VALF").toDouble()));
             }),
        col("UNT", "Unit", true),
        col("DEVICENO", "Device No", true, true),
        col("TARIFFNO", "Tariff No", true, true),
        col("STORAGENO", "Storage No", true, true),
        col("RE_VALF", "RE_VALF", false, true),
        col("RE_VALS", "RE_VALS", false),
        calc("RE_DT_LOCAL", "Date, time", false,
             [](const TDbGridModel& m, const std::vector<TDbValue>& r) -> QVariant {
                 // A negative index means the column is absent; the cell is then empty instead of
                 // reading outside the row.
                 const int i = m.Query().ColumnIndex("RE_DT");
                 return i < 0 ? QVariant() : QVariant(DbTimeToLocalText(r[static_cast<std::size_t>(i)]));
             }),
        col("RE_DT", "RE_DT", false),
        col("RE_MTR", "Meter ID", false),
        col("RE_CST", "Fabrication Number", false),
        col("ID_VALTYPE", "ID_VALTYPE", false, true),
        NotOffered(col("ID_CND", "Counter ID", false, true)),
        NotOffered(col("DEFINED", "DEFINED", false, true)),
    };
}

// The member defaults name the current tables, and id -1 gives a complete statement that matches
// no readout until Open binds a real one.
TDmDetCnt::TDmDetCnt(TDbConnection& db, int mode) : mode_(mode), query_(db, "CNTORD") {
    model_ = std::make_unique<TDbGridModel>(query_);
    model_->SetColumns(DetCntColumns("cxDetailGridDBTableView"));
    query_.SetSort({{"CNTORD", false}});
    query_.SetSql({DetCntSql(header_, values_), {TDbValue(std::int64_t(-1))}});
}

TDmDetCnt::~TDmDetCnt() { query_.Close(); }

void TDmDetCnt::SetTables(const std::string& header, const std::string& values) {
    if (header == header_ && values == values_) return;
    header_ = header;
    values_ = values;
    // The names are stored first because the new statement is built from them. The query stays
    // closed afterwards, so Open has to follow before rows appear.
    model_->Reset([&] {
        query_.Close();
        query_.SetSql({DetCntSql(header_, values_), {TDbValue(std::int64_t(-1))}});
    });
}

void TDmDetCnt::Open(std::int64_t idRdh) {
    model_->Reset([&] {
        query_.Close();
        query_.SetSql({DetCntSql(header_, values_), {TDbValue(idRdh)}});
        query_.Open();
    });
}

void TDmDetCnt::Close() {
    model_->Reset([&] { query_.Close(); });
}

}  // namespace ui
