// Reads N simulated metering points (no simulated delay) through the real
// simulation driver and the scheduler into a fresh database, and stores the
// same number of readouts with plain SQLite statements, one transaction per
// readout (header, values, the point's last-readout columns). Single runs
// move a lot with the disk's flush latency, so engine and plain rounds
// alternate, each on fresh files, and the ratio is given as the median of the
// rounds with its minimum and maximum. Prints the peak memory too.
//
// The engine's time is what a user waits for: from the scheduler's start
// (thread, task list, the run's selection of its meters) to the run's close
// (the task saved idle with the run's summary written), taken from the messages
// the engine posts to the windows. The harness's own wait for the end and the
// scheduler's stop come after that and are printed apart.
//
//   readout_road [N=10000] [channels=10] [rounds=3]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>

#include "framework/Un_TimeZoneYearList.h"
#include "host/engine/base/Un_Messages.h"
#include "host/engine/database/Un_DbTime.h"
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

// Stands for the main form: notes when the run started (the running-task
// count went up), when its last readout was announced (after its commit) and
// when the closed run's task was saved idle. Posts come from the
// scheduler's and the drivers' threads.
class TRunClock final : public IMainFormNotifier {
public:
    void PostMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override {
        const auto now = Clock::now().time_since_epoch().count();
        if (msg == WM_AMR_RUNNINGTASKCOUNT && lParam > 0) {
            Clock::rep none = 0;
            started_.compare_exchange_strong(none, now);
        } else if (msg == WM_AMR_DATACHANGED && wParam == okReadings) {
            lastReadout_ = now;
        } else if (msg == WM_AMR_DATACHANGED && wParam == okTasks) {
            closed_ = now;  // the last is the closed run's task saved idle
        }
    }
    void RemovePendingMessages(TWindowHandle, std::uint32_t) override {}

    static Clock::time_point At(Clock::rep t) { return Clock::time_point(Clock::duration(t)); }
    bool Complete() const { return started_ != 0 && lastReadout_ != 0 && closed_ != 0; }
    Clock::time_point Started() const { return At(started_); }
    Clock::time_point LastReadout() const { return At(lastReadout_); }
    Clock::time_point Closed() const { return At(closed_); }

private:
    std::atomic<Clock::rep> started_{0};
    std::atomic<Clock::rep> lastReadout_{0};
    std::atomic<Clock::rep> closed_{0};
};

// The same rows, the same transaction pattern, no engine in between: for
// each point's first readout the meter record and its counters, then the
// header, the values, the point's last-readout columns and its task row, in
// one transaction per readout.
double PlainSqlite(const std::filesystem::path& folder, int n, int countersPerReadout) {
    TDbConnection db("SeBench", "DbBench", folder);
    auto& sql = db.Db();
    {
        TNestedTransaction setup(db);
        SQLite::Statement point(sql, "INSERT INTO AMRMST (SITE, ID_CHN, SYSCHANGED) VALUES (?, 1, ?)");
        SQLite::Statement row(sql, "INSERT INTO AMRTSKMST (ID_TSK, ID_MST, STATUS) VALUES (1, ?, 0)");
        for (int i = 0; i < n; ++i) {
            point.reset();
            point.bind(1, "P" + std::to_string(i));
            BindTime(point, 2, mrapi::UTCNow());
            point.exec();
            row.reset();
            row.bind(1, sql.getLastInsertRowid());
            row.exec();
        }
        setup.Commit();
    }
    SQLite::Statement link(sql, "INSERT INTO AMRMSTMTP (ID_MST, ID_MTP, SYSCHANGED) VALUES (?, 6, ?)");
    SQLite::Statement meter(sql, "INSERT INTO AMRMTR (ID_MSTMTP, RE_MTR, RE_CST, SYSCHANGED) VALUES (?, ?, ?, ?)");
    SQLite::Statement counter(sql, "INSERT INTO AMRCNT (ID_CND, ID_MSTMTP, CNTORD, DESCRIPTION, DEVICENO, TARIFFNO, "
                                   "STORAGENO, ACTIVE, SYSCHANGED) VALUES (3, ?, ?, 'Volume', 0, 0, 0, ?, ?)");
    SQLite::Statement header(sql, "INSERT INTO AMRRDH (ID_MTR, RE_DT, SYSCHANGED) VALUES (?, ?, ?)");
    SQLite::Statement value(sql, "INSERT INTO AMRRDT (ID_RDH, ID_CNT, RE_VALF, RE_VALS) VALUES (?, ?, ?, ?)");
    SQLite::Statement last(sql, "UPDATE AMRMST SET RE_MTR=?, RE_CST=?, RE_DT=?, RE_VALF=?, ID_CND=?, ID_RDH=?, APP=1 "
                                "WHERE ID_MST=?");
    SQLite::Statement status(sql, "UPDATE AMRTSKMST SET STATUS=2, RDT_STATUS=4 WHERE ID_TSK=1 AND ID_MST=?");
    const auto start = Clock::now();
    const double t0 = mrapi::UTCNow();
    for (int i = 0; i < n; ++i) {
        const std::int64_t idMst = i + 1;
        TNestedTransaction transaction(db);
        link.reset();
        link.bind(1, idMst);
        BindTime(link, 2, t0);
        link.exec();
        const auto idMstMtp = sql.getLastInsertRowid();
        meter.reset();
        meter.bind(1, idMstMtp);
        meter.bind(2, std::to_string(i));
        meter.bind(3, "F" + std::to_string(i));
        BindTime(meter, 4, t0);
        meter.exec();
        const auto idMtr = sql.getLastInsertRowid();
        std::int64_t idCnt[64];
        for (int c = 1; c <= countersPerReadout; ++c) {
            counter.reset();
            counter.bind(1, idMstMtp);
            counter.bind(2, c);
            counter.bind(3, c <= 7 ? 1 : 0);
            BindTime(counter, 4, t0);
            counter.exec();
            idCnt[c] = sql.getLastInsertRowid();
        }
        header.reset();
        header.bind(1, idMtr);
        BindTime(header, 2, t0 + i / 86400.0);
        BindTime(header, 3, t0);
        header.exec();
        const auto idRdh = sql.getLastInsertRowid();
        for (int c = 1; c <= countersPerReadout; ++c) {
            value.reset();
            value.bind(1, idRdh);
            value.bind(2, idCnt[c]);
            value.bind(3, 1000.0 + i);
            value.bind(4, std::to_string(1000 + i));
            value.exec();
        }
        last.reset();
        last.bind(1, std::to_string(i));
        last.bind(2, "F" + std::to_string(i));
        BindTime(last, 3, t0 + i / 86400.0);
        last.bind(4, 1000.0 + i);
        last.bind(5, 3);
        last.bind(6, idRdh);
        last.bind(7, idMst);
        last.exec();
        status.reset();
        status.bind(1, idMst);
        status.exec();
        transaction.Commit();
    }
    return Seconds(Clock::now() - start);
}

struct TEngineRound {
    // From the scheduler's start to the run's close.
    double seconds = 0;
    // From the run's start (its meters selected) to its last stored readout.
    double readingSeconds = 0;
    // The scheduler's start to its thread's end, with the harness's polling.
    double harnessSeconds = 0;
    std::int64_t readouts = 0;
    std::int64_t values = 0;
    long rssBeforeKb = 0;
};

TEngineRound EngineRound(int n, int channels) {
    const auto folder = TempFolder("vtrbench");
    TEngineRound round;
    {
        TEngineHarness harness(folder, VTR_BIN_DIR);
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
        round.rssBeforeKb = PeakRssKb();
        TRunClock clock;
        SetMainFormNotifier(&clock);
        const auto start = Clock::now();
        if (!harness.RunScheduler(std::chrono::minutes(30), 1)) std::fprintf(stderr, "the run did not finish\n");
        round.harnessSeconds = Seconds(Clock::now() - start);
        SetMainFormNotifier(nullptr);
        if (clock.Complete()) {
            round.seconds = Seconds(clock.Closed() - start);
            round.readingSeconds = Seconds(clock.LastReadout() - clock.Started());
        } else {
            std::fprintf(stderr, "the run's start or close was not announced\n");
            round.seconds = round.harnessSeconds;
        }
        round.readouts = harness.Count("SELECT COUNT(*) FROM AMRRDH");
        round.values = harness.Count("SELECT COUNT(*) FROM AMRRDT");
    }
    std::filesystem::remove_all(folder);
    return round;
}

double PlainRound(int n, int countersPerReadout) {
    const auto folder = TempFolder("vtrplain");
    {
        TEngineHarness plain(folder, VTR_BIN_DIR);
    }
    const double seconds = PlainSqlite(folder, n, countersPerReadout);
    std::filesystem::remove_all(folder);
    return seconds;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t k = v.size() / 2;
    return v.size() % 2 ? v[k] : (v[k - 1] + v[k]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int channels = argc > 2 ? std::atoi(argv[2]) : 10;
    const int rounds = std::max(1, argc > 3 ? std::atoi(argv[3]) : 3);
    constexpr int kCounters = 10;  // meter type 6 of the simulation driver

    std::vector<double> engineRates, readingRates, plainRates, ratios, readingRatios;
    for (int r = 1; r <= rounds; ++r) {
        const TEngineRound e = EngineRound(n, channels);
        const double engineRate = e.readouts / e.seconds;
        const double readingRate = e.readingSeconds > 0 ? e.readouts / e.readingSeconds : 0;
        std::printf("round %d engine: %lld readouts, %lld values, whole run %.3f s: %.0f readouts/s; reading %.3f s: "
                    "%.0f readouts/s; with the harness's wait and the scheduler's stop %.3f s (peak RSS %ld kB, %ld kB "
                    "before the run)\n",
                    r, static_cast<long long>(e.readouts), static_cast<long long>(e.values), e.seconds, engineRate,
                    e.readingSeconds, readingRate, e.harnessSeconds, PeakRssKb(), e.rssBeforeKb);
        if (e.readouts != n) std::printf("round %d engine: %d readouts expected\n", r, n);
        const double plainSeconds = PlainRound(n, kCounters);
        const double plainRate = n / plainSeconds;
        std::printf("round %d plain SQLite, one transaction per readout: %d readouts in %.2f s: %.0f readouts/s\n", r,
                    n, plainSeconds, plainRate);
        engineRates.push_back(engineRate);
        readingRates.push_back(readingRate);
        plainRates.push_back(plainRate);
        ratios.push_back(engineRate / plainRate);
        readingRatios.push_back(readingRate / plainRate);
        std::fflush(stdout);
    }
    std::printf("N=%d, %d channels, %d rounds: engine whole run %.0f readouts/s (min %.0f, max %.0f), reading %.0f "
                "readouts/s (min %.0f, max %.0f), plain %.0f readouts/s (min %.0f, max %.0f) (medians)\n",
                n, channels, rounds, Median(engineRates), *std::min_element(engineRates.begin(), engineRates.end()),
                *std::max_element(engineRates.begin(), engineRates.end()), Median(readingRates),
                *std::min_element(readingRates.begin(), readingRates.end()),
                *std::max_element(readingRates.begin(), readingRates.end()), Median(plainRates),
                *std::min_element(plainRates.begin(), plainRates.end()),
                *std::max_element(plainRates.begin(), plainRates.end()));
    std::printf("ratio engine/plain: median %.2f, min %.2f, max %.2f\n", Median(ratios),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    std::printf("ratio while reading: median %.2f, min %.2f, max %.2f\n", Median(readingRatios),
                *std::min_element(readingRatios.begin(), readingRatios.end()),
                *std::max_element(readingRatios.begin(), readingRatios.end()));
    return 0;
}
