/*
 * Moves driver setups between the configuration tables and the driver's dialog, and keeps track of
 * which meter is current at a metering point. A setup is one comma text: pairs of number and value
 * for a channel, triples of group, number and value for a metering point. SetupChannel and
 * SetupMeter find the driver, load the text, let the driver edit it and then store summary and
 * rows in one transaction. Saving deletes the old rows and inserts the new ones. A meter is
 * current while its DT_END is NULL, and a setup that changes the meter type closes it.
 */
#include "host/engine/definitions/Un_MeterSetup.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <cmath>
#include <optional>

#include "framework/Mrapi.h"
#include "framework/Un_MrapiDateTime.h"
#include "framework/Un_MrapiStrings.h"
#include "framework/Un_ParamsDescription.h"
#include "framework/Un_TimeZoneYearList.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_DbTime.h"
#include "host/engine/drivers/Un_MrapiFunctions.h"
#include "platform/Pl_IniFile.h"
#include "platform/Pl_Library.h"

namespace engine {

namespace fs = std::filesystem;

namespace {

// The bytes after the first of a UTF-8 character have the form 10xxxxxx. In é, stored as C3 A9, C3
// & C0 is C0 and A9 & C0 is 80, so only the second byte matches.
bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The first max characters (code points) of a UTF-8 text.
std::string CutToCharacters(std::string_view text, std::size_t max) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (IsContinuation(static_cast<unsigned char>(text[i]))) continue;
        // The cut falls on the first byte of the character after the limit, so no character is
        // split. For aé€ and max 2 the first bytes are at 0, 1 and 3; at 3 the count is 2, and
        // bytes 0 to 2 are returned.
        if (count == max) return std::string(text.substr(0, i));
        ++count;
    }
    return std::string(text);
}

// The UTF-16 units a text takes in a driver buffer.
std::size_t Utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (unsigned char c : text) {
        if (IsContinuation(c)) continue;
        // A first byte from F0 up starts a four-byte character, which UTF-16 writes as two units;
        // shorter ones take one.
        units += (c >= 0xF0) ? 2 : 1;
    }
    return units;
}

// Measured in UTF-16 units, because that is what the driver buffer holds. A long setup is refused
// and not cut, as a cut would lose parameters. A text of exactly kSetupTextMaxLength units passes.
std::string CheckedSetup(std::string text, const std::string& what) {
    if (Utf16Length(text) > kSetupTextMaxLength)
        throw ESetupStorageError("The setup of " + what + " is longer than " + std::to_string(kSetupTextMaxLength) +
                                 " characters");
    return text;
}

// Serves the group numbers of a meter setup as well as the parameter numbers.
std::int32_t IdOf(const std::string& text, const std::string& what) {
    const auto v = mrapi::TryStrToInt(text);
    if (!v) throw ESetupStorageError("The setup of " + what + " is invalid: '" + text + "' is not a parameter number");
    return *v;
}

// An index past the end gives an empty text, which the save functions read as no caption given.
// The names text may therefore be shorter than the setup, or empty.
std::string Item(const std::vector<std::string>& items, std::size_t i) {
    return i < items.size() ? items[i] : std::string();
}

std::string ChannelWhat(std::int32_t id) {
    return "channel " + std::to_string(id);
}
std::string MeterWhat(std::int32_t id) {
    return "metering point " + std::to_string(id);
}

// Pairs BeginWait with EndWait on every way out of a scope, exceptions included. It keeps a
// reference, so the interface must outlive it. Copying is barred because a copy would call EndWait
// a second time.
class TWaitCursor {
public:
    explicit TWaitCursor(ISetupUserInterface& ui) : ui_(ui) { ui_.BeginWait(); }
    ~TWaitCursor() { ui_.EndWait(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;

private:
    ISetupUserInterface& ui_;
};

// The driver buffers of one dialog call.
struct TSetupBuffers {
    TMrapiSetupBuffer setup{};
    TMrapiSetupBuffer names{};
    TMrapiShortString<127> summary{};
    // Setup and names are both input and output: the caller fills them here and reads them back
    // after the dialog call. The summary starts zeroed and is output only.
    explicit TSetupBuffers(std::string_view text, std::string_view namesText = {}) {
        mrapi::WriteSetupText(setup, text);
        mrapi::WriteSetupText(names, namesText);
    }
};

}  // namespace

fs::path SpecialSettingsFile() {
    return platform::ExecutableFolder() / kSpecialSettingsFileName;
}

// The edit and setup functions ask this first and return false when it is false, before an
// argument, a table or the dialog is touched.
bool IsDriverSetupEnabled() {
    return true;
}

void DeleteSetupRows(TDbConnection& db, std::string_view table, std::string_view keyColumn, std::int32_t id) {
    // Names of tables and columns cannot be bound as parameters and go into the SQL as text, so
    // just these two pairs are let through.
    const bool known = (table == "AMRCHNCNF" && keyColumn == "ID_CHN") || (table == "AMRMSTCNF" && keyColumn == "ID_MST");
    if (!known)
        throw ESetupStorageError("Setup rows cannot be deleted from " + std::string(table) + "." +
                                 std::string(keyColumn));
    auto st_lease = db.Cached("DELETE FROM \"" + std::string(table) + "\" WHERE " + std::string(keyColumn) + "=?");
    SQLite::Statement& st = *st_lease;
    st.bind(1, id);
    // The lambda can run more than once. The reset readies the statement for another run and
    // leaves the bound id in place.
    RetryRecordLock([&] { st.reset(); return st.exec(); }, std::string(table));
}

std::string LoadChannelSetup(std::int32_t channelId, TDbConnection& db) {
    auto st_lease = db.Cached("SELECT PARAMNO, PARAMVALUE FROM AMRCHNCNF WHERE ID_CHN=? ORDER BY ID_CHN, PARAMNO");
    SQLite::Statement& st = *st_lease;
    st.bind(1, channelId);
    std::vector<std::string> items;
    while (st.executeStep()) {
        items.push_back(st.getColumn(0).getString());
        // A NULL value still adds an item; without it the numbers and values that follow would
        // change places in the pairs.
        items.push_back(st.getColumn(1).isNull() ? std::string() : st.getColumn(1).getString());
    }
    return CheckedSetup(mrapi::WriteCommaText(items), ChannelWhat(channelId));
}

// Replaces the whole setup of the channel: a parameter absent from the text loses its row, and a
// text without items leaves no rows. Captions are matched to values by position, item i + 1 in
// both lists, not by parameter number.
void SaveChannelSetup(std::int32_t channelId, TDbConnection& db, std::string_view setup, std::string_view names) {
    const std::string what = ChannelWhat(channelId);
    const auto items = mrapi::ReadCommaText(setup);
    const auto captions = mrapi::ReadCommaText(names);
    // An odd count means at least one item, so back() is valid here.
    if (items.size() % 2 != 0)
        throw ESetupStorageError("The setup of " + what + " is invalid: parameter " + items.back() + " has no value");
    // IdOf can still throw in the loop, after the old rows are deleted. The delete and the inserts
    // share this transaction so that they stand or fall together.
    TNestedTransaction transaction(db);
    DeleteSetupRows(db, "AMRCHNCNF", "ID_CHN", channelId);
    auto insert_lease = db.Cached("INSERT INTO AMRCHNCNF (ID_CHN, PARAMNO, PARAMNAME, PARAMVALUE, SYSCHANGED) "
                             "VALUES (?, ?, ?, ?, ?)");
    SQLite::Statement& insert = *insert_lease;
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
        const std::int32_t paramId = IdOf(items[i], what);
        // The captions must be unique per channel: a parameter the names text
        // leaves without one takes the shared caption of its ParamID.
        std::string caption = Item(captions, i + 1);
        if (caption.empty()) caption = mrapi::ChannelParamCaption(paramId).value_or("Parameter " + items[i]);
        // A statement that has run takes no new values until it is reset.
        insert.reset();
        insert.bind(1, channelId);
        insert.bind(2, paramId);
        // Caption and value are cut to the limit without an error, counted in characters, unlike a
        // setup text that is too long as a whole.
        insert.bind(3, CutToCharacters(caption, kSetupParamMaxLength));
        insert.bind(4, CutToCharacters(items[i + 1], kSetupParamMaxLength));
        BindTime(insert, 5, mrapi::UTCNow());
        insert.exec();
    }
    transaction.Commit();
}

std::string LoadMeterSetup(std::int32_t meteringPointId, TDbConnection& db, const fs::path& specialSettings) {
    auto st_lease = db.Cached("SELECT PARAMTYPE, PARAMNO, PARAMVALUE FROM AMRMSTCNF WHERE ID_MST=? "
                         "ORDER BY ID_MST, PARAMTYPE, PARAMNO");
    SQLite::Statement& st = *st_lease;
    st.bind(1, meteringPointId);
    std::vector<std::string> items;
    // Set by the meter type row. The value is compared as text, and only 810 and 811 get the extra
    // parameter.
    bool profileMeter = false;
    while (st.executeStep()) {
        const std::string value = st.getColumn(2).isNull() ? std::string() : st.getColumn(2).getString();
        items.push_back(st.getColumn(0).getString());
        items.push_back(st.getColumn(1).getString());
        items.push_back(value);
        if (st.getColumn(1).getInt() == kMeterTypeParamId && (value == "810" || value == "811")) profileMeter = true;
    }
    // Added after the last row, once the query is through, and before the length check so that it
    // counts towards the limit.
    if (profileMeter) AppendProfilePeriodParam(db, meteringPointId, items, specialSettings);
    return CheckedSetup(mrapi::WriteCommaText(items), MeterWhat(meteringPointId));
}

// Gives group, number and caption in the order of LoadMeterSetup, so the two lists match by
// position as SaveMeterSetup expects. The triple that LoadMeterSetup may append has no counterpart
// here; being last, it shifts nothing.
std::string LoadMeterSetupNames(std::int32_t meteringPointId, TDbConnection& db) {
    auto st_lease = db.Cached("SELECT PARAMTYPE, PARAMNO, PARAMNAME FROM AMRMSTCNF WHERE ID_MST=? "
                         "ORDER BY ID_MST, PARAMTYPE, PARAMNO");
    SQLite::Statement& st = *st_lease;
    st.bind(1, meteringPointId);
    std::vector<std::string> items;
    while (st.executeStep())
        for (int c = 0; c < 3; ++c) items.push_back(st.getColumn(c).getString());
    return mrapi::WriteCommaText(items);
}

// Replaces the stored rows as SaveChannelSetup does, in steps of three. The current meter is
// checked afterwards in the same transaction, so the new rows and the closing of a meter take
// effect together.
void SaveMeterSetup(std::int32_t meteringPointId, TDbConnection& db, std::string_view setup, std::string_view names) {
    const std::string what = MeterWhat(meteringPointId);
    const auto items = mrapi::ReadCommaText(setup);
    const auto captions = mrapi::ReadCommaText(names);
    if (items.size() % 3 != 0)
        throw ESetupStorageError("The setup of " + what + " is invalid: its last parameter is incomplete");
    TNestedTransaction transaction(db);
    DeleteSetupRows(db, "AMRMSTCNF", "ID_MST", meteringPointId);
    auto insert_lease = db.Cached("INSERT INTO AMRMSTCNF (ID_MST, PARAMTYPE, PARAMNO, PARAMNAME, PARAMVALUE, SYSCHANGED) "
                             "VALUES (?, ?, ?, ?, ?, ?)");
    SQLite::Statement& insert = *insert_lease;
    for (std::size_t i = 0; i + 2 < items.size(); i += 3) {
        const std::int32_t group = IdOf(items[i], what);
        const std::int32_t paramId = IdOf(items[i + 1], what);
        // This parameter gets no row. The index still moves on by three, so the captions of later
        // parameters stay aligned.
        if (paramId == kProfilePeriodParamId) continue;
        std::string caption = Item(captions, i + 2);
        if (caption.empty()) caption = mrapi::MeterParamCaption(group, paramId).value_or("Parameter " + items[i + 1]);
        insert.reset();
        insert.bind(1, meteringPointId);
        insert.bind(2, group);
        insert.bind(3, paramId);
        insert.bind(4, CutToCharacters(caption, kSetupParamMaxLength));
        insert.bind(5, CutToCharacters(items[i + 2], kSetupParamMaxLength));
        BindTime(insert, 6, mrapi::UTCNow());
        insert.exec();
    }
    // Read after the inserts, so it is the type of the new setup, or -1 when that has no type
    // parameter.
    const std::int32_t type = GetMeterTypeParam(meteringPointId, db);
    auto current_lease = db.Cached("SELECT ID_MTP FROM AMRMSTMTP MSTMTP INNER JOIN AMRMTR MTR "
                              "ON (MSTMTP.ID_MSTMTP=MTR.ID_MSTMTP) WHERE (MTR.DT_END IS NULL) AND (MSTMTP.ID_MST=?)");
    SQLite::Statement& current = *current_lease;
    current.bind(1, meteringPointId);
    // With a current meter of ID_MTP 10, a setup of type 12 closes it and one of type 10 leaves it
    // open. No new meter is created here, and without a current meter nothing is closed.
    if (current.executeStep() && current.getColumn(0).getInt() != type) CloseCurrentMeters(db, meteringPointId);
    transaction.Commit();
}

// The three texts are replaced only when the driver call returns true, so after false the caller
// still holds what it passed in.
bool EditChannelSetup(std::int32_t driverId, std::string& setup, std::string& names, std::string& summary) {
    if (!IsDriverSetupEnabled()) return false;
    TSetupBuffers b(setup, names);
    if (!MrapiSetupChannel(driverId, 0, b.setup, b.names, &b.summary)) return false;
    setup = mrapi::ReadSetupText(b.setup);
    names = mrapi::ReadSetupText(b.names);
    summary = mrapi::ReadShortString(b.summary);
    return true;
}

bool EditMeterSetup(std::int32_t driverId, std::string& setup, std::string& names, std::int32_t& meterType,
                    std::string& summary) {
    if (!IsDriverSetupEnabled()) return false;
    TSetupBuffers b(setup, names);
    // The driver gets a copy, so meterType keeps its value when the call returns false.
    std::int32_t type = meterType;
    if (!MrapiSetupMeter(driverId, 0, b.setup, b.names, &type, &b.summary)) return false;
    setup = mrapi::ReadSetupText(b.setup);
    names = mrapi::ReadSetupText(b.names);
    summary = mrapi::ReadShortString(b.summary);
    meterType = type;
    return true;
}

// Returns true once the new setup is stored, and false with nothing written when the dialog call
// returns false. A channel that does not exist raises an error.
bool SetupChannel(TDbConnection& db, std::int32_t channelId, ISetupUserInterface& ui) {
    if (!IsDriverSetupEnabled()) return false;
    TWaitCursor wait(ui);
    std::int32_t driverId = 0;
    {
        // The block gives the cached statement back before the dialog opens, so the query is not
        // held while the user edits.
        auto row_lease = db.Cached("SELECT DRIVER_ID FROM AMRCHN WHERE ID_CHN=?");
    SQLite::Statement& row = *row_lease;
        row.bind(1, channelId);
        if (!row.executeStep()) throw ESetupStorageError("Channel " + std::to_string(channelId) + " does not exist");
        driverId = row.getColumn(0).getInt();
    }
    // Names and summary start empty, so the dialog is not given the stored captions; both hold
    // what the driver wrote once the call returns true.
    std::string setup = LoadChannelSetup(channelId, db), names, summary;
    if (!EditChannelSetup(driverId, setup, names, summary)) return false;
    // The driver checks the new setup here; a setup it rejects raises before
    // anything is written.
    TMrapiSetupBuffer buffer{};
    mrapi::WriteSetupText(buffer, setup);
    const int type = MrapiGetChannelInfo(driverId, 0, buffer, cqActiveMode) ? 0 : 1;

    // SaveChannelSetup opens its own transaction inside this one, so summary, type and parameters
    // are kept or dropped together. It starts after the dialog and is therefore not open while the
    // user edits.
    TNestedTransaction transaction(db);
    auto update_lease = db.Cached("UPDATE AMRCHN SET CHN_INFO=?, TYPE=? WHERE ID_CHN=?");
    SQLite::Statement& update = *update_lease;
    update.bind(1, summary);
    update.bind(2, type);
    update.bind(3, channelId);
    RetryRecordLock([&] { update.reset(); return update.exec(); }, "AMRCHN");
    SaveChannelSetup(channelId, db, setup, names);
    transaction.Commit();
    return true;
}

// Takes the same path as SetupChannel with two differences: a missing driver is shown to the user
// and not raised, and the driver is not asked about the new setup between the dialog and the
// writes.
bool SetupMeter(TDbConnection& db, std::int32_t meteringPointId, ISetupUserInterface& ui) {
    if (!IsDriverSetupEnabled()) return false;
    TWaitCursor wait(ui);
    const std::int32_t driverId = GetMeterDriverId(meteringPointId, db);
    if (driverId == 0) {
        ui.ShowError(kSelectValidChannel);
        return false;
    }
    std::string setup = LoadMeterSetup(meteringPointId, db), names, summary;
    std::int32_t meterType = 0;
    if (!EditMeterSetup(driverId, setup, names, meterType, summary)) return false;

    TNestedTransaction transaction(db);
    auto update_lease = db.Cached("UPDATE AMRMST SET MTR_INFO=? WHERE ID_MST=?");
    SQLite::Statement& update = *update_lease;
    update.bind(1, summary);
    update.bind(2, meteringPointId);
    RetryRecordLock([&] { update.reset(); return update.exec(); }, "AMRMST");
    // The meter type is read back from the stored rows, not taken from the dialog.
    SaveMeterSetup(meteringPointId, db, setup, names);
    transaction.Commit();
    return true;
}

// The result 0 stands for no driver: the metering point does not exist, has no channel, or its
// channel has a NULL DRIVER_ID.
std::int32_t GetMeterDriverId(std::int32_t meteringPointId, TDbConnection& db) {
    auto st_lease = db.Cached("SELECT DRIVER_ID FROM AMRCHN WHERE ID_CHN IN (SELECT ID_CHN FROM AMRMST WHERE ID_MST=?)");
    SQLite::Statement& st = *st_lease;
    st.bind(1, meteringPointId);
    if (!st.executeStep() || st.getColumn(0).isNull()) return 0;
    return st.getColumn(0).getInt();
}

// The result -1 means that there is no type row. A row whose value is NULL or not a number raises
// instead, so a caller can tell an absent type from a broken one.
std::int32_t GetMeterTypeParam(std::int32_t meteringPointId, TDbConnection& db) {
    auto st_lease = db.Cached("SELECT PARAMVALUE FROM AMRMSTCNF WHERE (ID_MST=?) AND (PARAMTYPE=?) AND (PARAMNO=?)");
    SQLite::Statement& st = *st_lease;
    st.bind(1, meteringPointId);
    st.bind(2, kMeterTypeParamGroup);
    st.bind(3, kMeterTypeParamId);
    if (!st.executeStep()) return -1;
    const std::string text = st.getColumn(0).isNull() ? std::string() : st.getColumn(0).getString();
    const auto v = mrapi::TryStrToInt(text);
    if (!v)
        throw ESetupStorageError("The meter type of " + MeterWhat(meteringPointId) + " is not a number: '" + text +
                                 "'");
    return *v;
}

// Looks under all meter types linked to the metering point and gives an empty text when no meter
// is open.
std::string GetCurrentMeterId(std::int32_t meteringPointId, TDbConnection& db) {
    auto st_lease = db.Cached("SELECT RE_MTR FROM AMRMTR WHERE (DT_END IS NULL) AND "
                         "(ID_MSTMTP IN (SELECT ID_MSTMTP FROM AMRMSTMTP WHERE ID_MST=?))");
    SQLite::Statement& st = *st_lease;
    st.bind(1, meteringPointId);
    return st.executeStep() ? st.getColumn(0).getString() : std::string();
}

bool CloseCurrentMeters(TDbConnection& db, std::int32_t meteringPointId) {
    // ?1 is bound once and used twice, so DT_END and SYSCHANGED hold the same time. The update
    // covers all open meters of the point, whatever their type, and finding none is not an error.
    auto st_lease = db.Cached("UPDATE AMRMTR SET DT_END=?1, SYSCHANGED=?1 WHERE (DT_END IS NULL) AND "
                         "(ID_MSTMTP IN (SELECT ID_MSTMTP FROM AMRMSTMTP WHERE ID_MST=?2))");
    SQLite::Statement& st = *st_lease;
    BindTime(st, 1, mrapi::UTCNow());
    st.bind(2, meteringPointId);
    RetryRecordLock([&] { st.reset(); return st.exec(); }, "AMRMTR");
    return true;
}

// Adds a meter without closing the one before it; ReplaceCurrentMeter does both.
void CreateCurrentMeter(TDbConnection& db, std::int32_t meterTypeId, std::int32_t meteringPointId,
                        std::string_view fabricationNumber, std::string_view meterId) {
    TNestedTransaction transaction(db);
    std::int64_t link = 0;
    {
        auto find_lease = db.Cached("SELECT ID_MSTMTP FROM AMRMSTMTP WHERE (ID_MST=?) AND (ID_MTP=?)");
    SQLite::Statement& find = *find_lease;
        find.bind(1, meteringPointId);
        find.bind(2, meterTypeId);
        if (find.executeStep()) link = find.getColumn(0).getInt64();
    }
    // 0 marks a link that was not found. An existing pair of metering point and type is reused, so
    // a type that comes back after a change does not get a second link row.
    if (link == 0) {
        auto insert_lease = db.Cached("INSERT INTO AMRMSTMTP (ID_MST, ID_MTP, SYSCHANGED) VALUES (?, ?, ?)");
    SQLite::Statement& insert = *insert_lease;
        insert.bind(1, meteringPointId);
        insert.bind(2, meterTypeId);
        BindTime(insert, 3, mrapi::UTCNow());
        insert.exec();
        // Must be read before the next insert on this connection, which would replace it.
        link = db.LastInsertId();
    }
    auto meter_lease = db.Cached("INSERT INTO AMRMTR (ID_MSTMTP, RE_MTR, RE_CST, SYSCHANGED) VALUES (?, ?, ?, ?)");
    SQLite::Statement& meter = *meter_lease;
    meter.bind(1, link);
    meter.bind(2, std::string(meterId));
    meter.bind(3, std::string(fabricationNumber));
    BindTime(meter, 4, mrapi::UTCNow());
    meter.exec();
    transaction.Commit();
}

void ReplaceCurrentMeter(TDbConnection& db, std::int32_t meterTypeId, std::int32_t meteringPointId,
                         std::string_view fabricationNumber, std::string_view meterId) {
    TNestedTransaction transaction(db);
    // Closing comes first: after the insert it would close the new meter as well, since it takes
    // all open ones.
    CloseCurrentMeters(db, meteringPointId);
    CreateCurrentMeter(db, meterTypeId, meteringPointId, fabricationNumber, meterId);
    transaction.Commit();
}

// Appends one triple whose value is a number of days, taken from the settings file, else from the
// age of the latest quarter-hour series in AMRRDH, else 33.
void AppendProfilePeriodParam(TDbConnection& db, std::int32_t meteringPointId, std::vector<std::string>& list,
                              const fs::path& specialSettings) {
    std::int64_t days = 0;
    // A missing or unreadable file, or a failing query, leaves the default.
    try {
        // A value other than 0 skips the query; a negative one ends at the default below.
        days = platform::TIniFile::Load(specialSettings).ReadInteger(kSpecialSettingsSection, kProfilePeriodKey, 0);
        if (days == 0) {
            // Newest first, and only times on a full quarter of an hour that belong to meters
            // still open. If these 20 rows hold no series, the default applies.
            auto st_lease = db.Cached("SELECT AMRRDH.RE_DT FROM AMRRDH, AMRMTR, AMRMSTMTP WHERE AMRMSTMTP.ID_MST=? AND "
                                 "AMRMSTMTP.ID_MSTMTP=AMRMTR.ID_MSTMTP AND AMRRDH.ID_MTR=AMRMTR.ID_MTR AND "
                                 "AMRMTR.DT_END IS NULL AND strftime('%S', AMRRDH.RE_DT)='00' AND "
                                 "strftime('%M', AMRRDH.RE_DT) IN ('00', '15', '30', '45') "
                                 "ORDER BY AMRRDH.RE_DT DESC LIMIT 20");
    SQLite::Statement& st = *st_lease;
            st.bind(1, meteringPointId);
            constexpr std::int64_t kQuarter = 15 * 60 * 1000;
            std::optional<std::int64_t> start;
            std::int64_t expected = 0;
            int run = 0;
            // Looks for five rows a quarter of an hour apart, going back in time. For 12:00,
            // 11:45, 11:30, 11:15 and 11:00 the first sets start and the other four raise run to
            // 4.
            while (st.executeStep()) {
                const std::int64_t t = mrapi::DateTimeToMilliseconds(ColumnTimeOrNever(st.getColumn(0)));
                // Allows one second either way. The expected time moves in exact quarters from
                // start, so small deviations do not add up.
                if (start && std::llabs(t - expected) <= 1000) {
                    if (++run == 4) break;
                    expected -= kQuarter;
                } else {
                    // The first row, a gap or a repeated time starts a series here. After 12:00
                    // and 12:00 again, expected is 11:45 and run is back at 0.
                    start = t;
                    expected = t - kQuarter;
                    run = 0;
                }
            }
            if (run == 4) {
                // Both ends in UTC: the stored times are UTC.
                const std::int64_t now = mrapi::DateTimeToMilliseconds(mrapi::UTCNow());
                // Full hours since the newest time of the series, then rounded up to days: 48
                // hours give (48 + 23) / 24 = 2, and 49 give 3.
                const std::int64_t hours = (now - *start) / (3600 * 1000);
                days = (hours + 23) / 24;
            }
        }
    } catch (const std::exception&) {
        days = 0;
    }
    if (days <= 0) days = 33;
    // Group, number and value, in the order of the triples that LoadMeterSetup builds.
    list.push_back("0");
    list.push_back("5");
    list.push_back(std::to_string(days));
}

}  // namespace engine
