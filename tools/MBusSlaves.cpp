/*
 * Plays a set of M-Bus slaves on one shared line, to be asked by a master under test. Received
 * octets reach Handle, which cuts them into frames, lets Dispatch update the slaves addressed and
 * collect their answers, and returns what goes out at once. Paced, interrupted and endless answers
 * instead go through Schedule into a queue that the worker thread writes to the output function.
 * Slave state and journal are guarded by lock, the timed output by outLock; where both are held,
 * lock is taken first. A new frame discards timed output still waiting.
 */
#include "tools/MBusSlaves.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace tools {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Link layer octets, as the standard defines them.
constexpr std::uint8_t kStartShort = 0x10;
constexpr std::uint8_t kStartLong = 0x68;
constexpr std::uint8_t kStop = 0x16;
constexpr std::uint8_t kAck = 0xE5;
constexpr std::uint8_t kRspUd = 0x08;
constexpr std::uint8_t kFcbBit = 0x20;
constexpr std::uint8_t kFcvBit = 0x10;
constexpr std::uint8_t kSelected = 253;
constexpr std::uint8_t kTestAddress = 254;
constexpr std::uint8_t kBroadcast = 255;
constexpr std::uint8_t kCiSelect = 0x52;
constexpr std::uint8_t kCiReset = 0x50;

// Sets the pace of timed answers where the line speed is unknown (0).
constexpr std::uint32_t kDefaultSpeed = 2400;
constexpr int kBitsPerChar = 11;  // start, 8 data, even parity, stop
constexpr char kNoise = '\x55';
constexpr auto kNoiseEvery = 20ms;
constexpr auto kEndlessFor = 60s;  // bound of an endless answer nobody interrupts

// Goes through uint8_t because char may be signed: E5h would otherwise compare as a negative
// number and never equal kAck.
std::uint8_t Octet(const std::string& s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// Adds the octets of the half-open range [from, to) and keeps the low eight bits, the checksum of
// the link layer.
std::uint8_t Sum(const std::string& s, std::size_t from, std::size_t to) {
    unsigned sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += Octet(s, i);
    return static_cast<std::uint8_t>(sum);
}

// One master frame from the front of pending: noise before a start octet and
// frames that fail their checks are dropped; nothing while one is incomplete.
std::optional<std::string> TakeFrame(std::string& pending) {
    // Each pass returns a frame, waits for more octets by returning nothing, or drops at least one
    // octet and searches again, so the loop ends.
    for (;;) {
        std::size_t at = 0;
        while (at < pending.size() && Octet(pending, at) != kStartShort && Octet(pending, at) != kStartLong)
            ++at;
        pending.erase(0, at);
        if (pending.empty()) return std::nullopt;
        if (Octet(pending, 0) == kStartShort) {
            // Start, C, A, checksum, stop. 10 40 01 41 16 passes, since 40h + 01h = 41h.
            if (pending.size() < 5) return std::nullopt;
            if (Octet(pending, 4) == kStop && Octet(pending, 3) == Sum(pending, 1, 3)) {
                std::string frame = pending.substr(0, 5);
                pending.erase(0, 5);
                return frame;
            }
        } else {
            // Both length octets and the repeated start octet must be there before the length can
            // be believed.
            if (pending.size() < 4) return std::nullopt;
            const std::size_t l = Octet(pending, 1);
            // The length counts C, A and CI as well as the data, so less than 3 cannot be a long
            // frame.
            if (Octet(pending, 2) == l && Octet(pending, 3) == kStartLong && l >= 3) {
                // Four octets of head, l counted octets, checksum and stop make l + 6. The
                // incomplete frame stays in pending for the next call.
                if (pending.size() < l + 6) return std::nullopt;
                if (Octet(pending, 4 + l) == Sum(pending, 4, 4 + l) && Octet(pending, 5 + l) == kStop) {
                    std::string frame = pending.substr(0, l + 6);
                    pending.erase(0, l + 6);
                    return frame;
                }
            }
        }
        // Drops only the false start octet, not the whole candidate, because a real frame may
        // begin inside it.
        pending.erase(0, 1);
    }
}

// The length octet holds data plus C, A and CI, so data may have at most 252 octets.
std::string LongFrame(std::uint8_t c, std::uint8_t a, std::uint8_t ci, const std::string& data) {
    std::string f;
    const auto l = static_cast<char>(data.size() + 3);
    f += static_cast<char>(kStartLong);
    f += l;
    f += l;
    f += static_cast<char>(kStartLong);
    f += static_cast<char>(c);
    f += static_cast<char>(a);
    f += static_cast<char>(ci);
    f += data;
    // The checksum starts at C (index 4) and is taken before it is appended itself; the head is
    // not part of it.
    f += static_cast<char>(Sum(f, 4, f.size()));
    f += static_cast<char>(kStop);
    return f;
}

// Lowest octet first: 12345678h in 4 octets becomes 78 56 34 12.
void PutLittle(std::string& out, std::uint64_t value, int octets) {
    for (int i = 0; i < octets; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Wildcard match of a selection: F nibbles of the number, FFFFh
// manufacturer, FFh version and medium match anything.
bool Matches(const TMBusSlaveSetup& s, const std::string& sel) {
    // Four octets of number, two of manufacturer, then version and medium; a selection of another
    // length matches no slave.
    if (sel.size() != 8) return false;
    std::uint32_t ident = 0;
    // The number arrives lowest octet first, so it is put together from index 3 down to 0.
    for (int i = 3; i >= 0; --i) ident = (ident << 8) | Octet(sel, static_cast<std::size_t>(i));
    for (int d = 0; d < 8; ++d) {
        const unsigned want = (ident >> (4 * d)) & 0xF;
        // Compared digit by digit, so single digits can be left open: FFFF5678h matches 12345678h,
        // FFFF5679h does not.
        if (want != 0xF && want != ((s.ident >> (4 * d)) & 0xF)) return false;
    }
    const std::uint16_t man = static_cast<std::uint16_t>(Octet(sel, 4) | (Octet(sel, 5) << 8));
    if (man != 0xFFFF && man != s.manufacturer) return false;
    if (Octet(sel, 6) != 0xFF && Octet(sel, 6) != s.version) return false;
    if (Octet(sel, 7) != 0xFF && Octet(sel, 7) != s.medium) return false;
    return true;
}

// Bits pushed out on the right come back on the left: E5h rotated by 1 gives F2h.
std::uint8_t RotateRight(std::uint8_t b, unsigned n) {
    n %= 8;
    return n == 0 ? b : static_cast<std::uint8_t>((b >> n) | (b << (8 - n)));
}

// What the master hears when several slaves talk at once.
std::string Collide(const std::vector<std::string>& answers) {
    // ANDs the answers octet by octet, as a 0 bit wins on the line, with FFh (idle) where a
    // shorter one has ended. Each answer is first rotated by its position, since equal answers
    // would otherwise merge into a valid one. Two acknowledgements give E5h & F2h = E0h, so the
    // master sees a collision and no E5h.
    std::size_t length = 0;
    for (const auto& a : answers) length = std::max(length, a.size());
    std::string out(length, '\xFF');
    for (std::size_t j = 0; j < answers.size(); ++j)
        for (std::size_t i = 0; i < length; ++i) {
            const std::uint8_t b =
                i < answers[j].size() ? RotateRight(Octet(answers[j], i), static_cast<unsigned>(j)) : 0xFF;
            out[i] = static_cast<char>(Octet(out, i) & b);
        }
    return out;
}

}  // namespace

// --- telegrams ---

TMBusTelegram TMBusTelegram::Records(std::string records, std::uint8_t status) {
    TMBusTelegram t;
    t.data = std::move(records);
    t.status = status;
    return t;
}

// Without the header, Respond puts the data straight after CI, so the data must bring any header
// it needs.
TMBusTelegram TMBusTelegram::Raw(std::uint8_t ci, std::string data) {
    TMBusTelegram t;
    t.ci = ci;
    t.data = std::move(data);
    t.header = false;
    return t;
}

TMBusTelegram TMBusTelegram::FromFrame(const std::string& frame) {
    // Nine octets are the shortest long frame: six of framing plus C, A and CI. The checksum is
    // not verified here.
    if (frame.size() < 9 || Octet(frame, 0) != kStartLong) throw std::invalid_argument("not a long frame");
    // Keeps CI and the data between it and the checksum. C and A are dropped, as Respond writes
    // its own.
    return Raw(Octet(frame, 6), frame.substr(7, frame.size() - 9));
}

// --- the line ---

struct TMBusLine::TCore {
    struct TSlave {
        TMBusSlaveSetup setup;
        bool selected = false;
        // Index of the telegram for the next new request; Respond reduces it to the list's size.
        std::size_t next = 0;
        // Telegram sent last, for a repeated request; empty after a reset, so that nothing can be
        // repeated.
        std::optional<std::size_t> last;
        // FCB of the last REQ_UD2; empty until the first one and after SND_NKE.
        std::optional<bool> lastFcb;
        std::uint8_t access = 0;
        int answers = 0;
        std::vector<TMBusWrite> writes;
    };
    // An answer of one slave: what it sends and how.
    struct TAnswer {
        std::string bytes;
        // Points into slaves, so it holds only while Handle keeps lock, which it does from
        // Dispatch to Schedule.
        const TMBusSlaveSetup* setup = nullptr;
        bool rspUd = false;
    };
    struct TSegment {
        Clock::time_point due;
        std::string bytes;
    };

    mutable std::mutex lock;
    std::vector<TSlave> slaves;
    bool echo = false;
    std::function<std::uint32_t()> speed;
    // Written under both locks, so holding either one is enough to read it.
    std::function<void(const std::string&)> output;
    std::vector<TMBusJournalEntry> journal;

    // Timed output, written by the worker.
    std::mutex outLock;
    std::condition_variable outChanged;
    // In order of due time: Handle empties the queue for each frame, and one Schedule call appends
    // with rising times.
    std::deque<TSegment> segments;
    bool endless = false;
    Clock::time_point endlessNext, endlessUntil;
    bool stop = false;

    std::string Handle(std::string& pending);
    std::vector<TAnswer> Dispatch(const std::string& frame, std::uint32_t lineSpeed);
    std::string Respond(TSlave& slave, bool repeat);
    void Addressed(std::uint8_t a, std::uint32_t lineSpeed, const std::function<void(TSlave&)>& each);
    std::string Schedule(const TAnswer& answer, std::uint32_t lineSpeed, std::string& now);
};

// Builds the RSP_UD and moves on to the next telegram, in a circle. With three telegrams, new
// requests get 0, 1, 2, 0; a repeat after 1 gets 1 again and leaves next at 2. A slave without
// strictFcb moves on even for a repeat.
std::string TMBusLine::TCore::Respond(TSlave& s, bool repeat) {
    const auto& tg = s.setup.telegrams;
    // The empty string makes Dispatch send nothing.
    if (tg.empty()) return {};
    std::size_t index;
    // The size is checked because Update may have shortened the list since the last answer.
    if (s.setup.strictFcb && repeat && s.last && *s.last < tg.size()) {
        index = *s.last;
    } else {
        index = s.next % tg.size();
        s.next = (index + 1) % tg.size();
    }
    s.last = index;
    const TMBusTelegram& t = tg[index];
    std::string data;
    if (t.header) {
        // The fixed header of 12 octets: number 4, manufacturer 2, version, medium, access number,
        // status, signature 2. The access number also rises for a repeat and wraps from 255 to 0.
        PutLittle(data, s.setup.ident, 4);
        PutLittle(data, s.setup.manufacturer, 2);
        data += static_cast<char>(s.setup.version);
        data += static_cast<char>(s.setup.medium);
        data += static_cast<char>(s.access++);
        data += static_cast<char>(t.status);
        data += std::string(2, '\0');
    }
    data += t.data;
    // Counts answers built, including those a Silent slave then keeps to itself.
    ++s.answers;
    const bool wrong = s.setup.fault == TSlaveFault::WrongAddress;
    std::string f =
        LongFrame(kRspUd, static_cast<std::uint8_t>(s.setup.primary + (wrong ? 1 : 0)), t.ci, data);
    if (s.setup.fault == TSlaveFault::BadChecksum)
        f[f.size() - 2] = static_cast<char>(Octet(f, f.size() - 2) + 1);
    // Alters only the second length octet; the checksum stays right because it starts at index 4.
    if (s.setup.fault == TSlaveFault::LengthMismatch) f[2] = static_cast<char>(Octet(f, 2) + 1);
    return f;
}

void TMBusLine::TCore::Addressed(std::uint8_t a, std::uint32_t lineSpeed,
                                 const std::function<void(TSlave&)>& each) {
    // Calls each for every slave that hears the address, so two slaves sharing a primary address
    // both answer and collide.
    for (auto& s : slaves) {
        const auto& sp = s.setup.speeds;
        // A slave not set to the line's speed hears nothing. An unknown speed (0) or an empty list
        // lets it hear everything.
        if (lineSpeed != 0 && !sp.empty() && std::find(sp.begin(), sp.end(), lineSpeed) == sp.end()) continue;
        if (a == s.setup.primary || a == kTestAddress || a == kBroadcast || (a == kSelected && s.selected))
            each(s);
    }
}

std::vector<TMBusLine::TCore::TAnswer> TMBusLine::TCore::Dispatch(const std::string& f,
                                                                  std::uint32_t lineSpeed) {
    std::vector<TAnswer> answers;
    auto answer = [&](TSlave& s, std::string bytes, bool rspUd) {
        // Only the sending is suppressed: what the request changed in a Silent slave stays
        // changed.
        if (s.setup.fault == TSlaveFault::Silent || bytes.empty()) return;
        answers.push_back({std::move(bytes), &s.setup, rspUd});
    };
    if (Octet(f, 0) == kStartShort) {
        const std::uint8_t c = Octet(f, 1);
        const std::uint8_t a = Octet(f, 2);
        // CFh masks out FCB and FCV, so 40h, 50h, 60h and 70h all count as SND_NKE.
        if ((c & 0xCF) == 0x40) {  // SND_NKE
            Addressed(a, lineSpeed, [&](TSlave& s) {
                s.next = 0;
                s.last.reset();
                s.lastFcb.reset();
                // Only SND_NKE to 253 ends a selection; one to the primary address leaves it
                // standing.
                if (a == kSelected) s.selected = false;
                if (a != kBroadcast) answer(s, std::string(1, static_cast<char>(kAck)), false);
            });
        } else if ((c & 0xCF) == 0x4B && a != kBroadcast) {  // REQ_UD2
            // Example: 5Bh, 7Bh, 7Bh. The FCB goes 0, 1, 1, so the third request is a repeat of
            // the second.
            const bool fcb = (c & kFcbBit) != 0;
            const bool fcv = (c & kFcvBit) != 0;
            Addressed(a, lineSpeed, [&](TSlave& s) {
                // The same FCB again means the master lost the last answer.
                const bool repeat = fcv && s.lastFcb && *s.lastFcb == fcb;
                std::string rsp = Respond(s, repeat);
                // Stored only after the comparison above, and also when FCV was clear.
                s.lastFcb = fcb;
                answer(s, std::move(rsp), true);
            });
        }
        return answers;
    }
    const std::uint8_t c = Octet(f, 4);
    const std::uint8_t a = Octet(f, 5);
    const std::uint8_t ci = Octet(f, 6);
    const std::string data = f.substr(7, f.size() - 9);
    if ((c & 0xCF) != 0x43) return answers;  // only SND_UD
    if (a == kSelected && ci == kCiSelect) {
        // Does not go through Addressed, since slaves not yet selected must hear it too. Each
        // slave at this speed is judged anew, so a selection also deselects those it does not
        // match.
        for (auto& s : slaves) {
            const auto& sp = s.setup.speeds;
            if (lineSpeed != 0 && !sp.empty() && std::find(sp.begin(), sp.end(), lineSpeed) == sp.end())
                continue;
            s.selected = Matches(s.setup, data);
            if (s.selected) answer(s, std::string(1, static_cast<char>(kAck)), false);
        }
        return answers;
    }
    Addressed(a, lineSpeed, [&](TSlave& s) {
        // Recorded whether or not the slave acknowledges, so Writes also shows broadcasts.
        s.writes.push_back({ci, data});
        if (ci == kCiReset) {
            // Starts again from the first telegram. lastFcb stays, but with last empty Respond
            // cannot repeat an old answer.
            s.next = 0;
            s.last.reset();
        }
        // Code and data must both match exactly. If several effects match, the last one's
        // telegrams remain.
        for (const auto& e : s.setup.effects)
            if (e.ci == ci && e.data == data) {
                s.setup.telegrams = e.telegrams;
                s.next = 0;
                s.last.reset();
            }
        if (a != kBroadcast && s.setup.ackWrites) answer(s, std::string(1, static_cast<char>(kAck)), false);
    });
    return answers;
}

// Puts an answer on the line: at once into `now`, or as timed segments.
// Returns the octets it will send (none for an endless answer).
std::string TMBusLine::TCore::Schedule(const TAnswer& a, std::uint32_t lineSpeed, std::string& now) {
    const TMBusSlaveSetup& s = *a.setup;
    std::string bytes = a.bytes;
    if (s.fault == TSlaveFault::LeadingGarbage) bytes = kLeadingGarbage + bytes;
    // Endless and Gap spare the acknowledgement, so a slave with these faults can still be
    // selected.
    const bool endlessAnswer = s.fault == TSlaveFault::Endless && a.rspUd;
    const bool gap = s.fault == TSlaveFault::Gap && a.rspUd;
    if (endlessAnswer) bytes.clear();
    // Without an output function the worker has nowhere to write, so everything goes back through
    // the handler, without pace or gap.
    if (!output || (!s.pacing && !endlessAnswer && !gap)) {
        now += bytes;
        return bytes;
    }
    std::lock_guard g(outLock);
    const auto start = Clock::now();
    if (endlessAnswer) {
        endless = true;
        endlessNext = start;
        endlessUntil = start + kEndlessFor;
    } else {
        // Time of one character in whole microseconds: 11 * 1000000 / 2400 = 4583.
        const auto charTime = std::chrono::microseconds(static_cast<long long>(kBitsPerChar) * 1000000 /
                                                        (lineSpeed ? lineSpeed : kDefaultSpeed));
        auto due = start;
        // The pause comes before octet size / 2: for 11 octets, before index 5.
        const std::size_t half = gap ? bytes.size() / 2 : bytes.size();
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (gap && i == half) due += std::chrono::milliseconds(s.gapMs);
            if (s.pacing) due += charTime;
            // Octets due at the same time share a segment, so a gap without pacing gives two
            // bursts, while pacing gives one segment per octet.
            if (!segments.empty() && segments.back().due == due)
                segments.back().bytes += bytes[i];
            else
                segments.push_back({due, std::string(1, bytes[i])});
        }
    }
    outChanged.notify_all();
    return bytes;
}

std::string TMBusLine::TCore::Handle(std::string& pending) {
    std::string now;
    std::lock_guard g(lock);
    // Called with lock held, so the speed function must not call back into this line's locking
    // methods.
    const std::uint32_t lineSpeed = speed ? speed() : 0;
    while (auto frame = TakeFrame(pending)) {
        {
            // A new request ends whatever the line was still sending.
            std::lock_guard o(outLock);
            // Octets already placed in now by an earlier frame of this call are not affected.
            segments.clear();
            endless = false;
        }
        journal.push_back({Clock::now(), lineSpeed, true, *frame});
        // Goes in before the answer, as the master hears its own frame first.
        if (echo) now += *frame;
        const auto answers = Dispatch(*frame, lineSpeed);
        if (answers.empty()) continue;
        std::string sent;
        if (answers.size() == 1) {
            sent = Schedule(answers[0], lineSpeed, now);
        } else {
            // Colliding answers bypass Schedule: they go out at once, without pacing, gap, noise
            // or endless output.
            std::vector<std::string> all;
            for (const auto& a : answers) all.push_back(a.bytes);
            sent = Collide(all);
            now += sent;
        }
        // Logged when the answer is queued, with all its octets, even if a later frame or Quiet
        // cuts it off.
        journal.push_back({Clock::now(), lineSpeed, false, sent});
    }
    return now;
}

TMBusLine::TMBusLine() : core_(std::make_shared<TCore>()) {
    // Started in the body, when core_ exists, because Work uses it at once.
    worker_ = std::thread([this] { Work(); });
}

TMBusLine::~TMBusLine() {
    {
        // Set under outLock so that the worker cannot miss it between its check of stop and its
        // wait.
        std::lock_guard g(core_->outLock);
        core_->stop = true;
    }
    core_->outChanged.notify_all();
    worker_.join();
}

// Sleeps until the earliest due time, collects what is due and writes it. Every wait is followed
// by a fresh look at the state, which covers stop, cleared queues, new output and spurious
// wake-ups.
void TMBusLine::Work() {
    TCore& c = *core_;
    std::unique_lock g(c.outLock);
    for (;;) {
        if (c.stop) return;
        std::optional<Clock::time_point> wake;
        if (!c.segments.empty()) wake = c.segments.front().due;
        if (c.endless) wake = wake ? std::min(*wake, c.endlessNext) : c.endlessNext;
        if (!wake) {
            c.outChanged.wait(g);
            continue;
        }
        if (Clock::now() < *wake) {
            c.outChanged.wait_until(g, *wake);
            continue;
        }
        std::string out;
        const auto now = Clock::now();
        while (!c.segments.empty() && c.segments.front().due <= now) {
            out += c.segments.front().bytes;
            c.segments.pop_front();
        }
        if (c.endless && c.endlessNext <= now) {
            out += kNoise;
            // Counted from now and not from the missed time, so a late worker sends no burst to
            // catch up.
            c.endlessNext = now + kNoiseEvery;
            if (now >= c.endlessUntil) c.endless = false;
        }
        // Copied because SetOutput may replace the function while the lock is released.
        const auto output = c.output;
        g.unlock();
        // Outside the lock: the peer's own lock is taken by its Send.
        if (output && !out.empty()) output(out);
        g.lock();
    }
}

std::size_t TMBusLine::AddSlave(TMBusSlaveSetup setup) {
    std::lock_guard g(core_->lock);
    TCore::TSlave slave;
    slave.setup = std::move(setup);
    core_->slaves.push_back(std::move(slave));
    // Slaves are only ever appended, so the index stays valid for the line's life.
    return core_->slaves.size() - 1;
}

// Runs change under lock, so it must not call this line's locking methods. The position in the
// telegrams is kept; an unknown index throws std::out_of_range.
void TMBusLine::Update(std::size_t slave, const std::function<void(TMBusSlaveSetup&)>& change) {
    std::lock_guard g(core_->lock);
    change(core_->slaves.at(slave).setup);
}

void TMBusLine::SetEcho(bool echo) {
    std::lock_guard g(core_->lock);
    core_->echo = echo;
}

// Drops what is still queued; octets the worker has already taken out may still be sent.
void TMBusLine::Quiet() {
    std::lock_guard o(core_->outLock);
    core_->segments.clear();
    core_->endless = false;
}

TMeterHandler TMBusLine::Handler() {
    // Shares the core, so the handler may outlive the line object; the worker, which writes timed
    // output, does not.
    return [core = core_](std::string& pending) { return core->Handle(pending); };
}

void TMBusLine::SetLineSpeed(std::function<std::uint32_t()> speed) {
    std::lock_guard g(core_->lock);
    core_->speed = std::move(speed);
}

void TMBusLine::SetOutput(std::function<void(const std::string&)> output) {
    // Handle tests output under lock and the worker copies it under outLock, so a change needs
    // both, in Handle's order.
    std::lock_guard g(core_->lock);
    std::lock_guard o(core_->outLock);
    core_->output = std::move(output);
}

void TMBusLine::ServeOn(TPtyMeter& meter) {
    // The meter is captured by reference here and in the overloads below, so it must outlive the
    // use of these functions. The handler is set last, so the first frame already finds speed and
    // output.
    SetLineSpeed([&meter] { return meter.LineFormat().baudRate; });
    SetOutput([&meter](const std::string& bytes) { meter.Send(bytes); });
    meter.SetHandler(Handler());
}

void TMBusLine::ServeOn(TTcpMeter& meter, std::uint32_t speed) {
    // The network tells no speed, so the caller names one; 0 switches the slaves' speed check off.
    SetLineSpeed([speed] { return speed; });
    SetOutput([&meter](const std::string& bytes) { meter.Send(bytes); });
    meter.SetHandler(Handler());
}

void TMBusLine::ServeOn(TUdpMeter& meter, std::uint32_t speed) {
    SetLineSpeed([speed] { return speed; });
    SetOutput([&meter](const std::string& bytes) { meter.Send(bytes); });
    meter.SetHandler(Handler());
}

void TMBusLine::ServeOn(TKT780Emulator& converter) {
    // Sets no output: unless one was set before, answers return through the handler at once and an
    // endless answer sends nothing.
    SetLineSpeed([&converter] { return static_cast<std::uint32_t>(converter.BaudRate()); });
    converter.SetMeter(Handler());
}

std::vector<TMBusJournalEntry> TMBusLine::Journal() const {
    std::lock_guard g(core_->lock);
    return core_->journal;
}

std::vector<std::string> TMBusLine::MasterFrames() const {
    std::lock_guard g(core_->lock);
    std::vector<std::string> out;
    for (const auto& e : core_->journal)
        if (e.fromMaster) out.push_back(e.bytes);
    return out;
}

void TMBusLine::ClearJournal() {
    std::lock_guard g(core_->lock);
    core_->journal.clear();
}

std::vector<TMBusWrite> TMBusLine::Writes(std::size_t slave) const {
    std::lock_guard g(core_->lock);
    return core_->slaves.at(slave).writes;
}

bool TMBusLine::Selected(std::size_t slave) const {
    std::lock_guard g(core_->lock);
    return core_->slaves.at(slave).selected;
}

int TMBusLine::Answers(std::size_t slave) const {
    std::lock_guard g(core_->lock);
    return core_->slaves.at(slave).answers;
}

// Skips whatever is not a hex digit and pairs the digits across the gaps; a last single digit is
// dropped. "68 0" gives 68h alone.
std::string HexToBytes(const std::string& hex) {
    std::string out;
    unsigned v = 0;
    int digits = 0;
    for (const char ch : hex) {
        int d;
        if (ch >= '0' && ch <= '9')
            d = ch - '0';
        else if (ch >= 'A' && ch <= 'F')
            d = ch - 'A' + 10;
        else if (ch >= 'a' && ch <= 'f')
            d = ch - 'a' + 10;
        else
            continue;
        v = (v << 4) | static_cast<unsigned>(d);
        if (++digits == 2) {
            out += static_cast<char>(v);
            v = 0;
            digits = 0;
        }
    }
    return out;
}

std::string BytesToHex(const std::string& bytes) {
    std::string out;
    // Room for a space, two digits and the terminating zero.
    char buf[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", Octet(bytes, i));
        out += buf;
    }
    return out;
}

}  // namespace tools
