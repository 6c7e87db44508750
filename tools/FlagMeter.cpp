/*
 * Simulates a meter that is signed on to at 300 Bd and then either sends its data readout or
 * enters a programming dialogue at the speed the driver selects. A peer passes received bytes to
 * the handler, which decodes them and runs the parser of the current state. Immediate answers go
 * back as the return value, while those that follow a speed change are scheduled and sent by the
 * worker thread through the output function. Both threads share one core under its lock. ServeOn
 * connects the line format, where known, and the output before it installs the handler.
 */
#include "tools/FlagMeter.h"

#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>

namespace tools {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kSoh = '\x01';
constexpr char kStx = '\x02';
constexpr char kEtx = '\x03';
constexpr char kEot = '\x04';
constexpr char kAck = '\x06';
constexpr char kNak = '\x15';
constexpr const char* kCrLf = "\r\n";

constexpr std::uint32_t kSignOnBaud = 300;
// Indexed by the speed digit of the option select: '0' is 300 and '5' is 9600.
constexpr std::uint32_t kBauds[] = {300, 600, 1200, 2400, 4800, 9600, 19200};
// The meter waits at least this long after the option select before it
// answers at the new speed, and at most the second time for the line to follow.
constexpr auto kSwitchEarliest = 500ms;
constexpr auto kSwitchLatest = 2000ms;
// Limits what is kept while no start character is in sight; beyond it the buffer is emptied.
constexpr std::size_t kMaxIdleBuffer = 512;
constexpr auto kWorkStep = 10ms;

// What the line does not tell is taken as the meter's own.
bool Matches(const TFlagLineFormat& line, std::uint32_t baud) {
    // A zero field means unknown and matches. {2400, 0, 0} fits 2400 Bd, while {2400, 8, 'N'}
    // fails because known data bits must be 7 with even parity.
    if (line.baud != 0 && line.baud != baud) return false;
    return line.dataBits == 0 || (line.dataBits == 7 && line.parity == 'E');
}

// Keeps the length but puts in no character that starts or ends a telegram, so a receiver sees
// only noise.
std::string Garble(const std::string& bytes) {
    std::string out(bytes.size(), '\x7F');
    for (std::size_t i = 1; i < out.size(); i += 2) out[i] = '\x1F';
    return out;
}

// Covers the range from `from` up to but not including `to`, cut at the end of the string.
std::uint8_t XorOf(const std::string& s, std::size_t from, std::size_t to) {
    std::uint8_t x = 0;
    for (std::size_t i = from; i < to && i < s.size(); ++i) x ^= static_cast<std::uint8_t>(s[i]);
    return x;
}

// Counts all eight bits, so it serves both to check a received character and to find the parity
// bit of a 7-bit one.
bool HasEvenParity(unsigned char c) {
    int ones = 0;
    for (int b = 0; b < 8; ++b) ones += (c >> b) & 1;
    return ones % 2 == 0;
}

struct TLocalTime {
    int year, month, day, hour, minute, second;
};

TLocalTime LocalOf(std::chrono::system_clock::time_point t) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    // The reentrant form is needed because both the worker and the peers' threads get here;
    // localtime may share one static buffer.
    localtime_r(&tt, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::string Digits2(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", v % 100);
    return buf;
}

// yymmddhhmm
std::string StampOf(std::chrono::system_clock::time_point t) {
    const TLocalTime l = LocalOf(t);
    return Digits2(l.year) + Digits2(l.month) + Digits2(l.day) + Digits2(l.hour) + Digits2(l.minute);
}

// Reads "2612211000" as 2026-12-21 10:00 local time. It needs ten leading digits and ignores what
// follows; anything else gives nullopt.
std::optional<std::chrono::system_clock::time_point> ParseStamp(const std::string& s) {
    if (s.size() < 10) return std::nullopt;
    for (std::size_t i = 0; i < 10; ++i)
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
    std::tm tm{};
    tm.tm_year = 100 + std::stoi(s.substr(0, 2));
    tm.tm_mon = std::stoi(s.substr(2, 2)) - 1;
    tm.tm_mday = std::stoi(s.substr(4, 2));
    tm.tm_hour = std::stoi(s.substr(6, 2));
    tm.tm_min = std::stoi(s.substr(8, 2));
    // Lets mktime decide whether daylight saving time applies on that date.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// Frames a block: STX, the data, the end character, the BCC over all after STX.
std::string Block(const std::string& data, char end, TFlagFault fault) {
    std::string b(1, kStx);
    b += data;
    b += end;
    // Starts at 1 to leave out STX. For data "A" and ETX the BCC is 0x41 ^ 0x03 = 0x42; BadBcc
    // flips one bit, giving 0x43, so it is sure to mismatch.
    std::uint8_t bcc = XorOf(b, 1, b.size());
    if (fault == TFlagFault::BadBcc) bcc ^= 0x01;
    b += static_cast<char>(bcc);
    return b;
}

}  // namespace

// The protocol state, kept apart from TFlagMeter so that a handler still held by a peer can share
// ownership of it. Handle takes the lock itself; the other methods expect the caller to hold it.
struct TFlagMeter::TCore {
    enum class TState { Idle, AwaitOption, Programming };

    // An answer waiting for the line to reach `baud`: not sent before `earliest`, and no longer
    // held back after `latest`.
    struct TScheduled {
        std::string bytes;
        std::uint32_t baud = kSignOnBaud;
        Clock::time_point earliest;
        Clock::time_point latest;
    };

    std::mutex lock;
    std::condition_variable changed;
    bool stop = false;
    TFlagMeterSetup setup;
    // Called with the lock held, so it must not call back into TFlagMeter.
    std::function<TFlagLineFormat()> format;
    std::function<void(const std::string&)> output;
    // Set when the link carries the parity bit as the eighth bit of each byte, so the meter must
    // add and check it itself.
    bool evenParity = false;

    TState state = TState::Idle;
    std::uint32_t speed = kSignOnBaud;  // the meter's own line speed now
    std::string in;                     // decoded bytes from the driver not yet used
    int ignored = 0;
    int signOns = 0;
    std::vector<std::string> profileBlocks;  // R6 blocks still to send
    // Index of the block awaiting its ACK; equal to the number of blocks once the last is
    // acknowledged.
    std::size_t profileNext = 0;
    std::optional<TScheduled> scheduled;
    std::vector<TFlagJournalEntry> journal;

    TFlagLineFormat Format() const { return format ? format() : TFlagLineFormat{}; }

    std::chrono::system_clock::time_point MeterNow() const {
        return std::chrono::system_clock::now() + setup.clockSkew;
    }

    std::string Encode(const std::string& bytes) const {
        if (!evenParity) return bytes;
        std::string out = bytes;
        for (auto& c : out) c = WithParity(c);
        return out;
    }

    // What goes on the line for bytes sent at the meter's speed now.
    std::string Emit(const std::string& bytes, std::uint32_t baud) {
        const TFlagLineFormat line = Format();
        const bool garbled = !Matches(line, baud);
        // The journal keeps the bytes before garbling and parity, so an entry shows what the meter
        // meant to send and the flag shows whether it got through.
        journal.push_back({Clock::now(), line, false, garbled, bytes});
        return Encode(garbled ? Garble(bytes) : bytes);
    }

    // There is one slot, so a new answer replaces one still waiting. The notification is needed
    // because the worker sleeps without a timeout while the slot is empty.
    void Schedule(std::string bytes, std::uint32_t baud) {
        const auto now = Clock::now();
        scheduled = TScheduled{std::move(bytes), baud, now + kSwitchEarliest, now + kSwitchLatest};
        changed.notify_all();
    }

    // The first register with either code wins, in list order; without one the address stands in.
    std::string SerialNumber() const {
        for (const auto& [code, content] : setup.registers)
            if (code == "C.1.0" || code == "0.0.0") return content;
        return setup.address;
    }

    std::string ReadoutSets() const {
        // A copy, so the clock values are made afresh for each readout and never enter the setup.
        std::vector<std::pair<std::string, std::string>> sets = setup.registers;
        if (setup.clockRegisters) {
            const TLocalTime l = LocalOf(MeterNow());
            sets.emplace_back("0.9.1", Digits2(l.hour) + ":" + Digits2(l.minute) + ":" + Digits2(l.second));
            sets.emplace_back("0.9.2", Digits2(l.year) + "-" + Digits2(l.month) + "-" + Digits2(l.day));
        }
        std::string data;
        const int perLine = setup.setsPerLine < 1 ? 1 : setup.setsPerLine;
        for (std::size_t i = 0; i < sets.size(); ++i) {
            data += sets[i].first + "(" + sets[i].second + ")";
            // With five sets and two per line, the breaks come after sets 2, 4 and 5.
            if ((i + 1) % perLine == 0 || i + 1 == sets.size()) data += kCrLf;
        }
        return data + "!" + kCrLf;
    }

    std::string Readout() const {
        const std::string data = ReadoutSets();
        std::string out;
        switch (setup.fault) {
            case TFlagFault::MissingEtx: out = std::string(1, kStx) + data; break;
            case TFlagFault::NoBcc: out = std::string(1, kStx) + data + kEtx; break;
            default: out = Block(data, kEtx, setup.fault); break;
        }
        // These faults act on the framed block. One fault is set at a time, so with MissingStx the
        // first character is still STX, without noise before it.
        if (setup.fault == TFlagFault::DropMidReadout) out.resize(out.size() / 2);
        if (setup.fault == TFlagFault::GarbageBeforeStx) out = kFlagNoise + out;
        if (setup.fault == TFlagFault::MissingStx) out.erase(0, 1);
        return out;
    }

    std::string LoggerAnswer() const {
        const auto interval = std::chrono::minutes(setup.loggerMinutes < 1 ? 1 : setup.loggerMinutes);
        auto now = MeterNow();
        if (setup.fault == TFlagFault::RecordsBeforeBilling) now -= std::chrono::hours(24 * 40);
        const auto sinceEpoch = std::chrono::duration_cast<std::chrono::minutes>(now.time_since_epoch());
        // Rounds down to a whole interval: minute count 1007 with a 15-minute interval leaves a
        // remainder of 2 and gives 1005.
        const auto newest = std::chrono::system_clock::time_point(sinceEpoch - sinceEpoch % interval);
        std::string data = "9000";
        const int n = setup.loggerRecords;
        for (int i = 0; i < n; ++i) {
            // Oldest first: four records lie 3, 2, 1 and 0 intervals back. With RecordsBackwards
            // the third and fourth move to 6 and 7 intervals back, so time runs backwards from the
            // third on.
            auto t = newest - interval * (n - 1 - i);
            if (setup.fault == TFlagFault::RecordsBackwards && i >= 2) t = newest - interval * (n + i);
            char value[16];
            std::snprintf(value, sizeof value, "%06d", setup.loggerIncrement % 1000000);
            data += "(" + StampOf(t) + value + ")" + kCrLf;
        }
        return Block(data + "!" + kCrLf, kEtx, setup.fault);
    }

    // Builds all blocks at once, replacing those of an earlier request; Command sends the first
    // and Programming the rest, one for each ACK.
    void BuildProfile(const std::string& request) {
        profileBlocks.clear();
        profileNext = 0;
        const auto open = request.find("(0");
        // A request such as "(02612211000)" has its stamp right after "(0". If it is missing or
        // unreadable, the profile starts 24 hours before the meter's clock.
        auto start = open == std::string::npos ? std::nullopt : ParseStamp(request.substr(open + 2));
        auto t = start.value_or(MeterNow() - std::chrono::hours(24));
        const auto period = std::chrono::minutes(setup.profileMinutes < 1 ? 1 : setup.profileMinutes);
        int value = 0;
        for (int b = 0; b < setup.profileBlocks; ++b) {
            std::string data = "P.01(0" + StampOf(t) + ")(00)(" + std::to_string(setup.profileMinutes) + ")(" +
                               std::to_string(setup.profileChannels.size()) + ")";
            for (std::size_t c = 0; c < setup.profileChannels.size(); ++c) {
                const bool unknown = c == 0 && setup.fault == TFlagFault::UnknownObis;
                data += "(" + (unknown ? std::string("99.99.99") : setup.profileChannels[c].first) + ")(" +
                        setup.profileChannels[c].second + ")";
            }
            data += kCrLf;
            for (int r = 0; r < setup.profileRowsPerBlock; ++r) {
                for (std::size_t c = 0; c < setup.profileChannels.size(); ++c) {
                    char buf[24];
                    // The value counts thousandths, so 1250 prints as "(1.250)". It grows by 125
                    // per cell across channels, rows and blocks, so no two cells of a short
                    // profile are alike.
                    std::snprintf(buf, sizeof buf, "(%d.%03d)", value / 1000, value % 1000);
                    data += buf;
                    value += 125;
                }
                data += kCrLf;
                // Runs on across blocks, so the header of the next block carries the time of its
                // own first row.
                t += period;
            }
            const bool last = b + 1 == setup.profileBlocks;
            // BadProfileBcc is turned into BadBcc only here, so it damages the profile while the
            // readout and the logger answer keep a correct BCC.
            const TFlagFault fault = setup.fault == TFlagFault::BadProfileBcc ? TFlagFault::BadBcc : setup.fault;
            // EOT tells the driver that more blocks follow; ETX marks the last.
            profileBlocks.push_back(Block(data, last ? kEtx : kEot, fault));
        }
    }

    // A chunk as the meter hears it: parity decoded, garbled when sent at a
    // format the meter does not listen to.
    void Take(const std::string& raw) {
        const TFlagLineFormat line = Format();
        std::string bytes = raw;
        bool garbled = !Matches(line, speed);
        if (evenParity)
            for (auto& c : bytes) {
                // One character with wrong parity spoils the whole chunk, as nothing of it reaches
                // `in`.
                if (!HasEvenParity(static_cast<unsigned char>(c))) garbled = true;
                c = static_cast<char>(c & 0x7F);
            }
        if (garbled) {
            // Stores the raw bytes, with their parity bits, as they may not be readable
            // characters.
            journal.push_back({Clock::now(), line, true, true, raw});
            return;
        }
        in += bytes;
    }

    void Journal(const std::string& telegram) { journal.push_back({Clock::now(), Format(), true, false, telegram}); }

    // Sign-on and framed sign-on; the rest of the idle noise is dropped.
    std::string Idle() {
        // Collects the answers, as one chunk may hold several sign-ons. An incomplete telegram
        // stays in `in` until more bytes arrive.
        std::string now;
        for (;;) {
            const auto slash = in.find('/');
            if (slash == std::string::npos) {
                if (in.size() > kMaxIdleBuffer) in.clear();
                return now;
            }
            in.erase(0, slash);
            if (in.size() < 2) return now;
            std::string address;
            if (in[1] == '?') {
                const auto end = in.find("!\r\n");
                if (end == std::string::npos) return now;
                // In "/?12345!\r\n" the end is at 7, so the address is the five characters from 2.
                // "/?!\r\n" gives an empty address.
                address = in.substr(2, end - 2);
                Journal(in.substr(0, end + 3));
                in.erase(0, end + 3);
                now += SignOn(address, false);
            } else if (in[1] == '#') {
                if (in.size() < 3) return now;
                if (in[2] != kStx) {
                    in.erase(0, 1);
                    continue;
                }
                const auto end = in.find(std::string("!\r\n") + kEtx);
                // The BCC comes after ETX, at end + 4. It is awaited by position because it can
                // have any value, even that of a control character.
                if (end == std::string::npos || end + 4 >= in.size()) return now;
                const std::string telegram = in.substr(0, end + 5);
                in.erase(0, end + 5);
                Journal(telegram);
                address = telegram.substr(3, end - 3);
                // Covers the address through ETX. A telegram with a wrong BCC is journaled but
                // gets no answer and is not counted as a sign-on.
                if (XorOf(telegram, 3, end + 4) != static_cast<std::uint8_t>(telegram[end + 4])) continue;
                now += SignOn(address, true);
            } else {
                in.erase(0, 1);
            }
        }
    }

    // Counts each sign-on before deciding whether to answer, so those for other addresses and the
    // ignored ones count too. An empty address fits any meter.
    std::string SignOn(const std::string& address, bool framed) {
        ++signOns;
        if (!address.empty() && address != setup.address) return {};
        if (setup.fault == TFlagFault::Silent) return {};
        // With ignoreSignOns at 2 the first two sign-ons meant for this meter stay unanswered and
        // the third is served.
        if (ignored < setup.ignoreSignOns) {
            ++ignored;
            return {};
        }
        // A framed sign-on gets the readout at once at the current speed, without an option
        // select, and leaves the state as it is.
        if (framed) return Emit(Readout(), speed);
        state = TState::AwaitOption;
        return Emit("/" + setup.manufacturer + setup.speed + setup.identification + kCrLf, speed);
    }

    std::string AwaitOption() {
        const auto ack = in.find(kAck);
        const auto slash = in.find('/');
        // Only a slash ahead of the ACK restarts the dialogue; the buffer is kept so that Idle can
        // parse the new sign-on.
        if (slash != std::string::npos && (ack == std::string::npos || slash < ack)) {
            state = TState::Idle;  // a new sign-on instead of an option select
            return Idle();
        }
        // An option select is ACK, '0', the speed digit, the mode digit, CR and LF. "050" asks for
        // a readout at 9600 Bd, "051" for programming at that speed.
        if (ack == std::string::npos || in.size() < ack + 6) return {};
        const std::string select = in.substr(ack, 6);
        in.erase(0, ack + 6);
        Journal(select);
        const char z = select[2], y = select[3];
        // An invalid select ends the dialogue without an answer, so the driver has to sign on
        // again.
        if (select[1] != '0' || z < '0' || z > '6' || (y != '0' && y != '1') || select.substr(4) != kCrLf) {
            state = TState::Idle;
            return {};
        }
        const std::uint32_t baud = kBauds[z - '0'];
        // The readout takes its speed along in the schedule; `speed` itself is not changed here.
        if (y == '0') {
            state = TState::Idle;
            Schedule(Readout(), baud);
            return {};
        }
        state = TState::Programming;
        // Set before P0 has gone out, so whatever the driver sends from now on is already judged
        // at the new speed.
        speed = baud;
        std::string p0 = std::string(1, kSoh) + "P0" + kStx + "(" + SerialNumber() + ")" + kEtx;
        // The XOR starts at 1 because SOH is not part of the BCC.
        p0 += static_cast<char>(XorOf(p0, 1, p0.size()));
        Schedule(std::move(p0), baud);
        return {};
    }

    std::string Programming() {
        std::string now;
        for (;;) {
            if (!in.empty() && (in[0] == kAck || in[0] == kNak)) {
                const char c = in[0];
                in.erase(0, 1);
                Journal(std::string(1, c));
                // ACK moves on and NAK repeats the block. With two blocks, ACK sends the second,
                // NAK sends it again, and a further ACK sends nothing.
                if (profileNext < profileBlocks.size()) {
                    if (c == kAck) ++profileNext;
                    if (profileNext < profileBlocks.size()) now += Emit(profileBlocks[profileNext], speed);
                }
                continue;
            }
            const auto soh = in.find(kSoh);
            if (soh == std::string::npos) {
                if (in.size() > kMaxIdleBuffer) in.clear();
                return now;
            }
            in.erase(0, soh);
            const auto etx = in.find(kEtx);
            // Waits for the BCC behind ETX before taking the telegram out of the buffer.
            if (etx == std::string::npos || etx + 1 >= in.size()) return now;
            const std::string telegram = in.substr(0, etx + 2);
            in.erase(0, etx + 2);
            Journal(telegram);
            now += Command(telegram, etx);
            // A break has returned the meter to Idle; bytes left in the buffer are parsed by that
            // state on the next call.
            if (state != TState::Programming) return now;
        }
    }

    std::string Command(const std::string& t, std::size_t etx) {
        if (XorOf(t, 1, etx + 1) != static_cast<std::uint8_t>(t[etx + 1])) return Emit(std::string(1, kNak), speed);
        const std::string command = t.substr(1, 2);
        const auto stx = t.find(kStx);
        // The search can hit the BCC, which may happen to equal STX. A position behind ETX
        // therefore counts as no data.
        const std::string data = stx == std::string::npos || stx > etx ? std::string() : t.substr(stx + 1, etx - stx - 1);
        // The brackets are part of the data, so they are part of the comparison.
        if (command == "P1") return Emit(std::string(1, data == "(" + setup.password + ")" ? kAck : kNak), speed);
        if (command == "R3") return Emit(LoggerAnswer(), speed);
        if (command == "R6") {
            BuildProfile(data);
            return profileBlocks.empty() ? std::string() : Emit(profileBlocks[0], speed);
        }
        // The break gets no answer; the meter listens at 300 Bd again and forgets any unsent
        // profile blocks.
        if (command == "B0") {
            state = TState::Idle;
            speed = kSignOnBaud;
            profileBlocks.clear();
            return {};
        }
        return Emit(std::string(1, kNak), speed);
    }

    std::string Handle(std::string& pending) {
        std::lock_guard g(lock);
        std::string now;
        // Echoes the bytes as received, ahead of any answer and even if the meter could not read
        // them.
        if (setup.echo) now += pending;
        Take(pending);
        // The core keeps unfinished telegrams in its own buffer, so the peer must not offer these
        // bytes again.
        pending.clear();
        switch (state) {
            case TState::Idle: now += Idle(); break;
            case TState::AwaitOption: now += AwaitOption(); break;
            case TState::Programming: now += Programming(); break;
        }
        return now;
    }
};

TFlagMeter::TFlagMeter(TFlagMeterSetup setup) : core_(std::make_shared<TCore>()) {
    // Needs no lock, as the worker does not exist yet.
    core_->setup = std::move(setup);
    worker_ = std::thread([this] { Work(); });
}

TFlagMeter::~TFlagMeter() {
    {
        std::lock_guard g(core_->lock);
        // Set under the lock; otherwise the worker could test the flag, miss the notification and
        // then sleep for good.
        core_->stop = true;
    }
    core_->changed.notify_all();
    worker_.join();
}

void TFlagMeter::Work() {
    TCore& c = *core_;
    std::unique_lock g(c.lock);
    while (!c.stop) {
        if (!c.scheduled) {
            c.changed.wait(g);
            continue;
        }
        const auto now = Clock::now();
        const TCore::TScheduled& s = *c.scheduled;
        const TFlagLineFormat line = c.Format();
        // A line already at the right speed gets the answer after 500 ms. One that never follows
        // gets it after 2000 ms, and Emit then garbles it.
        const bool ready = now >= s.latest || (now >= s.earliest && Matches(line, s.baud));
        if (!ready) {
            // Polls, because a change of the line format sends no notification.
            c.changed.wait_for(g, kWorkStep);
            continue;
        }
        const std::string out = c.Emit(s.bytes, s.baud);
        // A data readout ends the dialogue; the meter listens at 300 Bd again.
        if (c.state == TCore::TState::Idle) c.speed = kSignOnBaud;
        c.scheduled.reset();
        // Copied so that SetOutput can replace the function while the call runs without the lock.
        const auto output = c.output;
        g.unlock();
        // Outside the lock: the peer's own lock is taken by its Send.
        if (output) output(out);
        g.lock();
    }
}

// The change runs under the lock and must not call other methods of this meter. An answer already
// scheduled and profile blocks already built keep their old content.
void TFlagMeter::Update(const std::function<void(TFlagMeterSetup&)>& change) {
    std::lock_guard g(core_->lock);
    change(core_->setup);
}

TMeterHandler TFlagMeter::Handler() {
    // Captures the shared core instead of `this`, so the handler stays valid after the TFlagMeter
    // is gone.
    return [core = core_](std::string& pending) { return core->Handle(pending); };
}

void TFlagMeter::SetLineFormat(std::function<TFlagLineFormat()> format) {
    std::lock_guard g(core_->lock);
    core_->format = std::move(format);
}

void TFlagMeter::SetOutput(std::function<void(const std::string&)> output) {
    std::lock_guard g(core_->lock);
    core_->output = std::move(output);
}

void TFlagMeter::ServeOn(TPtyMeter& meter) {
    // A pseudo-terminal keeps the speed it is given but always carries 8-bit
    // characters without parity, so only the speed can be checked there.
    SetLineFormat([&meter] { return TFlagLineFormat{meter.LineFormat().baudRate, 0, 0}; });
    // Holds a reference, and the worker may call it until the destructor has joined, so the peer
    // must outlive this meter.
    SetOutput([&meter](const std::string& bytes) { meter.Send(bytes); });
    meter.SetHandler(Handler());
}

void TFlagMeter::ServeOn(TTcpMeter& meter, bool evenParity) {
    {
        // Set before the handler is installed, so that the first bytes are already decoded with
        // the right parity.
        std::lock_guard g(core_->lock);
        core_->evenParity = evenParity;
    }
    SetOutput([&meter](const std::string& bytes) { meter.Send(bytes); });
    meter.SetHandler(Handler());
}

void TFlagMeter::ServeOn(TUdpMeter& meter, bool evenParity) {
    {
        std::lock_guard g(core_->lock);
        core_->evenParity = evenParity;
    }
    SetOutput([&meter](const std::string& bytes) { meter.Send(bytes); });
    meter.SetHandler(Handler());
}

void TFlagMeter::ServeOn(TKT780Emulator& converter) {
    SetLineFormat([&converter] {
        const char parity = converter.Parity();
        // Parity 'N' is reported as 8 data bits, which fails Matches at any speed; the converter
        // must be set to 'E' as well as to the right speed.
        return TFlagLineFormat{static_cast<std::uint32_t>(converter.BaudRate()),
                               static_cast<std::uint8_t>(parity == 'N' ? 8 : 7), parity};
    });
    SetOutput([&converter](const std::string& bytes) { converter.SendToLine(bytes); });
    converter.SetMeter(Handler());
}

void TFlagMeter::ServeOn(TFakeModem& modem) {
    // The modem calls the handler with its own lock held and Send takes that lock too, which is
    // why the worker must release the core's lock first.
    SetOutput([&modem](const std::string& bytes) { modem.Send(bytes); });
    modem.SetMeter(Handler());
}

// Built anew at each call with the current fault applied, so with clock registers two calls can
// differ. It is neither journaled nor given parity bits.
std::string TFlagMeter::DataReadout() const {
    std::lock_guard g(core_->lock);
    return core_->Readout();
}

std::vector<TFlagJournalEntry> TFlagMeter::Journal() const {
    std::lock_guard g(core_->lock);
    return core_->journal;
}

// Includes chunks the meter could not read, in their raw form.
std::vector<std::string> TFlagMeter::DriverTelegrams() const {
    std::lock_guard g(core_->lock);
    std::vector<std::string> out;
    for (const auto& e : core_->journal)
        if (e.fromDriver) out.push_back(e.bytes);
    return out;
}

// The sign-on count is kept.
void TFlagMeter::ClearJournal() {
    std::lock_guard g(core_->lock);
    core_->journal.clear();
}

int TFlagMeter::SignOnsSeen() const {
    std::lock_guard g(core_->lock);
    return core_->signOns;
}

// Takes every byte given, so the caller leaves out the start character.
std::uint8_t TFlagMeter::Bcc(const std::string& bytes) { return XorOf(bytes, 0, bytes.size()); }

// Drops bit 7, then sets it if the count of ones is odd: 'A' (0x41) stays 0x41, 'C' (0x43) becomes
// 0xC3.
char TFlagMeter::WithParity(char c) {
    const auto b = static_cast<unsigned char>(c & 0x7F);
    return static_cast<char>(HasEvenParity(b) ? b : (b | 0x80));
}

}  // namespace tools
