/*
 * Turns what a meter driver reports during a scan into database rows, through the one connection
 * db_. LoadChannels picks the channels that can be offered; during the scan AddMeter inserts a
 * point for a found meter, and StoreReadout files a readout under the point that FindMeter returns
 * for its meter id. A point therefore has to exist before its readout arrives, or the readout is
 * refused with a log line. Both writers group their rows in a nested transaction and commit it as
 * their last database step.
 */
#include "host/wizards/scan/Dm_MtrCnfWzr.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>

#include "framework/Un_EventList.h"
#include "framework/Un_MrapiErrors.h"
#include "framework/Un_MrapiStrings.h"
#include "framework/Un_ParamsDescription.h"
#include "host/engine/database/Un_DbTime.h"
#include "host/engine/settings/Un_HostTime.h"
#include "host/engine/definitions/Un_MeterSetup.h"
#include "host/engine/base/Un_Messages.h"
#include "host/engine/drivers/Un_MrapiFunctions.h"
#include "host/engine/tasks/Un_ReadoutStore.h"
#include "platform/Pl_Utf.h"

namespace wizards {

namespace {

// Both limits count UTF-16 code units, because CutUtf8 measures the widened text and not the UTF-8
// bytes.
constexpr std::size_t kSetupTextMax = 5121;
constexpr std::size_t kSiteFieldsMax = 1025;
// Driver occurrences fetched for one readout at most: a driver that never
// says "no more" must not hold the scan.
constexpr int kMaxOccurrencesPerReadout = 1000;

// Our own spelling of each column a site field may name.
constexpr const char* kSiteColumns[] = {"SITENO", "STREET",  "STREETNO1", "STREETNO2",
                                        "CSTNAM", "CSTADD",  "SITELCT",   "SITERMK"};

std::string Upper(std::string s) {
    // The cast to unsigned char is required: std::toupper is undefined for the negative values a
    // plain char can hold for non-ASCII bytes.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string CutUtf8(std::string text, std::size_t characters) {
    const std::u16string wide = platform::Utf8ToUtf16(text);
    if (wide.size() <= characters) return text;
    return platform::Utf16ToUtf8(wide.substr(0, platform::Utf16CutLength(wide, characters)));
}

}  // namespace

// Compares exactly, so "STREET" matches and "street" does not; AddMeter upper-cases a driver's
// name before asking.
bool IsSiteFieldColumn(const std::string& name) {
    return std::any_of(std::begin(kSiteColumns), std::end(kSiteColumns),
                       [&](const char* c) { return name == c; });
}

std::string NextSiteStamp() {
    static std::mutex lock;
    static std::int64_t last = 0;
    std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    {
        std::lock_guard guard(lock);
        // A second call within the same millisecond, or after the clock was set back, continues
        // from the last value: with last = 1000 and ms = 1000 it hands out 1001.
        if (ms <= last) ms = last + 1;
        last = ms;
    }
    // From here on the work is on locals, so the lock is no longer needed. 5 March 2024,
    // 14:07:09.042 gives "240305140709042", 15 digits.
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02d%03d", local.tm_year % 100, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

TDmMtrCnfWzr::TDmMtrCnfWzr(const std::filesystem::path& databaseFolder)
    : db_("SeCallBack", "DbCallBack", databaseFolder) {}

std::vector<TScanChannelRow> TDmMtrCnfWzr::LoadChannels(const TCanScan& canScan) {
    const TCanScan ask = canScan ? canScan : [](std::int32_t driverId, const std::string& setup) {
        const std::u16string wide = platform::Utf8ToUtf16(setup);
        return engine::MrapiGetChannelInfo(driverId, 0, wide.c_str(), cqMeterScanning);
    };
    // Two passes: the rows are collected first, so the channel query is closed before setups are
    // read on the same connection and drivers are asked.
    std::vector<TScanChannelRow> rows;
    {
        SQLite::Statement q(db_.Db(),
                            "SELECT ID_CHN, NAME, COALESCE(DESCRIPTION, ''), COALESCE(DRIVER_ID, 0), "
                            "COALESCE(DRIVER, ''), COALESCE(CHN_INFO, ''), ACTIVE FROM AMRCHN ORDER BY ID_CHN");
        while (engine::RetryRecordLock([&] { return q.executeStep(); })) {
            TScanChannelRow r;
            r.id = q.getColumn(0).getInt();
            r.name = q.getColumn(1).getString();
            r.description = q.getColumn(2).getString();
            r.driverId = q.getColumn(3).getInt();
            r.driver = q.getColumn(4).getString();
            r.setupSummary = q.getColumn(5).getString();
            r.active = q.getColumn(6).getInt() != 0;
            // A NULL CHN_INFO was read as an empty string, so a channel without a summary drops
            // out here, before its setup is loaded.
            if (!r.setupSummary.empty()) rows.push_back(std::move(r));
        }
    }
    std::vector<TScanChannelRow> out;
    for (TScanChannelRow& r : rows) {
        try {
            r.setupText = engine::LoadChannelSetup(r.id, db_);
        } catch (const std::exception&) {
            continue;  // a setup that cannot be read is not offered
        }
        // An empty setup ends the test early, and the driver is not asked about it.
        if (!r.setupText.empty() && ask(r.driverId, r.setupText)) out.push_back(std::move(r));
    }
    return out;
}

// When several points share the meter id, the one with the lowest ID_MST wins. A point without a
// channel reports channel 0.
std::optional<std::pair<std::int64_t, std::int64_t>> TDmMtrCnfWzr::FindMeter(const std::string& meterId) {
    auto lease = db_.Cached("SELECT ID_MST, COALESCE(ID_CHN, 0) FROM AMRMST WHERE RE_MTR=? ORDER BY ID_MST");
    SQLite::Statement& q = *lease;
    q.bind(1, meterId);
    if (!engine::RetryRecordLock([&] { return q.executeStep(); })) return std::nullopt;
    return std::make_pair(q.getColumn(0).getInt64(), q.getColumn(1).getInt64());
}

// Validates the site fields completely before the transaction starts, so a bad list throws with no
// row written. The point goes in first because its new id is needed for the current meter and the
// setup rows.
std::int64_t TDmMtrCnfWzr::AddMeter(std::int32_t channelId, const TFoundMeter& meter) {
    const std::string setup = CutUtf8(meter.meterSetup, kSetupTextMax);
    const std::string names = CutUtf8(meter.meterSetupDescription, kSetupTextMax);
    const std::string siteText = CutUtf8(meter.siteFields, kSiteFieldsMax);
    const std::vector<std::string> site =
        siteText.empty() ? std::vector<std::string>() : mrapi::ReadCommaText(siteText);
    // A site field names a column: only our own list of site columns may
    // reach the statement, and the values are bound.
    if (site.size() % 2 != 0) throw mrapi::EMrapiError(kDriverScanFailure);
    std::vector<std::pair<std::string, std::string>> fields;
    for (std::size_t i = 0; i + 1 < site.size(); i += 2) {
        const std::string column = Upper(site[i]);
        if (!IsSiteFieldColumn(column)) throw mrapi::EMrapiError(kDriverScanFailure);
        // A column may appear once in the INSERT, so a repeated name overwrites the earlier value:
        // "street,Main,STREET,High" leaves the single pair STREET = High.
        const auto same = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == column; });
        if (same != fields.end()) same->second = site[i + 1];
        else fields.emplace_back(column, site[i + 1]);
    }

    engine::TNestedTransaction transaction(db_);
    std::string sql = "INSERT INTO AMRMST (ID_CHN, RE_MTR, RE_CST, SITE, SITEMTR, SITECST, ACTIVE, MTR_INFO, "
                      "RMTVISIBLE, SYSCHANGED";
    // Eight placeholders for ten columns, since ACTIVE and RMTVISIBLE are the literal 1. The site
    // values follow from parameter 9, in the order of fields, which also built the column list.
    std::string values = "?, ?, ?, ?, ?, ?, 1, ?, 1, ?";
    for (const auto& f : fields) {
        sql += ", " + engine::QuoteSqlIdentifier(f.first);
        values += ", ?";
    }
    sql += ") VALUES (" + values + ")";
    std::int64_t id = 0;
    {
        SQLite::Statement insert(db_.Db(), sql);
        insert.bind(1, channelId);
        insert.bind(2, meter.meterId);
        insert.bind(3, meter.customerId);
        insert.bind(4, NextSiteStamp());
        insert.bind(5, meter.meterId);
        insert.bind(6, meter.customerId);
        insert.bind(7, meter.summary);
        engine::BindTime(insert, 8, mrapi::UTCNow());
        int index = 9;
        for (const auto& f : fields) insert.bind(index++, f.second);
        engine::RetryRecordLock([&] { return insert.exec(); });
        // Read straight after the insert, before later inserts on this connection can replace the
        // value.
        id = db_.LastInsertId();
    }
    engine::CreateCurrentMeter(db_, meter.meterType, static_cast<std::int32_t>(id), meter.customerId, meter.meterId);
    engine::SaveMeterSetup(static_cast<std::int32_t>(id), db_, setup, names);
    transaction.Commit();
    return id;
}

// Finds the point, then records a meter exchange if there was one, stores the values, runs the
// checks, collects the driver's pending events and finally writes the gathered occurrences, from
// the exchange check on inside one transaction.
bool TDmMtrCnfWzr::StoreReadout(TMrapiMeterReadout& readout, engine::TModuleHandle module, std::int32_t scanId,
                                std::int32_t meterRequestId, const engine::TLogWriter& writer) {
    const std::string meterId = mrapi::ReadShortString(readout.meterId);
    const auto point = FindMeter(meterId);
    if (!point) {
        writer("No metering point has the Meter ID " + meterId + "; its readout is not stored.",
               engine::LogColour(engine::ceMeterWarning), true);
        return false;
    }
    const std::int64_t idMst = point->first;
    const std::int64_t idChn = point->second;
    std::string site, customer;
    {
        // Site and customer serve the log lines below; they stay empty if the row is not found.
        auto lease = db_.Cached("SELECT COALESCE(SITE, ''), COALESCE(CSTNAM, '') FROM AMRMST WHERE ID_MST=?");
        SQLite::Statement& q = *lease;
        q.bind(1, idMst);
        if (engine::RetryRecordLock([&] { return q.executeStep(); })) {
            site = q.getColumn(0).getString();
            customer = q.getColumn(1).getString();
        }
    }

    // The windows hear of the rows once they are committed.
    engine::TPostHold hold;
    engine::TNestedTransaction transaction(db_);
    std::vector<TMrapiEvent> occurrences;
    // Must be read before the readout is stored, as it is compared with the incoming meter id to
    // detect an exchange. A point without a current meter id does not count as exchanged.
    const std::string current = engine::GetCurrentMeterId(static_cast<std::int32_t>(idMst), db_);
    const bool changed = !current.empty() && current != meterId;
    if (changed) {
        occurrences.push_back(mrapi::MakeEvent(
            ooMeter, otWarning, engine::kOccMeterExchanged,
            "Meter with MeterID " + current + " was changed for meter with MeterID " + meterId + ".",
            mrapi::UTCNow()));
        engine::LogOccurrence(&readout, occurrences.back(), false, site, customer, writer);
        engine::WriteServiceRec(db_, idMst, readout);
    }
    const bool stored = engine::StoreMeterReadout(db_, readout, idMst);
    engine::LogReadout(readout, db_, engine::LogColour(engine::ceTaskInfo), site, customer, true, writer);
    // The checks are skipped after an exchange and when StoreMeterReadout returned false.
    if (!changed && stored) {
        // Marks where the checks start to append, so that just their occurrences are logged in the
        // loop.
        const std::size_t before = occurrences.size();
        engine::CheckThresholds(db_, readout, occurrences, idMst);
        engine::CheckProgress(db_, readout, occurrences, idMst);
        for (std::size_t i = before; i < occurrences.size(); ++i)
            engine::LogOccurrence(&readout, occurrences[i], false, site, customer, writer);
    }
    // Takes events from the driver until it has none. An event still zero in origin and time ends
    // the loop unrecorded, while a filled one delivered together with "no more" is kept: two
    // events, the second with more = false, give two entries.
    const auto fetch = [&](auto&& next) {
        for (int guard = 0; guard < kMaxOccurrencesPerReadout; ++guard) {
            TMrapiEvent e{};
            const bool more = next(e);
            if (e.origin == 0 && e.time == 0) break;
            occurrences.push_back(e);
            engine::LogOccurrence(&readout, e, false, site, customer, writer);
            if (!more) break;
        }
    };
    // Without a module handle there is no driver to ask, and the occurrences found so far are
    // still written below.
    if (module != nullptr && readout.channelEventState == 0)
        fetch([&](TMrapiEvent& e) { return engine::MrapiGetChannelEvent(module, scanId, &e); });
    if (module != nullptr && readout.meterEventsPending != 0)
        fetch([&](TMrapiEvent& e) { return engine::MrapiGetMeterEvent(module, meterRequestId, &e); });
    engine::TOccurrenceCounters counters;
    engine::UpdateMeterOccurrences(db_, occurrences, idMst, idChn, counters, readout.channelEventState);
    // The commit has to come before the release, or windows would be told of rows they cannot read
    // yet.
    transaction.Commit();
    hold.Release();
    return true;
}

}  // namespace wizards
