/*
 * Invents counter values for simulated meters and carries them from one reading to the next
 * through an ini file. SimulateCounterValue opens or reloads the store, reads the previous date
 * and value, lets Compute pick a rule by meter type and position, then writes the result back with
 * the UTC time. Cumulative rules add growth for the elapsed hours; the others follow the clock,
 * the calendar or a draw. TValueStore does no locking itself, so the free functions take storeLock
 * around it. Open must precede Read and Write, which use the parsed file without checking that it
 * is there.
 */
#include "drivers/simulation/un_simul.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>

#include "framework/Un_TimeZoneYearList.h"
#include "platform/Pl_IniFile.h"

namespace sml {
namespace {

constexpr double kPi = 3.14159265358979323846;

// ---------------------------------------------------------------------------
// Random draws, seeded from the clock once when the library loads.

std::mutex randomLock;
// Each draw changes the engine's state, so Draw touches it only under randomLock.
std::mt19937_64 randomEngine(
    static_cast<std::uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count()));

// n must be at least 1: both ends of the distribution are included, so 0 would ask for the range 0
// to -1, which is undefined.
int Draw(int n) {
    std::lock_guard lock(randomLock);
    return std::uniform_int_distribution<int>(0, n - 1)(randomEngine);
}

// Dividing a draw of 0 to 9999 gives two decimals and a range of 0.00 to 99.99; 100 itself does
// not occur.
double DrawPercentValue() { return Draw(10000) / 100.0; }

}  // namespace

int RandomDraw(int n) { return Draw(n); }

namespace {

// ---------------------------------------------------------------------------
// Numbers of the store: "." as decimal separator whatever the locale.

std::string NumberText(double v) {
    char buf[64];
    // With five digits before the point, fifteen significant digits leave ten after it, so a
    // stored date is exact to far less than a millisecond. The longest such text fits the buffer
    // easily.
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    return std::string(buf, r.ptr);
}

std::optional<double> ParseNumber(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    // std::from_chars accepts neither leading blanks nor a plus sign, so both are removed
    // beforehand.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be used up, so "12abc" and "12,5" fail. std::from_chars also reads "inf"
    // and "nan"; the finite test rejects them before they can spread into later sums.
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// ---------------------------------------------------------------------------
// The store.

class TValueStore {
public:
    TValueStore() = default;
    TValueStore(const TValueStore&) = delete;
    TValueStore& operator=(const TValueStore&) = delete;
    // The library is being unloaded: the last values go to disk.
    ~TValueStore() {
        try {
            Flush();
        } catch (const std::exception&) {
            // Nothing is left to report to at unload; the next load starts from the file.
        }
    }
    const std::filesystem::path& File() const { return file_; }
    // The flush comes first, while file_ still names the old store; after the assignment the old
    // values would land in the new file. If the save throws, the old file and its values stay in
    // place.
    void SetFile(const std::filesystem::path& file) {
        Flush();
        file_ = file;
        ini_.reset();
        pending_.clear();
    }
    // file_ is kept, so the next Open loads the same file again.
    void Close() {
        Flush();
        ini_.reset();
        pending_.clear();
    }
    // Writes what is not on disk yet.
    void Flush() {
        if (!dirty_ || !ini_ || file_.empty()) return;
        ini_->Save(file_);
        // The stamp is taken after the save, or Open would mistake the store's own write for a
        // foreign change. dirty_ is cleared only once Save has returned, so a save that throws is
        // tried again by a later flush.
        stamp_ = Stamp();
        dirty_ = false;
        lastSave_ = std::chrono::steady_clock::now();
    }

    // Opens on first use; hands over what the opening found.
    void Open(std::vector<TSimulationNotice>* notices) {
        // The file on disk wins over the copy in memory: a different stamp drops the parsed
        // content, and the load below starts afresh.
        if (ini_ && !file_.empty() && Stamp() != stamp_) {
            ini_.reset();
            pending_.clear();
        }
        if (!ini_) {
            Load();
            stamp_ = Stamp();
        }
        // Findings of a load wait in pending_ until a caller brings a list, so a load caused by
        // WriteLastCounterValue, which passes none, does not lose them.
        if (notices != nullptr) {
            notices->insert(notices->end(), pending_.begin(), pending_.end());
            pending_.clear();
        }
    }

    // Gives found = false for a missing section, a zero date or an unreadable number; the
    // cumulative rules then restart at 0. The date is checked first, so a damaged value is
    // reported only when its date is usable.
    TStoredValue Read(std::int32_t meterType, std::int32_t index, std::int32_t m,
                      std::vector<TSimulationNotice>* notices) {
        TStoredValue out;
        const std::string section = StoreSection(meterType, index);
        if (!ini_->HasSection(section)) return out;
        const std::string dateKey = StoreKey(m, "DATE");
        const std::string valueKey = StoreKey(m, "VALUE");
        const std::string dateText = ini_->ReadString(section, dateKey, "0");
        const auto date = ParseNumber(dateText);
        if (!date) {
            Damaged(section, dateKey, dateText, notices);
            return out;
        }
        // Zero is also the default for a missing key, so a section that holds only other values of
        // m ends here as not found.
        if (*date == 0) return out;
        const std::string valueText = ini_->ReadString(section, valueKey, "0");
        const auto value = ParseNumber(valueText);
        if (!value) {
            Damaged(section, valueKey, valueText, notices);
            return out;
        }
        out.found = true;
        out.date = *date;
        out.value = *value;
        return out;
    }

    void Write(std::int32_t meterType, std::int32_t index, std::int32_t m, double value, mrapi::TDateTime date) {
        const std::string section = StoreSection(meterType, index);
        ini_->Write(section, StoreKey(m, "DATE"), NumberText(date));
        ini_->Write(section, StoreKey(m, "VALUE"), NumberText(value));
        // The whole file is rewritten (atomically) at most once a second while
        // meters are read, and whenever a channel ends or the store closes.
        dirty_ = true;
        // An earlier write leaves dirty_ set, so values inside the interval are collected and go
        // out with the next save.
        if (std::chrono::steady_clock::now() - lastSave_ >= kSaveInterval) Flush();
    }

private:
    static constexpr std::chrono::seconds kSaveInterval{1};
    bool dirty_ = false;
    std::chrono::steady_clock::time_point lastSave_{};
    // What tells a changed file: existence, size and modification time.
    struct TStamp {
        bool exists = false;
        std::uintmax_t size = 0;
        std::filesystem::file_time_type time{};
        bool operator==(const TStamp&) const = default;
    };
    // The error_code overloads keep a file that vanishes between the calls from throwing. For a
    // missing file size and time keep their defaults, so two stamps of a missing file compare
    // equal.
    TStamp Stamp() const {
        TStamp s;
        std::error_code ec;
        s.exists = std::filesystem::exists(file_, ec);
        if (!s.exists) return s;
        s.size = std::filesystem::file_size(file_, ec);
        s.time = std::filesystem::last_write_time(file_, ec);
        return s;
    }

    void Load() {
        // An empty store is set up first, so each early return below still leaves ini_ usable for
        // Read and Write.
        ini_.emplace();
        if (file_.empty()) return;
        std::error_code ec;
        // No store yet is the normal first start: every cumulative counter
        // starts at 0 without a word.
        if (!std::filesystem::exists(file_, ec)) return;
        std::ifstream in(file_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // A failed open sets the fail bit without end of file and so lands here.
        if (!in.good() && !in.eof()) {
            pending_.push_back({otWarning, 3,
                                "Stored values file \"" + file_.string() +
                                    "\" cannot be read; cumulative values start at 0"});
            return;
        }
        const std::string content = text.str();
        const int bad = UnreadableLines(content);
        if (bad > 0) {
            // The copy is made before a later save can replace the damaged original. It overwrites
            // an earlier copy, and the notice names it only if copying succeeded.
            std::filesystem::path copy = file_;
            copy += ".damaged";
            std::filesystem::copy_file(file_, copy, std::filesystem::copy_options::overwrite_existing, ec);
            pending_.push_back({otWarning, 3,
                                "Stored values file \"" + file_.string() + "\" is damaged (" + std::to_string(bad) +
                                    " unreadable lines" + (ec ? "" : ", kept as \"" + copy.string() + "\"") +
                                    "); the counters concerned start at 0"});
        }
        try {
            platform::TIniFile parsed = platform::TIniFile::Parse(content);
            if (bad == 0) {
                ini_.emplace(std::move(parsed));
                return;
            }
            // Keep only what reads as keys, so the next save is clean.
            for (const std::string& section : parsed.Sections())
                for (const std::string& key : parsed.Keys(section))
                    ini_->Write(section, key, parsed.ReadString(section, key, ""));
        } catch (const platform::EIniFileError& e) {
            // The exception may come after some keys were already copied, so the partly filled
            // store is replaced by an empty one.
            ini_.emplace();
            pending_.push_back({otWarning, 3,
                                "Stored values file \"" + file_.string() + "\" cannot be read (" + e.what() +
                                    "); cumulative values start at 0"});
        }
    }

    // Lines that are neither blank, a comment, a section header nor a key.
    static int UnreadableLines(const std::string& content) {
        int bad = 0;
        std::istringstream lines(content);
        std::string line;
        while (std::getline(lines, line)) {
            std::size_t b = line.find_first_not_of(" \t\r");
            if (b == std::string::npos) continue;
            // A UTF-8 byte order mark would otherwise hide the first character: with the mark
            // before "[", the search resumes at byte 3 and finds the header.
            if (b == 0 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) {
                b = line.find_first_not_of(" \t\r", 3);
                if (b == std::string::npos) continue;
            }
            const char c = line[b];
            // An equals sign anywhere makes the line count as a key; whether its value is a number
            // is checked later, in Read.
            if (c == ';' || c == '[' || line.find('=') != std::string::npos) continue;
            ++bad;
        }
        return bad;
    }

    void Damaged(const std::string& section, const std::string& key, const std::string& text,
                 std::vector<TSimulationNotice>* notices) {
        // Without a list the report is dropped, unlike load findings, but Read still answers not
        // found. The quoted text is cut to 40 characters to keep the message short.
        if (notices == nullptr) return;
        notices->push_back({otWarning, 3,
                            "Stored value " + key + " of [" + section + "] is not a number (\"" + text.substr(0, 40) +
                                "\"); the counter starts at 0"});
    }

    std::filesystem::path file_;
    TStamp stamp_;
    std::optional<platform::TIniFile> ini_;
    std::vector<TSimulationNotice> pending_;
};

// Compute may draw while this lock is held, so the order is storeLock, then randomLock. Draw must
// not call back into the store.
std::mutex storeLock;
TValueStore store;

// ---------------------------------------------------------------------------
// Calendar of a local date-time.

struct TCalendar {
    int w1;     // 1 Sunday ... 7 Saturday
    int w2;     // 1 Monday ... 7 Sunday
    int month;  // 1..12
    int year;
    double hour;  // 0 <= h < 24
};

TCalendar CalendarOf(mrapi::TDateTime local) {
    const double days = std::floor(local);
    const auto d = static_cast<long long>(days);
    const auto mod7 = [](long long v) { return static_cast<int>(((v % 7) + 7) % 7); };
    const mrapi::TDateTimeParts parts = mrapi::DecodeDateTime(days);
    return {mod7(d + 6) + 1, mod7(d + 5) + 1, parts.month, parts.year, (local - days) * 24.0};
}

// w1 must be 1 to 7; entry 0 only fills the table so that Sunday can sit at 1.
double WeekdayFactor(int w1) {
    static constexpr double kD[8] = {0, 0.6, 1.0, 1.1, 0.8, 0.7, 0.7, 0.9};
    return kD[w1];
}

// The last day of the month `n` months before the month of `cal`.
mrapi::TDateTime LastDayMonthsBack(const TCalendar& cal, int n) {
    int y = cal.year;
    int mo = cal.month - n + 1;  // the month after the one wanted
    while (mo < 1) {
        mo += 12;
        --y;
    }
    mrapi::TDateTimeParts first;
    first.year = y;
    first.month = mo;
    first.day = 1;
    // Stepping back one day from the first of the following month avoids any table of month
    // lengths or leap years. In January with n = 6, mo goes from -4 to 8 of the previous year, and
    // 1 August less a day is 31 July.
    return mrapi::EncodeDateTime(first) - 1.0;
}

struct TCurveDay {
    double peak, width, amplitude;
};

// Indexed by w2, so Monday is entry 1. The unused entry 0 has width 1, not 0, because the width is
// a divisor in DailyLoadCurve.
TCurveDay CurveDay(int w2) {
    static constexpr TCurveDay kDays[8] = {{0, 1, 0},   {6, 3, 7},   {6.5, 2.5, 8}, {6, 2, 6},
                                           {7, 3, 8},   {5.5, 2, 9}, {8, 4, 10},    {9, 4, 8.5}};
    return kDays[w2];
}

// One curve serves each half of the day; the second has three times the height, twice the width
// and a peak 12 hours later. On a Monday with k = 0 and base 1000, 6:00 gives about 3517 and 18:00
// about 10550. Noon itself belongs to the first half.
double Curve(const TCalendar& cal, double k, double base) {
    const TCurveDay d = CurveDay(cal.w2);
    if (cal.hour <= 12) return d.amplitude * (k + 0.5) * base * DailyLoadCurve(cal.hour, d.peak, d.width);
    return 3 * d.amplitude * (k + 0.5) * base * DailyLoadCurve(cal.hour, d.peak + 12, 2 * d.width);
}

// Chooses one rule and evaluates it; the lambdas run only when their case calls them. Growth uses
// today's weekday and month factors for the whole time since the last reading, however long that
// was. Without a stored reading the cumulative rules return 0, which the caller then stores as
// their starting point.
double Compute(std::int32_t meterType, std::int32_t index, double k, const TStoredValue& last,
               const TSimulationTime& now, TMrapiCounter& slot, double r) {
    const TCalendar cal = CalendarOf(now.local);
    // Hours since the stored reading; a stored date after now (a clock set
    // back) counts as no time, so a cumulative value never goes backwards.
    const double delta = last.found ? std::max(0.0, 24.0 * (now.utc - last.date)) : 0.0;
    const double d = WeekdayFactor(cal.w1);
    const double monthTerm = std::abs(cal.month - 6);
    // Stands still from June to August. On a Monday in January with k = 0.11, two hours add 2 *
    // 0.61 * 1.0 * 5.01, about 6.11.
    const auto heating = [&] {
        if (!last.found) return 0.0;
        const double f1 = (cal.month >= 6 && cal.month <= 8) ? 0.0 : monthTerm + 0.01;
        return last.value + delta * (k + 0.5) * d * f1;
    };
    // The weekday term is 0 on Wednesday and 1 on Saturday and Sunday, so nothing is added on a
    // Wednesday. The month term rises to 1.2 in June and falls to 0.2 in December.
    const auto volume = [&] {
        if (!last.found) return 0.0;
        const double e = std::abs(cal.w1 - 4) / 3.0;
        const double f2 = cal.month <= 6 ? cal.month / 6.0 + 0.2 : std::abs(cal.month - 12) / 6.0 + 0.2;
        return last.value + delta * (k + 0.82) * 1000 * e * f2;
    };
    const auto yearRound = [&] {
        return last.found ? last.value + delta * (k + 0.5) * d * (monthTerm + 0.01) : 0.0;
    };
    const auto tariffBase = [&] {
        return last.found ? last.value + delta * (k + 0.3) * d * (monthTerm + 0.3) : 0.0;
    };
    const auto power = [&] { return Curve(cal, k, 1000); };
    const auto flow = [&] { return Curve(cal, k, 2500); };
    // The sine takes days as radians, so one swing lasts about 6.28 days, and k sets its height.
    const auto inlet = [&] { return 79.85 + 30 * (k + 0.5) * std::sin(now.local); };
    // Repeats the inlet formula and subtracts 10 to 20, so the difference in case 6 stays within
    // that range.
    const auto outlet = [&] {
        return (79.85 + 30 * (k + 0.5) * std::sin(now.local)) - 10 - 10 * std::abs(std::sin(now.local / 3));
    };

    switch (meterType) {
        case 1:
            switch (index) {
                case 0: return heating();
                case 1: return power();
                case 2: return volume();
                case 3: return flow();
                case 4: return inlet();
                case 5: return outlet();
                case 6: return inlet() - outlet();
                case 7: return power() * 0.62;
                case 8: return power() * 1.62;
                case 9: return flow() * 0.26;
                case 10: return flow() * 1.26;
            }
            break;
        case 2:
        case 5:
            switch (index) {
                case 0: return volume();
                case 1: return flow();
                case 2: return flow() * 0.26;
                case 3: return flow() * 1.62;
            }
            if (meterType == 5 && index >= 4 && index <= 15) {
                if (index % 2 == 0) {
                    slot.info.storage = (index - 5) / 2 + 1;
                    return DrawPercentValue();
                }
                // Odd positions 5 to 15 give n = 1 to 6, and the value is a date: the last day of
                // the month n months back.
                const int n = (index - 4) / 2 + 1;
                slot.info.storage = n;
                return LastDayMonthsBack(cal, n);
            }
            break;
        case 3:
            switch (index) {
                // Positions 1 and 2 are derived from the stored value of position 0. After it has
                // been updated with the same clock, the elapsed time is 0, so a total of 90 splits
                // into 60 and 30.
                case 0: return tariffBase();
                case 1: return tariffBase() * 2 / 3;
                case 2: return tariffBase() * 1 / 3;
            }
            break;
        case 4:
            if (index == 0) return yearRound();
            break;
    }
    // Combinations of type and position without a rule get the random value drawn by the caller.
    return r;
}

}  // namespace

TSimulationTime SimulationTimeNow() {
    // Both times come from one clock reading, so they describe the same instant.
    const mrapi::TDateTime utc = mrapi::UTCNow();
    return {utc, mrapi::UTCToLocalTime(utc)};
}

void SetValueStoreFile(const std::filesystem::path& file) {
    std::lock_guard lock(storeLock);
    store.SetFile(file);
}

// An unchanged path costs no flush and no reload.
void UseValueStoreFile(const std::filesystem::path& file) {
    std::lock_guard lock(storeLock);
    if (store.File() != file) store.SetFile(file);
}

void CloseValueStore() {
    std::lock_guard lock(storeLock);
    store.Close();
}

void FlushValueStore() {
    std::lock_guard lock(storeLock);
    store.Flush();
}

double SimulateCounterValue(std::int32_t meterType, TMrapiCounter& slot, std::int64_t meterNumber,
                            std::vector<TSimulationNotice>* notices) {
    return SimulateCounterValue(meterType, slot, meterNumber, SimulationTimeNow(), notices);
}

// Passing the same now for several counters makes their values agree with each other. The lock is
// held from Open to Write, so two threads cannot both grow a counter from the same old value. If
// the save in Write throws, no value is returned.
double SimulateCounterValue(std::int32_t meterType, TMrapiCounter& slot, std::int64_t meterNumber,
                            const TSimulationTime& now, std::vector<TSimulationNotice>* notices) {
    const double r = DrawPercentValue();
    // The last two digits select the stored entry and scale the values: 11111111 gives m = 11 and
    // k = 0.11. Meters of one type whose numbers end alike therefore share their entries.
    const auto m = static_cast<std::int32_t>(meterNumber % 100);
    const double k = m / 100.0;
    const std::int32_t index = slot.info.position;
    std::lock_guard lock(storeLock);
    store.Open(notices);
    // Positions 1 and 2 of type 3 must start from the total at position 0; from their own stored
    // shares they would be cut by the factor again at each reading. The result is still written
    // under their own index.
    const std::int32_t readIndex = (meterType == 3 && (index == 1 || index == 2)) ? 0 : index;
    const TStoredValue last = store.Read(meterType, readIndex, m, notices);
    const double value = Compute(meterType, index, k, last, now, slot, r);
    store.Write(meterType, index, m, value, now.utc);
    return value;
}

TStoredValue ReadLastCounterValue(std::int32_t meterType, std::int32_t index, std::int32_t m,
                                  std::vector<TSimulationNotice>* notices) {
    std::lock_guard lock(storeLock);
    store.Open(notices);
    return store.Read(meterType, index, m, notices);
}

void WriteLastCounterValue(std::int32_t meterType, std::int32_t index, std::int32_t m, double value,
                           mrapi::TDateTime date) {
    std::lock_guard lock(storeLock);
    store.Open(nullptr);
    store.Write(meterType, index, m, value, date);
}

// sigma must not be 0, since it is a divisor.
double NormalDensity(double x, double mu, double sigma) {
    return std::exp(-(x - mu) * (x - mu) / (2 * sigma * sigma)) / (sigma * std::sqrt(2 * kPi));
}

// The main peak lies at t = 0, where dividing by 0.24 brings the result to about 1.005. A lower
// one of about 0.68 follows at t = 0.25, that is, a quarter of the width later.
double TwoPeakProfile(double t) {
    return (0.6 * NormalDensity(12 * t + 5, 5, 1) + 0.4 * NormalDensity(12 * t + 5, 8, 1)) / 0.24;
}

// Shifts and stretches the profile: t is the distance from the peak in units of width, so width
// must not be 0.
double DailyLoadCurve(double x, double peak, double width) { return TwoPeakProfile((x - peak) / width); }

// Type 5 with index 0 becomes "$00000006_001", as both numbers are stored one higher. These names
// are the file format; a change would leave existing values unfound.
std::string StoreSection(std::int32_t meterType, std::int32_t index) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "$%.8X_%.3d", static_cast<unsigned>(meterType + 1), index + 1);
    return buf;
}

// Pads to two digits, so m = 7 gives "07_DATE".
std::string StoreKey(std::int32_t m, const char* suffix) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2d_%s", m, suffix);
    return buf;
}

// The whole text must be a number within 32 bits, with one leading plus allowed. Blanks are not
// stripped here, so " 12" yields the fallback, as do an empty id and "12a".
std::int64_t MeterNumberOfId(const std::string& meterId) {
    std::string_view s = meterId;
    std::int64_t v = 0;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size() || v < INT32_MIN || v > INT32_MAX)
        return 11111111;
    return v;
}

}  // namespace sml
