// The export engine against plain SQLite: a fresh database of P metering
// points with C counters each and one daily readout per point over D days
// (by default 1,000 x 10 x 31: 31,000 readouts, 310,000 values) is exported
// through the task export (export runner, result query, grid-export writer)
// in the multi-line and single-line range layouts (A, B) and the single-line
// and multi-line current readouts (C, D), to delimited text and to an .xlsx
// workbook; the same rows are read by one plain SQLite query each and written
// as delimited text or a workbook. Engine and plain runs alternate over the
// rounds on the same database, each in a process of its own (forked after
// the fill); both times include opening a connection of their own. Then the
// whole is done again on a database of twice the points. Prints per layout
// and target the median rows/s of both, the median ratio engine/plain with
// its range over the rounds, the median ratio of their processor times
// (steadier on a busy machine), and the peak memory (the resident high-water
// mark and its growth over the start, the highest of the rounds).
//
//   export_engine [points=1000] [counters=10] [days=31] [rounds=3] [layouts=ABCD]
//
// With EXPORT_ENGINE_KEEP=folder the engine's files of the first round are
// copied there (e.g. B-1000.txt), to compare the output of two builds.
#include <SQLiteCpp/SQLiteCpp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <xlsxwriter.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "framework/Un_TimeZoneYearList.h"
#include "host/engine/export/Un_ChrExpSetup.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_DbLocalStruct.h"
#include "host/engine/database/Un_DbTime.h"
#include "host/engine/gridexport/Un_GridExport.h"
#include "host/engine/export/Un_TaskExport.h"

using namespace engine;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// Resets the resident high-water mark of this process.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Returns the kB figure of the /proc/self/status line that starts with key. atol skips the padding
// after the key and stops at the unit, so "VmRSS:    5120 kB" gives 5120. The key needs its colon,
// and 0 comes back when no line matches.
long StatusKb(const char* key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return 0;
}
long PeakKb() { return StatusKb("VmHWM:"); }
long ResidentKb() { return StatusKb("VmRSS:"); }

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The processor time of this process so far (user and system).
double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Joins whole seconds and microseconds: tv_sec 2 with tv_usec 500000 gives 2.5.
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Creates a new folder of its own for one database size and ends the program if that fails.
// mkdtemp replaces the six X in place, so it needs the writable buffer of tmpl, which then holds
// the real path.
fs::path TempFolder() {
    std::string tmpl = (fs::temp_directory_path() / "export_engineXXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::exit(1);
    return tmpl;
}

// The first readout's time. Times count in days here, so adding d gives the same hour d days
// later. Fill, AddSet and PlainQuery derive their dates from this one value; a change moves the
// readouts and the ranges that select them together.
const double kFirstDay = mrapi::EncodeDateTime({2024, 1, 1, 6, 0, 0, 0});

// Inserts points, their meters and counters, and then the readouts, parents first, because child
// rows need the ids their parents received. The statements are prepared once and reused, and the
// whole fill is one transaction, which spares SQLite a commit per row.
void Fill(TDbConnection& db, int points, int counters, int days) {
    const std::string now = TimeToDbText(mrapi::UTCNow());
    TNestedTransaction t(db);
    db.Exec("INSERT INTO AMRMDM (ID_MDM, NAME, ID_VALTYPE, SYSCHANGED) VALUES (900, 'Bench', 0, '" + now +
            "')");
    // Empties the table so that the loop below can give out the ids 1 to counters itself. AddSet
    // and Pivot address the counters by exactly these ids.
    db.Exec("DELETE FROM AMRCND");
    for (int c = 1; c <= counters; ++c)
        db.Exec(
            "INSERT INTO AMRCND (ID_CND, ID_MDM, CODE, NAME, CAPTION, FLAG, SYCHANGED, UNT, SCALE, SHIFT) "
            "VALUES (" +
            std::to_string(c) + ", 900, 'B" + std::to_string(c) + "', 'Counter " + std::to_string(c) +
            "', NULL, 0, '" + now + "', 'kWh', 1000, 0)");
    auto& sql = db.Db();
    SQLite::Statement mst(sql,
                          "INSERT INTO AMRMST (SITE, SITENO, STREET, CSTNAM, ID_CHN, SYSCHANGED) "
                          "VALUES (?, ?, 'Long street name', ?, 1, ?)");
    SQLite::Statement mm(sql, "INSERT INTO AMRMSTMTP (ID_MST, ID_MTP, SYSCHANGED) VALUES (?, 1, ?)");
    SQLite::Statement mtr(sql,
                          "INSERT INTO AMRMTR (ID_MSTMTP, RE_MTR, RE_CST, SYSCHANGED) VALUES (?, ?, ?, ?)");
    SQLite::Statement cnt(
        sql, "INSERT INTO AMRCNT (ID_CND, ID_MSTMTP, CNTORD, ACTIVE, SYSCHANGED) VALUES (?, ?, ?, 1, ?)");
    SQLite::Statement rdh(sql, "INSERT INTO AMRRDH (ID_MTR, RE_DT, SYSCHANGED) VALUES (?, ?, ?)");
    SQLite::Statement rdt(sql, "INSERT INTO AMRRDT (ID_RDH, ID_CNT, RE_VALF, RE_VALS) VALUES (?, ?, ?, '')");
    SQLite::Statement last(sql, "UPDATE AMRMST SET ID_RDH=?, RE_DT=?, RE_MTR=?, RE_CST=? WHERE ID_MST=?");
    for (int p = 0; p < points; ++p) {
        const std::string site = "P" + std::to_string(p);
        // A statement that has run must be reset before SQLite accepts new bindings; the same
        // holds for the other reused statements below.
        mst.reset();
        mst.bind(1, site);
        mst.bind(2, "No " + site);
        mst.bind(3, "Customer " + site);
        mst.bind(4, now);
        mst.exec();
        // The id has to be fetched straight after its insert, since the next insert on this
        // connection replaces it. point leads to type, and type to both meter and the counter ids.
        const std::int64_t point = db.LastInsertId();
        mm.reset();
        mm.bind(1, point);
        mm.bind(2, now);
        mm.exec();
        const std::int64_t type = db.LastInsertId();
        mtr.reset();
        mtr.bind(1, type);
        mtr.bind(2, "M" + std::to_string(p));
        mtr.bind(3, "F" + std::to_string(p));
        mtr.bind(4, now);
        mtr.exec();
        const std::int64_t meter = db.LastInsertId();
        // The database ids of this point's counters in counter order: ids[0] belongs to counter 1.
        // The value loop below counts from 0 for that reason.
        std::vector<std::int64_t> ids;
        for (int c = 1; c <= counters; ++c) {
            cnt.reset();
            cnt.bind(1, c);
            cnt.bind(2, type);
            cnt.bind(3, c);
            cnt.bind(4, now);
            cnt.exec();
            ids.push_back(db.LastInsertId());
        }
        // Declared outside the day loop because the last day's header id is still needed for the
        // update of the point afterwards.
        std::int64_t header = 0;
        for (int d = 0; d < days; ++d) {
            rdh.reset();
            rdh.bind(1, meter);
            BindTime(rdh, 2, kFirstDay + d);
            rdh.bind(3, now);
            rdh.exec();
            header = db.LastInsertId();
            for (int c = 0; c < counters; ++c) {
                rdt.reset();
                rdt.bind(1, header);
                rdt.bind(2, ids[static_cast<std::size_t>(c)]);
                // A raw value that differs by point, day and counter. For p=2, d=3, c=4 it is 1000
                // * 36 + 0.5 = 36000.5, which the counter's SCALE of 1000 and SHIFT of 0 turn into
                // 36.0005.
                rdt.bind(3, 1000.0 * (p + d * 10 + c) + 0.5);
                rdt.exec();
            }
        }
        // Makes the last day's readout the point's current one. The plain queries of layouts C and
        // D reach their readout through this ID_RDH, and RE_DT must equal the time of the loop's
        // last pass, d = days - 1.
        last.reset();
        last.bind(1, header);
        BindTime(last, 2, kFirstDay + days - 1);
        last.bind(3, "M" + std::to_string(p));
        last.bind(4, "F" + std::to_string(p));
        last.bind(5, point);
        last.exec();
    }
    t.Commit();
}

// Stores one export set with its counters in the order 1 to counters and returns its id, which
// EngineExport later passes as exportId. The rows must be committed before the runs, as those read
// them through connections of their own.
std::int32_t AddSet(TDbConnection& db, int rangeType, bool singleLine, int counters, int days) {
    SQLite::Statement q(
        db.Db(),
        "INSERT INTO AMRCHR (NAME, KIND, RANGE_TYPE, DT_FROM, DT_TO, ONLY_LAST, "
        "INCLUDE_NONREADED, SINGLELINE, RMTVISIBLE, MODE) VALUES ('Bench', 1, ?, ?, ?, 0, 0, ?, 1, 0)");
    q.bind(1, rangeType);
    // The range reaches one day beyond the readouts on both sides, so no readout sits on a limit.
    // With 31 days it runs from 31 December to 1 February, while the readouts run from 1 to 31
    // January.
    BindTime(q, 2, kFirstDay - 1);
    BindTime(q, 3, kFirstDay + days);
    q.bind(4, singleLine ? 1 : 0);
    q.exec();
    const auto id = static_cast<std::int32_t>(db.LastInsertId());
    for (int c = 1; c <= counters; ++c)
        db.Exec("INSERT INTO AMRCHRCND (ID_CHR, ID_CND, CNDINDEX) VALUES (" + std::to_string(id) + ", " +
                std::to_string(c) + ", " + std::to_string(c) + ")");
    return id;
}

std::size_t LineCount(const fs::path& file) {
    std::ifstream in(file);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

// What one run reports to the parent.
struct TRun {
    // Filled by the plain run only. The engine run leaves it at 0, and MeasureSize counts the
    // lines of the exported text instead.
    double rows = 0;
    double seconds = 0;
    double cpuSeconds = 0;
    long peakKb = 0;
    long growthKb = 0;
    // Stays false unless a run finished, so a default TRun stands for a failed one.
    bool ok = false;
};

// Runs fn in a child process, so that each run's peak memory is its own; the
// child's result comes back through a pipe.
TRun Isolated(const std::function<TRun()>& fn) {
    // Output still in the buffer would be copied into the child by fork and printed twice.
    std::fflush(stdout);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        const TRun run = fn();
        // The struct crosses the pipe as raw bytes. That works because both ends are the same
        // program and TRun holds plain numbers only; a string or vector member would arrive as a
        // pointer into the child's memory.
        [[maybe_unused]] const auto n = ::write(pipeFds[1], &run, sizeof run);
        // _exit skips the usual flushing of stdio, so messages printed by fn, such as a failed
        // export, would be lost without this.
        std::fflush(stdout);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    TRun run;
    // A child that dies before writing leaves the pipe empty. Since the parent has closed its own
    // write end, read then returns 0 instead of blocking, and the short count turns the run into a
    // failed one.
    if (pid < 0 || ::read(pipeFds[0], &run, sizeof run) != static_cast<ssize_t>(sizeof run)) run = {};
    ::close(pipeFds[0]);
    int status = 0;
    // Collects the child so that it does not remain as a zombie, and makes sure it has ended
    // before the next run starts.
    if (pid > 0) ::waitpid(pid, &status, 0);
    return run;
}

// The plain side: one query, its columns written as ";" text or as workbook
// cells (numbers as numbers, the rest as strings).
class TPlainWriter {
public:
    TPlainWriter(const fs::path& file, bool xlsx) : xlsx_(xlsx) {
        if (xlsx_) {
            lxw_workbook_options options{};
            // In this mode libxlsxwriter keeps only the current row in memory and flushes it when
            // a later one begins. Rows must therefore be written in ascending order, as PlainQuery
            // does with its running count.
            options.constant_memory = LXW_TRUE;
            workbook_ = workbook_new_opt(file.c_str(), &options);
            sheet_ = workbook_add_worksheet(workbook_, nullptr);
        } else {
            text_ = std::fopen(file.c_str(), "w");
        }
    }
    // Closing belongs to the work being measured: workbook_close assembles the .xlsx file, and
    // fclose writes out the remaining text.
    ~TPlainWriter() {
        if (workbook_) workbook_close(workbook_);
        if (text_) std::fclose(text_);
    }
    void Row(SQLite::Statement& q, lxw_row_t row) {
        const int columns = q.getColumnCount();
        for (int c = 0; c < columns; ++c) {
            const SQLite::Column col = q.getColumn(c);
            if (xlsx_) {
                if (col.isInteger() || col.isFloat())
                    worksheet_write_number(sheet_, row, static_cast<lxw_col_t>(c), col.getDouble(), nullptr);
                else if (!col.isNull())
                    worksheet_write_string(sheet_, row, static_cast<lxw_col_t>(c), col.getText(), nullptr);
                continue;
            }
            // The delimiter goes before each column but the first, and a NULL writes nothing, so
            // P0, NULL, 5 becomes "P0;;5".
            if (c) std::fputc(';', text_);
            if (!col.isNull()) std::fputs(col.getText(), text_);
        }
        if (!xlsx_) std::fputc('\n', text_);
    }

private:
    bool xlsx_;
    lxw_workbook* workbook_ = nullptr;
    lxw_worksheet* sheet_ = nullptr;
    std::FILE* text_ = nullptr;
};

TRun PlainQuery(const fs::path& folder, const std::string& sql, bool xlsx) {
    const fs::path file = folder / (xlsx ? "plain.xlsx" : "plain.txt");
    // The mark must be reset before the resident size is read; peak minus before is then the
    // growth caused by this run alone.
    ResetPeak();
    const long before = ResidentKb();
    // Like the engine's, the time includes opening a connection of its own.
    const auto start = Clock::now();
    const double cpuStart = CpuSeconds();
    TDbConnection own("SeBenchPlain", "DbBenchPlain", folder);
    own.Open();
    std::size_t rows = 0;
    {
        SQLite::Statement q(own.Db(), sql);
        // getIndex returns 0 for a parameter the query lacks. Layouts A and B have the date range,
        // C and D do not, and binding a missing name would fail.
        if (q.getIndex(":RE_DT1")) BindTime(q, ":RE_DT1", kFirstDay - 1);
        if (q.getIndex(":RE_DT2")) BindTime(q, ":RE_DT2", kFirstDay + 100000);
        TPlainWriter out(file, xlsx);
        while (q.executeStep()) out.Row(q, static_cast<lxw_row_t>(rows++));
    }
    // The inner block has ended by now, so the writer has closed its file and that time is
    // included.
    const double seconds = Seconds(Clock::now() - start);
    const double cpu = CpuSeconds() - cpuStart;
    return {static_cast<double>(rows), seconds, cpu, PeakKb(), PeakKb() - before, true};
}

TRun EngineExport(const fs::path& folder, std::int32_t set, std::uint8_t type) {
    TExportSetup setup;
    setup.enabled = true;
    setup.exportId = set;
    setup.exportType = type;
    setup.columnDelimiter = ";";
    setup.fileName = (folder / (std::string("out.") + ExportFileExtensions[type])).string();
    std::string error;
    ResetPeak();
    const long before = ResidentKb();
    const auto start = Clock::now();
    const double cpuStart = CpuSeconds();
    // The callback keeps only the error lines, for the message below. An empty returned path is
    // taken as failure.
    const fs::path file = RunTaskExport(folder, "Bench", setup, [&](TTaskExportLine kind, const std::string& t) {
        if (kind == TTaskExportLine::Error) error += t + " ";
    });
    const double seconds = Seconds(Clock::now() - start);
    const double cpu = CpuSeconds() - cpuStart;
    const long peak = PeakKb();
    if (file.empty()) {
        std::printf("  engine export failed: %s\n", error.c_str());
        return {};
    }
    return {0, seconds, cpu, peak, peak - before, true};
}

// Builds one select column per counter, each with a leading comma so that it can follow the fixed
// columns. In a grouped query the CASE is NULL for the other counters' rows, which MAX ignores, so
// each column holds its own counter's value or NULL.
std::string Pivot(int counters, const char* values) {
    std::string s;
    for (int c = 1; c <= counters; ++c)
        s += ", MAX(CASE WHEN C.ID_CND=" + std::to_string(c) + " THEN " + values + " END)";
    return s;
}

// Takes a copy, because sorting must not disturb the caller's order. An even count averages the
// two middle values: 1.0, 1.2, 1.4, 2.0 gives 1.3. An empty list gives 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0;
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Fills a fresh database of the size and measures every layout and target.
void MeasureSize(int points, int counters, int days, int rounds, const std::string& chosen) {
    const fs::path folder = TempFolder();
    CreateDatabaseStructure(folder);
    TDbConnection db("SeBench", "DbBench", folder);
    const auto fillStart = Clock::now();
    Fill(db, points, counters, days);
    std::printf("\ndatabase: %d points x %d counters x %d days = %d readouts, %d values (%.1f s to fill)\n",
                points, counters, days, points * days, points * days * counters,
                Seconds(Clock::now() - fillStart));

    const std::string site =
        "M.SITE, M.SITENO, M.STREET, M.STREETNO1, M.STREETNO2, M.CSTNAM, M.CSTADD, M.SITEMTR";
    // The factor 1.0 forces floating-point division even where the stored numbers are integers.
    const std::string scaled = "(V.RE_VALF - CD.SHIFT) * 1.0 / CD.SCALE";
    const std::string readings =
        " FROM AMRMST M INNER JOIN AMRMSTMTP MM ON MM.ID_MST=M.ID_MST INNER JOIN AMRMTR T ON "
        "T.ID_MSTMTP=MM.ID_MSTMTP"
        " INNER JOIN AMRRDH H ON H.ID_MTR=T.ID_MTR AND H.RE_DT BETWEEN :RE_DT1 AND :RE_DT2"
        " INNER JOIN AMRCNT C ON C.ID_MSTMTP=MM.ID_MSTMTP INNER JOIN AMRCND CD ON CD.ID_CND=C.ID_CND"
        " LEFT JOIN AMRRDT V ON V.ID_RDH=H.ID_RDH AND V.ID_CNT=C.ID_CNT";
    // Each plainSql must return as many rows as the engine exports for its layout, or the rates do
    // not compare. With the defaults that is 310,000 for A, 31,000 for B, 1,000 for C and 10,000
    // for D. The first letter of name serves as the layout's key on the command line and in kept
    // file names.
    const struct {
        const char* name;
        int rangeType;
        bool singleLine;
        std::string plainSql;
    } layouts[] = {
        {"A range, multi-line", erUser, false,
         "SELECT " + site + ", H.RE_DT, T.RE_MTR, T.RE_CST, CD.NAME, " + scaled + ", CD.UNT" + readings +
             " ORDER BY H.RE_DT, H.ID_RDH, M.SITE, C.ID_CND"},
        {"B range, single-line", erUser, true,
         "SELECT " + site + ", H.RE_DT, T.RE_MTR, T.RE_CST" + Pivot(counters, scaled.c_str()) + readings +
             " GROUP BY H.ID_RDH ORDER BY H.RE_DT, H.ID_RDH"},
        {"C current readouts, single-line", erCurrentReadouts, true,
         "SELECT " + site + ", H.RE_DT, M.RE_MTR, M.RE_CST" + Pivot(counters, scaled.c_str()) +
             " FROM AMRMST M LEFT JOIN AMRRDH H ON H.ID_RDH=M.ID_RDH LEFT JOIN AMRRDT V ON V.ID_RDH=H.ID_RDH"
             " LEFT JOIN AMRCNT C ON C.ID_CNT=V.ID_CNT LEFT JOIN AMRCND CD ON CD.ID_CND=C.ID_CND"
             " GROUP BY M.ID_MST ORDER BY H.RE_DT, M.ID_MST"},
        {"D current readouts, multi-line", erCurrentReadouts, false,
         "SELECT " + site + ", H.RE_DT, M.RE_MTR, M.RE_CST, CD.NAME, " + scaled +
             ", CD.UNT FROM AMRMST M INNER JOIN AMRRDH H ON H.ID_RDH=M.ID_RDH INNER JOIN AMRRDT V ON "
             "V.ID_RDH=H.ID_RDH INNER JOIN AMRCNT C ON C.ID_CNT=V.ID_CNT INNER JOIN AMRCND CD ON "
             "CD.ID_CND=C.ID_CND ORDER BY H.RE_DT, H.ID_RDH, M.SITE, CD.ID_CND"},
    };
    // Parallel to layouts: sets[l] is the export set of layouts[l].
    std::vector<std::int32_t> sets;
    for (const auto& layout : layouts) sets.push_back(AddSet(db, layout.rangeType, layout.singleLine, counters, days));
    // An SQLite connection must not be carried across a fork, so it is closed before the first
    // run; every child opens its own.
    db.Close();

    std::printf("%-34s %-5s %7s %10s %10s %7s %11s %9s %17s %17s\n", "layout", "to", "rows", "engine/s", "plain/s",
                "ratio", "range", "cpu ratio", "engine peak kB", "plain peak kB");
    for (std::size_t l = 0; l < std::size(layouts); ++l) {
        if (chosen.find(layouts[l].name[0]) == std::string::npos) continue;
        double rows = 0;
        // Text has to come first, because the workbook pass takes over its row count.
        for (const std::uint8_t type : {std::uint8_t{etText}, std::uint8_t{etXls}}) {
            const bool xlsx = type == etXls;
            std::vector<double> engineRates, plainRates, ratios, cpuRatios;
            long enginePeak = 0, engineGrowth = 0, plainPeak = 0, plainGrowth = 0;
            double plainRows = 0;
            for (int r = 0; r < rounds; ++r) {
                // The lambda may capture by reference since fork copies the memory, but whatever
                // it changes stays in the child; only the returned TRun comes back.
                TRun engine = Isolated([&] { return EngineExport(folder, sets[l], type); });
                // The engine's rows: the text file's lines less its header; the
                // workbook holds the rows of the text run before it.
                if (!xlsx && engine.ok) rows = static_cast<double>(LineCount(folder / "out.txt") - 1);
                if (const char* keep = std::getenv("EXPORT_ENGINE_KEEP"); keep && engine.ok && r == 0) {
                    const std::string ext = ExportFileExtensions[type];
                    fs::copy_file(folder / ("out." + ext),
                                  fs::path(keep) / (std::string(1, layouts[l].name[0]) + "-" +
                                                    std::to_string(points) + "." + ext),
                                  fs::copy_options::overwrite_existing);
                }
                const TRun plain = Isolated([&] { return PlainQuery(folder, layouts[l].plainSql, xlsx); });
                // If either side failed, the whole round is dropped, so all lists keep matching
                // entries.
                if (!engine.ok || !plain.ok) continue;
                plainRows = plain.rows;
                engineRates.push_back(rows / engine.seconds);
                plainRates.push_back(plain.rows / plain.seconds);
                ratios.push_back(engineRates.back() / plainRates.back());
                // Plain over engine, the reverse of the rates' division, because less time is
                // better. Both ratios thus read alike: above 1 the engine is ahead.
                cpuRatios.push_back(engine.cpuSeconds > 0 ? plain.cpuSeconds / engine.cpuSeconds : 0);
                enginePeak = std::max(enginePeak, engine.peakKb);
                engineGrowth = std::max(engineGrowth, engine.growthKb);
                plainPeak = std::max(plainPeak, plain.peakKb);
                plainGrowth = std::max(plainGrowth, plain.growthKb);
            }
            if (ratios.empty()) continue;
            char range[32], ePeak[32], pPeak[32];
            std::snprintf(range, sizeof range, "%.2f-%.2f", *std::min_element(ratios.begin(), ratios.end()),
                          *std::max_element(ratios.begin(), ratios.end()));
            std::snprintf(ePeak, sizeof ePeak, "%ld (+%ld)", enginePeak, engineGrowth);
            std::snprintf(pPeak, sizeof pPeak, "%ld (+%ld)", plainPeak, plainGrowth);
            // The note at the end of the line warns that the two sides did not produce the same
            // number of rows.
            std::printf("%-34s %-5s %7.0f %10.0f %10.0f %7.2f %11s %9.2f %17s %17s%s\n", layouts[l].name,
                        xlsx ? "xlsx" : "text", rows, Median(engineRates), Median(plainRates), Median(ratios),
                        range, Median(cpuRatios), ePeak, pPeak, plainRows == rows ? "" : "  (plain rows differ)");
        }
    }
    fs::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
    const int points = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int counters = argc > 2 ? std::atoi(argv[2]) : 10;
    const int days = argc > 3 ? std::atoi(argv[3]) : 31;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;
    const std::string chosen = argc > 5 ? argv[5] : "ABCD";
    // atoi yields 0 for text that is not a number, so such arguments end here too.
    if (points <= 0 || counters <= 0 || days <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: export_engine [points>0] [counters>0] [days>0] [rounds>0] [layouts=ABCD]\n");
        return 2;
    }
    ::setenv("TZ", "UTC", 1);
    std::printf("%d rounds, engine and plain alternating; rows/s and ratios are medians over the rounds\n",
                rounds);
    MeasureSize(points, counters, days, rounds, chosen);
    // Each size gets its own folder and database. Comparing the two tables shows whether rates and
    // memory change as the data doubles.
    MeasureSize(points * 2, counters, days, rounds, chosen);
    return 0;
}
