/*
 * Describes the fields of the occurrence list and turns them into grid columns. A base list holds
 * the stored fields and the calculated ones; SetOriginFields puts the fields of the current view
 * kind into its middle, and BuildColumns makes columns of those offered to the user. Call them in
 * that order, because the columns are built from the field list as it stands. Calculated columns
 * read the hidden stored fields of their row at display time, through CalcOf.
 */
#include "host/ui/browsing/Dm_Evn.h"

#include "host/engine/database/Dm_ReadersMain.h"
#include "host/engine/tasks/Un_DateTimeText.h"
#include "host/engine/database/Un_DbTime.h"
#include "host/engine/settings/Un_HostTime.h"

#include <algorithm>
#include <optional>

using namespace engine;

namespace ui {

namespace {

// The origin fields go after the first eight base fields, between CODE_STR and DT_START. Adding or
// removing a base field ahead of DT_START means changing this number.
constexpr int kOriginIndex = 8;

std::vector<TEvnField> BaseFields() {
    // A hidden field gets no column, yet it has to stay available in the rows: CODE_STR, for
    // example, is worked out from ID_OBJ_TYPE, KIND and CODE.
    auto hidden = [](const char* n, const char* l) { return TEvnField{n, QString::fromUtf8(l), 0, false, false, false}; };
    auto calc = [](const char* n, const char* l, int size) { return TEvnField{n, QString::fromUtf8(l), size, true, true, true}; };
    return {hidden("ID_EVN", "Id"),
            hidden("ID_OBJ_TYPE", "Origin"),
            hidden("ID_OBJ", "Object Id"),
            hidden("KIND", "Type"),
            hidden("CODE", "Code"),
            calc("ID_OBJ_TYPE_STR", "Origin", 20),
            calc("KIND_STR", "Type", 20),
            calc("CODE_STR", "Code", 50),
            hidden("DT_START", "Start date, time"),
            calc("DT_START_LOCAL", "Start date, time", 0),
            hidden("DT_END", "End date, time"),
            calc("DT_END_LOCAL", "End date, time", 0),
            TEvnField{"LASTING", "Duration [h]", 0, true, true, false},
            TEvnField{"DESCRIPTION", "Description", 250, true, true, false},
            hidden("LAST_ATTEMPT", "Last attempt"),
            calc("LAST_ATTEMPT_LOCAL", "Last attempt", 0),
            hidden("SYSREAD", "Read")};
}

// A missing, null or unreadable time gives no value, so the cell stays empty and no exception
// leaves the grid's display code.
std::optional<double> TimeOf(const TDbGridModel& m, const std::vector<TDbValue>& row, const char* field) {
    const QVariant v = m.FieldValue(row, field);
    if (!v.isValid() || v.isNull()) return std::nullopt;
    try {
        return DbTextToTime(v.toString().toStdString());
    } catch (const EDbTimeError&) {
        return std::nullopt;
    }
}

// Works out all calculated fields of a row at once. Each calculated column calls it for itself and
// takes one member, so a row showing six such columns runs it six times.
TOccurrenceCalcFields CalcOf(const TDbGridModel& m, const std::vector<TDbValue>& row) {
    TOccurrenceRow r;
    r.idObjType = m.FieldValue(row, "ID_OBJ_TYPE").toInt();
    r.kind = m.FieldValue(row, "KIND").toInt();
    r.code = m.FieldValue(row, "CODE").toInt();
    r.dtStart = TimeOf(m, row, "DT_START");
    r.dtEnd = TimeOf(m, row, "DT_END");
    r.lastAttempt = TimeOf(m, row, "LAST_ATTEMPT");
    return FillOccurrenceCalcFields(r);
}

// Expects a time already converted to local, unlike LocalDateTimeText, which takes UTC and
// converts it. Passing one to the other would shift the time twice or not at all.
QVariant LocalValue(const std::optional<double>& local) {
    if (!local) return {};
    return QString::fromStdString(FormatShortDate(*local) + " " + FormatLongTime(*local));
}

}  // namespace

QString LocalDateTimeText(double utc) {
    const double local = UTCToLocalTime(utc);
    return QString::fromStdString(FormatShortDate(local) + " " + FormatLongTime(local));
}

// The fields that describe an occurrence's source for a view kind. Only the first of each list is
// visible at the start; the rest are offered for the user to add. An unknown kind has none.
std::vector<TEvnField> OriginFields(int viewKind) {
    auto f = [](const char* n, const char* l, int size, bool shown = false) {
        return TEvnField{n, QString::fromUtf8(l), size, shown, true, false};
    };
    switch (viewKind) {
        case 0:
        case 3: return {f("NAME", "Object name", 63, true)};
        case 1:
            return {f("SITE", "Site ID", 15, true), f("SITENO", "Site No", 15), f("SITEMTR", "Meter ID on file", 8),
                    f("SITECST", "Fabrication Number on file", 15), f("STREET", "Site address", 31),
                    f("STREETNO1", "StN1", 5), f("STREETNO2", "StN2", 5), f("CSTNAM", "Customer", 31),
                    f("CSTADD", "Customer Address", 31), f("SITELCT", "Meter Location", 138),
                    f("SITERMK", "Other Remarks", 128), f("MTR_INFO", "Setup", 127), f("CHNNAME", "Channel", 63),
                    f("ACTIVE", "Active", 0)};
        case 2:
            return {f("NAME", "Channel name", 63, true), f("CHN_DESCRIPTION", "Channel description", 127),
                    f("DRIVER", "Channel driver", 127), f("CHN_INFO", "Setup", 63), f("ACTIVE", "Active", 0)};
        case 4: return {f("NAME", "Task name", 63, true)};
        case 5: return {f("NAME", "Receiver name", 63, true)};
        default: return {};
    }
}

TDmEvn::TDmEvn(TDbConnection& db, QObject* parent)
    : QObject(parent), DbMain(db), QuEvn(db, "ID_EVN"), DSEvn(QuEvn), fields_(BaseFields()) {}

// Closes the query while the members that use it still exist.
TDmEvn::~TDmEvn() { QuEvn.Close(); }

void TDmEvn::SetOriginFields(int viewKind) {
    // Has to name every field OriginFields can return. A name absent here would survive a change
    // of view kind and stand beside the new fields.
    static const char* const kOrigin[] = {"NAME",     "CHN_DESCRIPTION", "DRIVER",    "CHN_INFO",  "ACTIVE",
                                          "SITE",     "SITENO",          "STREET",    "SITEMTR",   "SITECST",
                                          "STREETNO1", "STREETNO2",      "CSTNAM",    "CSTADD",    "SITELCT",
                                          "SITERMK",  "MTR_INFO",        "CHNNAME"};
    // Taking out the previous origin fields first brings the list back to the base fields, so
    // kOriginIndex is right again and repeated calls do not pile up duplicates.
    std::erase_if(fields_, [](const TEvnField& f) {
        return std::find_if(std::begin(kOrigin), std::end(kOrigin), [&](const char* n) { return f.name == n; }) !=
               std::end(kOrigin);
    });
    const std::vector<TEvnField> origin = OriginFields(viewKind);
    fields_.insert(fields_.begin() + kOriginIndex, origin.begin(), origin.end());
}

// The prefix goes before each column's name only; the field name stays bare, since the model looks
// values up by it.
std::vector<TDbGridColumn> TDmEvn::BuildColumns(const std::string& prefix) const {
    std::vector<TDbGridColumn> out;
    for (const TEvnField& f : fields_) {
        if (!f.offered) continue;
        // A calculated field has no stored counterpart, so its column gets an empty field name and
        // takes its value from calc below.
        TDbGridColumn c = MakeColumn(prefix + f.name, f.calculated ? std::string() : f.name, f.label,
                                     f.name == "LASTING");
        c.visible = f.visible;
        // Five pixels per character within limits: size 5 gives 25 and is raised to 40, 31 gives
        // 155, and 250 gives 1250 and is cut to 200. Size 0 leaves the width MakeColumn set,
        // unless a line below replaces it.
        if (f.size > 0) c.width = std::clamp(f.size * 5, 40, 200);
        if (f.calculated && f.size == 0) c.width = 130;  // the local times
        if (f.name == "LASTING") c.width = 90;
        // The calc functions capture nothing and work only from the model and row passed in, so
        // the columns stay valid after fields_ changes.
        if (f.name == "ID_OBJ_TYPE_STR")
            c.calc = [](const TDbGridModel& m, const std::vector<TDbValue>& r) {
                return QVariant(QString::fromStdString(CalcOf(m, r).idObjTypeStr));
            };
        else if (f.name == "KIND_STR")
            c.calc = [](const TDbGridModel& m, const std::vector<TDbValue>& r) {
                return QVariant(QString::fromStdString(CalcOf(m, r).kindStr));
            };
        else if (f.name == "CODE_STR")
            c.calc = [](const TDbGridModel& m, const std::vector<TDbValue>& r) {
                return QVariant(QString::fromStdString(CalcOf(m, r).codeStr));
            };
        else if (f.name == "DT_START_LOCAL")
            c.calc = [](const TDbGridModel& m, const std::vector<TDbValue>& r) {
                return LocalValue(CalcOf(m, r).dtStartLocal);
            };
        else if (f.name == "DT_END_LOCAL")
            c.calc = [](const TDbGridModel& m, const std::vector<TDbValue>& r) {
                return LocalValue(CalcOf(m, r).dtEndLocal);
            };
        else if (f.name == "LAST_ATTEMPT_LOCAL")
            c.calc = [](const TDbGridModel& m, const std::vector<TDbValue>& r) {
                return LocalValue(CalcOf(m, r).lastAttemptLocal);
            };
        else if (f.name == "ACTIVE")
            c.calc = [](const TDbGridModel& m, const std::vector<TDbValue>& r) {
                // ACTIVE is a stored field with its text replaced: any number but 0 reads "True",
                // and a row without the field shows an empty cell.
                const QVariant v = m.FieldValue(r, "ACTIVE");
                return v.isValid() ? QVariant(v.toInt() != 0 ? QStringLiteral("True") : QStringLiteral("False"))
                                   : QVariant();
            };
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace ui
