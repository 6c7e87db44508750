/*
 * Converts channel and meter setups between comma-separated text and records, checks their ranges
 * and words their summaries. Both record types share one codec: a table of fields gives each
 * parameter's group, id, kind and address in the record, and reading and writing both run over
 * that table. A new parameter therefore needs a table entry rather than code in both directions.
 * Channel texts consist of id and value pairs, meter texts of group, id and value triples.
 */
#include "drivers/simulation/Un_DrvSetup.h"

#include <cstdio>
#include <cstdint>
#include <vector>

#include "framework/Un_MrapiStrings.h"
#include "framework/Un_ParamsDescription.h"
#include "framework/Un_SetupParams.h"
#include "platform/Pl_Utf.h"

namespace sml {
namespace {

using Items = std::vector<std::string>;

// The limit counts UTF-8 bytes, not characters: with a limit of 8, a text of eight "ä" (16 bytes)
// keeps four.
std::string CutText(std::string_view text, std::size_t maxBytes) {
    return std::string(text.substr(0, platform::Utf8CutLength(text, maxBytes)));
}

// One field of a record as seen by the codec.
enum class Kind { Int, Byte, Bool, Text };
// The target is an untyped pointer, so kind has to match the real type of the member: Store and
// ValueText cast by it alone. The record has to outlive its table.
struct Field {
    std::int32_t group;  // meter only
    std::int32_t id;
    Kind kind;
    std::size_t maxLen;  // texts
    void* target;
};

void Store(const Field& f, std::string_view item) {
    switch (f.kind) {
        case Kind::Int: *static_cast<std::int32_t*>(f.target) = mrapi::StrToInt(item); break;
        // Only the low eight bits are kept, so 300 is stored as 44 and -1 as 255, without an
        // error.
        case Kind::Byte:
            *static_cast<std::uint8_t*>(f.target) = static_cast<std::uint8_t>(mrapi::StrToInt(item) & 0xFF);
            break;
        case Kind::Bool: *static_cast<bool*>(f.target) = mrapi::StrToBool(item); break;
        case Kind::Text: *static_cast<std::string*>(f.target) = CutText(item, f.maxLen); break;
    }
}

std::string ValueText(const Field& f) {
    switch (f.kind) {
        case Kind::Int: return std::to_string(*static_cast<const std::int32_t*>(f.target));
        case Kind::Byte: return std::to_string(static_cast<unsigned>(*static_cast<const std::uint8_t*>(f.target)));
        case Kind::Bool: return *static_cast<const bool*>(f.target) ? "True" : "False";
        case Kind::Text: return *static_cast<const std::string*>(f.target);
    }
    return {};
}

// Each occurrence takes five consecutive ids, so the third one (e = 2) covers firstId + 10 to
// firstId + 14. Passing the array by reference lets the compiler insist on exactly three entries.
void AddOccurrenceFields(std::vector<Field>& fields, std::int32_t group, std::int32_t firstId,
                         TDrvOccurrence (&list)[3]) {
    for (int e = 0; e < 3; ++e) {
        const std::int32_t base = firstId + 5 * e;
        fields.push_back({group, base, Kind::Bool, 0, &list[e].active});
        fields.push_back({group, base + 1, Kind::Byte, 0, &list[e].kind});
        fields.push_back({group, base + 2, Kind::Byte, 0, &list[e].code});
        fields.push_back({group, base + 3, Kind::Text, 250, &list[e].message});
        fields.push_back({group, base + 4, Kind::Int, 0, &list[e].incidence});
    }
}

// The twenty fields of each record in table order.
std::vector<Field> ChannelFields(TDrvChannelSetup& s) {
    // Five fields of its own and three times five for the events make twenty. The entries point
    // into s, so the table is usable only while s exists.
    std::vector<Field> f{{0, kChnVersion, Kind::Int, 0, &s.version},
                         {0, kChnSimulatedDelay, Kind::Int, 0, &s.simulatedDelay},
                         {0, kChnLatestBuffered, Kind::Bool, 0, &s.latestBufferedSupported},
                         {0, kChnAllBuffered, Kind::Bool, 0, &s.allBufferedSupported},
                         {0, kChnCompleteRun, Kind::Bool, 0, &s.completeRunSupported}};
    AddOccurrenceFields(f, 0, kChnEventFirst, s.events);
    return f;
}

std::vector<Field> MeterFields(TDrvMeterSetup& s) {
    std::vector<Field> f{{kMtrGroupCommon, kMtrVersion, Kind::Int, 0, &s.version},
                         {kMtrGroupCommon, kMtrMeterType, Kind::Int, 0, &s.meterType},
                         {kMtrGroupCommon, kMtrAddress, Kind::Int, 0, &s.address},
                         {kMtrGroupDriver, kMtrMeterId, Kind::Text, 8, &s.meterId},
                         {kMtrGroupDriver, kMtrFabricationNumber, Kind::Text, 15, &s.fabricationNumber}};
    AddOccurrenceFields(f, kMtrGroupDriver, kMtrOccurrenceFirst, s.occurrences);
    return f;
}

// Keeps the order of the table, because Decode uses a key's position as the index of its field.
std::vector<mrapi::TSetupParamKey> KeysOf(const std::vector<Field>& fields) {
    std::vector<mrapi::TSetupParamKey> keys;
    keys.reserve(fields.size());
    for (const Field& f : fields) keys.push_back({f.group, f.id});
    return keys;
}

// Meter texts: a triple of a group other than 0 and 1 is foreign without
// its ParamID being read.
mrapi::TSetupTextShape ShapeOf(bool withGroup) {
    return withGroup ? mrapi::TSetupTextShape::TriplesOfKnownGroups : mrapi::TSetupTextShape::Pairs;
}

// Fills the fields found in the text and leaves the others as the caller set them. The result
// tells whether the text was complete, not whether the values are in range.
template <class Record>
bool Decode(std::string_view text, Record& rec, std::vector<Field> (*fieldsOf)(Record&), bool withGroup) {
    const Items items = mrapi::ReadCommaText(text);
    const auto fields = fieldsOf(rec);
    const std::size_t foreign = mrapi::WalkSetupItems(items, KeysOf(fields), ShapeOf(withGroup),
                                                      [&](std::size_t f, std::size_t v) { Store(fields[f], items[v]); });
    const std::size_t width = withGroup ? 3 : 2;
    // Foreign entries are allowed for in the count. A complete channel text has 20 * 2 = 40 items,
    // or 42 with one foreign pair; a meter text has 60, or 63 with one foreign triple. A channel
    // text lacking one field has 38 and gives false.
    return items.size() == fields.size() * width + width * foreign;
}

template <class Record>
std::vector<mrapi::TSetupParamValue> ValuesOf(const Record& recIn, std::vector<Field> (*fieldsOf)(Record&)) {
    Record rec = recIn;  // the field table points into a record it may not change
    std::vector<mrapi::TSetupParamValue> values;
    for (const Field& f : fieldsOf(rec)) values.push_back({{f.group, f.id}, ValueText(f)});
    return values;
}

bool AnyActive(const TDrvOccurrence (&list)[3]) {
    return list[0].active || list[1].active || list[2].active;
}

// Both ends, 0 and 100 percent, are allowed. Inactive occurrences are checked as well.
bool IncidencesValid(const TDrvOccurrence (&list)[3]) {
    for (const auto& o : list)
        if (o.incidence < 0 || o.incidence > 100) return false;
    return true;
}

}  // namespace

// The record is reset before decoding, so parameters absent from the text end up with defaults and
// not with leftovers of an earlier setup.
bool StrToChannelSetup(std::string_view text, TDrvChannelSetup& setup) {
    setup = TDrvChannelSetup{};
    return Decode(text, setup, &ChannelFields, false);
}

bool StrToMeterSetup(std::string_view text, TDrvMeterSetup& setup) {
    setup = TDrvMeterSetup{};
    return Decode(text, setup, &MeterFields, true);
}

// A null pointer counts as an empty text. The string argument selects the overload above, so this
// does not call itself.
bool StrToChannelSetup(const char16_t* text, TDrvChannelSetup& setup) {
    return StrToChannelSetup(text == nullptr ? std::string() : mrapi::ReadSetupText(text), setup);
}

bool StrToMeterSetup(const char16_t* text, TDrvMeterSetup& setup) {
    return StrToMeterSetup(text == nullptr ? std::string() : mrapi::ReadSetupText(text), setup);
}

// The existing text is passed along so that the new values are merged into it. The shape has to be
// the one used for decoding, or the items would be grouped wrongly.
std::string ChannelSetupToStr(std::string_view text, const TDrvChannelSetup& setup) {
    return mrapi::UpdateSetupText(text, ValuesOf(setup, &ChannelFields), ShapeOf(false));
}

std::string MeterSetupToStr(std::string_view text, const TDrvMeterSetup& setup) {
    return mrapi::UpdateSetupText(text, ValuesOf(setup, &MeterFields), ShapeOf(true));
}

// Works in place: the buffer supplies the old text and receives the merged one.
void ChannelSetupToStr(char16_t* buffer, const TDrvChannelSetup& setup) {
    mrapi::UpdateSetupBuffer(buffer, ValuesOf(setup, &ChannelFields), ShapeOf(false));
}

void MeterSetupToStr(char16_t* buffer, const TDrvMeterSetup& setup) {
    mrapi::UpdateSetupBuffer(buffer, ValuesOf(setup, &MeterFields), ShapeOf(true));
}

// Delays from 0 to 50000 ms pass, both ends included. Version 1 is also what the dialog's Save
// writes.
bool IsChannelSetupValid(const TDrvChannelSetup& s) {
    return s.version == 1 && s.simulatedDelay >= 0 && s.simulatedDelay <= 50000 && IncidencesValid(s.events);
}

// The meter type only has to be non-negative; whether such a type exists is not checked here. The
// 0 that the dialog saves when there are no types passes.
bool IsMeterSetupValid(const TDrvMeterSetup& s) {
    return s.version == 1 && s.meterType >= 0 && s.address >= 0 && s.address <= 255 &&
           IncidencesValid(s.occurrences);
}

std::string OccurrencesText(const TDrvOccurrence (&list)[3]) {
    return AnyActive(list) ? "occurrence(s)" : "no occurrence(s)";
}

std::string ChannelSetupSummary(const TDrvChannelSetup& s) {
    return "Simulated delay " + std::to_string(s.simulatedDelay) + " ms, " + OccurrencesText(s.events);
}

std::string MeterSetupSummary(const TDrvMeterSetup& s, std::string_view meterTypeName) {
    // The longest output, for an address of -2147483648, takes 23 characters and the terminator,
    // so 40 bytes are enough for any int.
    char address[40];
    // Shows the address in decimal with at least three digits and in hexadecimal with at least
    // two: 10 becomes "010 (0AH)".
    std::snprintf(address, sizeof address, "%.3d (%.2XH)", s.address, static_cast<unsigned>(s.address));
    return std::string(meterTypeName) + ", " + address + ", " + s.meterId + ", " + OccurrencesText(s.occurrences);
}

}  // namespace sml
