// The export engine against plain SQLite: a fresh database of P metering
// points with C counters each and one daily readout per point over D days
// (by default 1,000 x 10 x 31: 31,000 readouts, 310,000 values) is exported
// through the task export (export runner, result query, grid-export writer)
// in the multi-line and single-line range layouts and the single-line and
// multi-line current readouts, to delimited text and to an .xlsx workbook;
// then the same rows are read by one plain SQLite query each and written as
// delimited text. Each run has a process of its own (forked after the fill);
// prints rows/s, values/s and the peak memory of each run (its resident
// high-water mark, and the growth over its resident size at the start).
//
//   export_engine [points=1000] [counters=10] [days=31]
#include <SQLiteCpp/SQLiteCpp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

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

long StatusKb(const char* key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return 0;
}
long PeakKb() { return StatusKb("VmHWM:"); }
long ResidentKb() { return StatusKb("VmRSS:"); }

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

fs::path TempFolder() {
    std::string tmpl = (fs::temp_directory_path() / "export_engineXXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::exit(1);
    return tmpl;
}

const double kFirstDay = mrapi::EncodeDateTime({2024, 1, 1, 6, 0, 0, 0});

void Fill(TDbConnection& db, int points, int counters, int days) {
    const std::string now = TimeToDbText(mrapi::UTCNow());
    TNestedTransaction t(db);
    db.Exec("INSERT INTO AMRMDM (ID_MDM, NAME, ID_VALTYPE, SYSCHANGED) VALUES (900, 'Bench', 0, '" + now +
            "')");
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
        mst.reset();
        mst.bind(1, site);
        mst.bind(2, "No " + site);
        mst.bind(3, "Customer " + site);
        mst.bind(4, now);
        mst.exec();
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
                rdt.bind(3, 1000.0 * (p + d * 10 + c) + 0.5);
                rdt.exec();
            }
        }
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

std::int32_t AddSet(TDbConnection& db, int rangeType, bool singleLine, int counters, int days) {
    SQLite::Statement q(
        db.Db(),
        "INSERT INTO AMRCHR (NAME, KIND, RANGE_TYPE, DT_FROM, DT_TO, ONLY_LAST, "
        "INCLUDE_NONREADED, SINGLELINE, RMTVISIBLE, MODE) VALUES ('Bench', 1, ?, ?, ?, 0, 0, ?, 1, 0)");
    q.bind(1, rangeType);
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

void Report(const char* what, std::size_t rows, std::size_t valuesPerRow, double seconds, long beforeKb,
            long peakKb, const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    std::printf("%-40s %7zu rows %8.0f rows/s %8.0f values/s  peak %6ld kB (+%5ld kB)  file %7.0f kB\n", what,
                rows, rows / seconds, rows * valuesPerRow / seconds, peakKb, peakKb - beforeKb,
                ec ? 0.0 : size / 1024.0);
}

// One plain query for the rows of a layout, written as ";" text.
std::size_t PlainQuery(TDbConnection& db, const std::string& sql, const fs::path& file) {
    SQLite::Statement q(db.Db(), sql);
    if (q.getIndex(":RE_DT1")) BindTime(q, ":RE_DT1", kFirstDay - 1);
    if (q.getIndex(":RE_DT2")) BindTime(q, ":RE_DT2", kFirstDay + 1000);
    std::FILE* out = std::fopen(file.c_str(), "w");
    std::size_t rows = 0;
    const int columns = q.getColumnCount();
    while (q.executeStep()) {
        for (int c = 0; c < columns; ++c) {
            const SQLite::Column col = q.getColumn(c);
            if (c) std::fputc(';', out);
            if (!col.isNull()) std::fputs(col.getString().c_str(), out);
        }
        std::fputc('\n', out);
        ++rows;
    }
    std::fclose(out);
    return rows;
}

std::string Pivot(int counters, const char* values) {
    std::string s;
    for (int c = 1; c <= counters; ++c)
        s += ", MAX(CASE WHEN C.ID_CND=" + std::to_string(c) + " THEN " + values + " END)";
    return s;
}

// Runs fn in a child process, so that each run's peak memory is its own.
void Isolated(const std::function<void()>& fn) {
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        fn();
        std::fflush(stdout);
        ::_exit(0);
    }
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
    const int points = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int counters = argc > 2 ? std::atoi(argv[2]) : 10;
    const int days = argc > 3 ? std::atoi(argv[3]) : 31;
    if (points <= 0 || counters <= 0 || days <= 0) {
        std::fprintf(stderr, "usage: export_engine [points>0] [counters>0] [days>0]\n");
        return 2;
    }
    ::setenv("TZ", "UTC", 1);
    const fs::path folder = TempFolder();
    CreateDatabaseStructure(folder);
    TDbConnection db("SeBench", "DbBench", folder);
    const auto fillStart = Clock::now();
    Fill(db, points, counters, days);
    std::printf("database: %d points x %d counters x %d days = %d readouts, %d values (%.1f s to fill)\n",
                points, counters, days, points * days, points * days * counters,
                Seconds(Clock::now() - fillStart));

    const struct {
        const char* name;
        int rangeType;
        bool singleLine;
        std::size_t valuesPerRow;
    } layouts[] = {
        {"A range, multi-line", erUser, false, 1},
        {"B range, single-line", erUser, true, static_cast<std::size_t>(counters)},
        {"C current readouts, single-line", erCurrentReadouts, true, static_cast<std::size_t>(counters)},
        {"D current readouts, multi-line", erCurrentReadouts, false, 1},
    };
    for (const auto& layout : layouts) {
        const std::int32_t set = AddSet(db, layout.rangeType, layout.singleLine, counters, days);
        for (std::uint8_t type : {std::uint8_t{etText}, std::uint8_t{etXls}})
            Isolated([&] {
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
                const fs::path file =
                    RunTaskExport(folder, "Bench", setup, [&](TTaskExportLine kind, const std::string& t) {
                        if (kind == TTaskExportLine::Error) error += t + " ";
                    });
                const double seconds = Seconds(Clock::now() - start);
                const long peak = PeakKb();
                if (file.empty()) {
                    std::printf("%s: %s\n", layout.name, error.c_str());
                    return;
                }
                // The workbook has the rows of the text file, less its header line.
                const fs::path text = folder / "out.txt";
                const std::size_t rows = fs::exists(text) ? LineCount(text) - 1 : 0;
                Report((std::string(layout.name) + (type == etText ? " -> text" : " -> xlsx")).c_str(), rows,
                       layout.valuesPerRow, seconds, before, peak, file);
            });
    }

    const std::string site =
        "M.SITE, M.SITENO, M.STREET, M.STREETNO1, M.STREETNO2, M.CSTNAM, M.CSTADD, M.SITEMTR";
    const std::string scaled = "(V.RE_VALF - CD.SHIFT) / CD.SCALE";
    const std::string readings =
        " FROM AMRMST M INNER JOIN AMRMSTMTP MM ON MM.ID_MST=M.ID_MST INNER JOIN AMRMTR T ON "
        "T.ID_MSTMTP=MM.ID_MSTMTP"
        " INNER JOIN AMRRDH H ON H.ID_MTR=T.ID_MTR AND H.RE_DT BETWEEN :RE_DT1 AND :RE_DT2"
        " INNER JOIN AMRCNT C ON C.ID_MSTMTP=MM.ID_MSTMTP INNER JOIN AMRCND CD ON CD.ID_CND=C.ID_CND"
        " LEFT JOIN AMRRDT V ON V.ID_RDH=H.ID_RDH AND V.ID_CNT=C.ID_CNT";
    const struct {
        const char* name;
        std::string sql;
        std::size_t valuesPerRow;
    } plain[] = {
        {"A plain query -> text",
         "SELECT " + site + ", H.RE_DT, T.RE_MTR, T.RE_CST, CD.NAME, " + scaled + ", CD.UNT" + readings +
             " ORDER BY H.RE_DT, H.ID_RDH, C.ID_CND",
         1},
        {"B plain query -> text",
         "SELECT " + site + ", H.RE_DT, T.RE_MTR, T.RE_CST" + Pivot(counters, scaled.c_str()) + readings +
             " GROUP BY H.ID_RDH ORDER BY H.RE_DT, H.ID_RDH",
         static_cast<std::size_t>(counters)},
        {"C plain query -> text",
         "SELECT " + site + ", H.RE_DT, M.RE_MTR, M.RE_CST" + Pivot(counters, scaled.c_str()) +
             " FROM AMRMST M LEFT JOIN AMRRDH H ON H.ID_RDH=M.ID_RDH LEFT JOIN AMRRDT V ON V.ID_RDH=H.ID_RDH"
             " LEFT JOIN AMRCNT C ON C.ID_CNT=V.ID_CNT LEFT JOIN AMRCND CD ON CD.ID_CND=C.ID_CND"
             " GROUP BY M.ID_MST ORDER BY H.RE_DT, M.ID_MST",
         static_cast<std::size_t>(counters)},
    };
    db.Close();
    for (const auto& p : plain)
        Isolated([&] {
            TDbConnection own("SeBenchPlain", "DbBenchPlain", folder);
            own.Open();
            const fs::path file = folder / "plain.txt";
            ResetPeak();
            const long before = ResidentKb();
            const auto start = Clock::now();
            const std::size_t rows = PlainQuery(own, p.sql, file);
            Report(p.name, rows, p.valuesPerRow, Seconds(Clock::now() - start), before, PeakKb(), file);
        });
    fs::remove_all(folder);
    return 0;
}
