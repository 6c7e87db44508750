// Reads N simulated metering points (no simulated delay) through the real
// simulation driver and the scheduler into a fresh database, then stores the
// same number of readouts with plain SQLite statements in the same
// transaction pattern (one transaction per readout: header, values, the
// point's last-readout columns). Prints both rates, their ratio and the
// peak memory.
//
//   readout_road [N=10000] [channels=10]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <SQLiteCpp/SQLiteCpp.h>

#include "framework/Un_TimeZoneYearList.h"
#include "host/engine/Un_DbTime.h"
#include "host/engine/tests/harness/Un_EngineHarness.h"

using namespace engine;
using Clock = std::chrono::steady_clock;

namespace {

long PeakRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

std::filesystem::path TempFolder(const char* name) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(name) + "XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::exit(1);
    return tmpl;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The same rows, the same transaction pattern, no engine in between.
double PlainSqlite(const std::filesystem::path& folder, int n, int countersPerReadout) {
    TDbConnection db("SeBench", "DbBench", folder);
    auto& sql = db.Db();
    sql.exec("INSERT INTO AMRMTR (ID_MSTMTP, RE_MTR, RE_CST, SYSCHANGED) VALUES (1, 'M', 'F', '2026-01-01 00:00:00.000')");
    const auto idMtr = sql.getLastInsertRowid();
    for (int c = 1; c <= countersPerReadout; ++c)
        sql.exec("INSERT INTO AMRCNT (ID_CND, ID_MSTMTP, CNTORD, ACTIVE, SYSCHANGED) VALUES (3, 1, " +
                 std::to_string(c) + ", 1, '2026-01-01 00:00:00.000')");
    sql.exec("INSERT INTO AMRMST (SITE, ID_CHN, SYSCHANGED) VALUES ('S', 1, '2026-01-01 00:00:00.000')");
    SQLite::Statement header(sql, "INSERT INTO AMRRDH (ID_MTR, RE_DT, SYSCHANGED) VALUES (?, ?, ?)");
    SQLite::Statement value(sql, "INSERT INTO AMRRDT (ID_RDH, ID_CNT, RE_VALF, RE_VALS) VALUES (?, ?, ?, ?)");
    SQLite::Statement last(sql, "UPDATE AMRMST SET RE_MTR=?, RE_CST=?, RE_DT=?, RE_VALF=?, ID_CND=?, ID_RDH=?, APP=1 "
                                "WHERE ID_MST=1");
    const auto start = Clock::now();
    const double t0 = mrapi::UTCNow();
    for (int i = 0; i < n; ++i) {
        TNestedTransaction transaction(db);
        header.reset();
        header.bind(1, idMtr);
        BindTime(header, 2, t0 + i / 86400.0);
        BindTime(header, 3, t0);
        header.exec();
        const auto idRdh = sql.getLastInsertRowid();
        for (int c = 1; c <= countersPerReadout; ++c) {
            value.reset();
            value.bind(1, idRdh);
            value.bind(2, c);
            value.bind(3, 1000.0 + i);
            value.bind(4, std::to_string(1000 + i));
            value.exec();
        }
        last.reset();
        last.bind(1, "M");
        last.bind(2, "F");
        BindTime(last, 3, t0 + i / 86400.0);
        last.bind(4, 1000.0 + i);
        last.bind(5, 3);
        last.bind(6, idRdh);
        last.exec();
        transaction.Commit();
    }
    return Seconds(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int channels = argc > 2 ? std::atoi(argv[2]) : 10;
    constexpr int kCounters = 10;  // meter type 6 of the simulation driver
    const auto engineFolder = TempFolder("vtrbench");
    const auto plainFolder = TempFolder("vtrplain");

    double engineSeconds = 0;
    std::int64_t readouts = 0, values = 0;
    {
        TEngineHarness harness(engineFolder, VTR_BIN_DIR);
        {
            TNestedTransaction setup(harness.Db());
            for (int c = 0; c < channels; ++c) {
                const auto chn = harness.AddChannel("Bench " + std::to_string(c), 2, "Channel Driver Simulation",
                                                    SimChannelSetup(0));
                for (int m = c; m < n; m += channels)
                    harness.AddMeteringPoint(chn, "B" + std::to_string(m),
                                             SimMeterSetup(6, m % 250 + 1, std::to_string(m), "F" + std::to_string(m)));
            }
            setup.Commit();
        }
        harness.AddTask("Bench", 0, {});
        const long rssBefore = PeakRssKb();
        const auto start = Clock::now();
        if (!harness.RunScheduler(std::chrono::minutes(30), 1)) std::fprintf(stderr, "the run did not finish\n");
        engineSeconds = Seconds(Clock::now() - start);
        readouts = harness.Count("SELECT COUNT(*) FROM AMRRDH");
        values = harness.Count("SELECT COUNT(*) FROM AMRRDT");
        std::printf("engine: %lld readouts, %lld values in %.2f s: %.0f readouts/s, %.0f values/s "
                    "(peak RSS %ld kB, %ld kB before the run)\n",
                    static_cast<long long>(readouts), static_cast<long long>(values), engineSeconds,
                    readouts / engineSeconds, values / engineSeconds, PeakRssKb(), rssBefore);
    }
    {
        TEngineHarness plain(plainFolder, VTR_BIN_DIR);
    }
    const double plainSeconds = PlainSqlite(plainFolder, n, kCounters);
    std::printf("plain SQLite: %d readouts, %d values in %.2f s: %.0f readouts/s, %.0f values/s\n", n, n * kCounters,
                plainSeconds, n / plainSeconds, n * kCounters / plainSeconds);
    std::printf("ratio engine/plain: %.2f (readouts per second)\n",
                (readouts / engineSeconds) / (n / plainSeconds));
    std::filesystem::remove_all(engineFolder);
    std::filesystem::remove_all(plainFolder);
    return 0;
}
