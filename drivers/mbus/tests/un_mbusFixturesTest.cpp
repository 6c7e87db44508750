// The real telegrams of the test data against the independent decoding that
// came with them (NAME.norm.xml: values in base units). Every frame must be
// accepted; every record must agree in storage, tariff, device, scaled value
// and quantity, except where our decoding differs on purpose (kDeliberate).
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/mbus/un_mbus.h"
#include "drivers/mbus/un_mbustexts.h"
#include "drivers/mbus/un_mbusvif.h"

using namespace mbus;
namespace fs = std::filesystem;

namespace {

// The directory is supplied by the build as a macro.
const fs::path kFrames = VTR_MBUS_FRAMES_DIR;

// Reads hex bytes separated by white space, "68 1F" giving 68h and 1Fh. A token that does not
// start as a hex number makes std::stoul throw; a file that cannot be opened gives an empty frame.
TOctets ReadHex(const fs::path& file) {
    std::ifstream in(file);
    TOctets bytes;
    std::string token;
    while (in >> token) bytes.push_back(static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
    return bytes;
}

// One record as the other decoding gives it. Value stays text because it may be a number, a date
// or plain characters; Differences decides how to compare it.
struct TExpected {
    // The id attribute from their file, not a position in our list. kDeliberate refers to records
    // by it.
    int Id = 0;
    std::string Function;
    std::int64_t Storage = 0;
    std::int32_t Tariff = 0;
    std::int32_t Device = 0;
    std::string Unit;
    std::string Quantity;
    std::string Value;
};

struct TExpectedAnswer {
    std::string Id, Manufacturer;
    int Version = 0;
    std::vector<TExpected> Records;
};

// Elements that are absent read as "" or 0, so a record without StorageNumber, Tariff or Device
// stands for 0 in each.
TExpectedAnswer ReadNorm(const fs::path& file) {
    pugi::xml_document doc;
    // Latin-1 is forced, so a degree sign stored as the UTF-8 bytes C2h B0h is read as two
    // characters. Both stay outside ASCII, and AsciiOnly drops them together.
    const auto loaded = doc.load_file(file.c_str(), pugi::parse_default, pugi::encoding_latin1);
    // Does not stop the reading: a file that fails to load is reported here and gives an empty
    // answer, which then fails the comparisons too.
    EXPECT_TRUE(loaded) << file << ": " << loaded.description();
    TExpectedAnswer answer;
    const auto root = doc.child("MBusData");
    const auto slave = root.child("SlaveInformation");
    answer.Id = slave.child_value("Id");
    answer.Manufacturer = slave.child_value("Manufacturer");
    answer.Version = slave.child("Version").text().as_int();
    for (const auto r : root.children("DataRecord")) {
        TExpected e;
        e.Id = r.attribute("id").as_int();
        e.Function = r.child_value("Function");
        e.Storage = r.child("StorageNumber").text().as_llong();
        e.Tariff = r.child("Tariff").text().as_int();
        e.Device = r.child("Device").text().as_int();
        e.Unit = r.child_value("Unit");
        e.Quantity = r.child_value("Quantity");
        e.Value = r.child_value("Value");
        answer.Records.push_back(e);
    }
    return answer;
}

// Their quantity names in our quantity texts (RecordQuantityText).
const std::map<std::string, std::string> kQuantityNames = {
    {"Energy", "Energy"},
    {"Volume", "Volume"},
    {"Power", "Power"},
    {"Volume flow", "Volume Flow"},
    {"Flow temperature", "Flow Temperature"},
    {"Return temperature", "Return Temperature"},
    {"External temperature", "External Temperature"},
    {"Temperature difference", "Temperature Difference"},
    {"On time", "On Time"},
    {"Operating time", "Operating Time"},
    {"Averaging Duration", "Averaging Duration"},
    {"Actuality Duration", "Actuality Duration"},
    {"Fabrication No", "Fabrication Number"},
    {"Time point (date)", "Time Point (date-time)"},
    {"Time point (date & time)", "Time Point (date-time)"},
    {"H.C.A.", "Units for H.C.A."},
    {"Error flags", "Error flags (binary)"},
    {"Software version", "Software version #"},
    {"Firmware version", "Firmware version #"},
    {"Digital Input", "Digital Input (binary)"},
    {"Voltage", "Voltage"},
    {"Current", "Current"},
    {"Parameter set identification", "Parameter set identification"},
    {"Model / Version", "Model / Version"},
    {"Customer location", "Customer location"},
    {"cust. ID", "Customer"},
    {"Manufacturer specific", "Float"},
    {"Reserved", "Reserved"},
};

// Our unit to their base unit: the factor and the base unit's name.
struct TBase {
    // Multiplies our value to reach the base unit: 2 h become 2 * 3600 = 7200 s.
    double Factor;
    std::string Unit;
};
// A unit that is not listed here is compared with factor 1 and without a check of its name, so a
// new unit needs an entry to be fully tested.
const std::map<std::string, TBase> kBaseUnits = {
    {"Wh", {1, "Wh"}},     {"m3", {1, "m^3"}},    {"C", {1, "C"}}, {"K", {1, "K"}},
    {"W", {1, "W"}},       {"m3/h", {1, "m^3/h"}}, {"s", {1, "s"}},          {"min", {60, "s"}},
    {"h", {3600, "s"}},    {"day", {86400, "s"}},  {"V", {1, "V"}},          {"A", {1, "A"}},
};

// Brings a date to the form of their files. ValueText holds it as a number; a text that is no
// number, such as "Invalid Value", is returned unchanged and then shows as a difference.
std::string DateText(const TCounterResult& r) {
    const auto v = MBusStrToFloat(r.ValueText);
    if (!v) return r.ValueText;
    const auto p = mrapi::DecodeDateTime(*v);
    char text[40];
    // A pure date has no time part in their files; everything else gets hours to seconds and a
    // closing Z.
    if (r.ValueType == vtDate)
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", p.year, p.month, p.day);
    else
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", p.year, p.month, p.day, p.hour,
                      p.minute, p.second);
    return text;
}

// Their values carry six decimals.
bool SameNumber(double a, double b) { return std::fabs(a - b) <= 5e-7 + 1e-12 * std::fabs(b); }

// Their files say ISO-8859-1 but hold the degree sign in UTF-8; compare units without it.
std::string AsciiOnly(const std::string& text) {
    std::string out;
    // The cast is needed because char may be signed; bytes from 80h up would then be negative and
    // pass the test.
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x80) out += c;
    return out;
}

// What disagrees between one of our records and theirs ("" when nothing).
std::vector<std::string> Differences(const TCounterResult& ours, const TExpected& theirs) {
    // Names are added in a fixed order, with quantity before unit and value. The test joins them
    // with commas, so the Fields in kDeliberate must follow the same order.
    std::vector<std::string> diffs;
    static const std::map<std::string, int> kFunctions = {
        {"Instantaneous value", vfInstantaneous}, {"Maximum value", vfMaximum}, {"Minimum value", vfMinimum},
        {"Value during error state", vfError},    {"Actual value", vfCurrent}};
    const auto function = kFunctions.find(theirs.Function);
    // A function name missing from the table counts as a difference, so a new one in the data is
    // not passed over.
    if (function == kFunctions.end() || function->second != ours.ValueFunction) diffs.push_back("function");
    if (ours.Storage != theirs.Storage) diffs.push_back("storage");
    if (ours.Tariff != theirs.Tariff) diffs.push_back("tariff");
    if (ours.Device != theirs.Device) diffs.push_back("device");
    // The fixed structure names no quantity in their decoding, only a unit.
    if (!theirs.Quantity.empty() || !ours.DifText.empty()) {
        // The same holds for quantity names: one that kQuantityNames lacks is reported even if our
        // text is right.
        const auto name = kQuantityNames.find(theirs.Quantity);
        if (name == kQuantityNames.end() || name->second != RecordQuantityText(ours)) diffs.push_back("quantity");
    }

    // Dates are compared as text and leave here, since units and factors mean nothing for them.
    if (ours.ValueType == vtDate || ours.ValueType == vtDateTime) {
        if (DateText(ours) != theirs.Value) diffs.push_back("value");
        return diffs;
    }
    const auto theirValue = MBusStrToFloat(theirs.Value);
    const auto ourValue = MBusStrToFloat(ours.ValueText);
    // If either side is not a number, such as an identification text, the two must be equal
    // character by character.
    if (!theirValue || !ourValue) {
        if (ours.ValueText != theirs.Value) diffs.push_back("value");
        return diffs;
    }
    double factor = 1;
    double theirFactor = 1;
    std::string theirUnit = AsciiOnly(theirs.Unit);
    // Their files do not use base units throughout. 1.5 kWh become 1500 with unit Wh, and 250 l
    // become 0.25 m^3. The comma operator keeps both assignments under the condition.
    if (theirUnit == "kWh") theirFactor = 1000, theirUnit = "Wh";
    if (theirUnit == "l") theirFactor = 0.001, theirUnit = "m^3";
    // Only units with an entry are checked by name; the degree sign is already gone from theirs.
    if (const auto base = kBaseUnits.find(ours.UnitText); base != kBaseUnits.end()) {
        factor = base->second.Factor;
        if (base->second.Unit != theirUnit) diffs.push_back("unit");
    }
    // Both sides are in the base unit by now: our 2 min and their 120 s compare as 120 and 120.
    if (!SameNumber(*ourValue * factor, *theirValue * theirFactor)) diffs.push_back("value");
    return diffs;
}

// Where our decoding departs on purpose from the independent one.
struct TDeliberate {
    // The name of the .hex file without its extension.
    const char* File;
    int Id;  // their record id
    // Exactly the joined output of Differences. A record that departs in one more field no longer
    // matches its entry and fails.
    const char* Fields;
    const char* Why;
};
constexpr char kPlainTextVif[] =
    "a plain-text VIF (7Ch) is refused: the record keeps \"Unknown VIF\" and no value; its unit string and "
    "data are passed over so that the records behind it still decode";
constexpr char kDayZero[] = "a type G date with day 0 is no date: \"Invalid Value\" instead of 2000-00-00";
constexpr char kInvalidBit[] = "a type F date-time with the invalid bit set gives \"Invalid Value\"";
constexpr char kDateVife[] =
    "a VIFE \"Date/time of ...\" makes the value the date and time of that event of the VIF's quantity "
    "(here the last maximum), read by its data length (type F), not a value of the quantity";
// The list works both ways: a difference that is not here fails, and so does an entry whose record
// agrees. Add a row only for a departure that is intended, with the reason beside it.
const std::vector<TDeliberate> kDeliberate = {
    {"THI_cma10", 1, "quantity,value", kPlainTextVif},
    {"THI_cma10", 2, "quantity,value", kPlainTextVif},
    {"THI_cma10", 3, "quantity,value", kPlainTextVif},
    {"ELV-Elvaco-CMa10", 1, "quantity,value", kPlainTextVif},
    {"ELV-Elvaco-CMa10", 2, "quantity,value", kPlainTextVif},
    {"ELV-Elvaco-CMa10", 3, "quantity,value", kPlainTextVif},
    {"elv_temp_humid", 1, "quantity,value", kPlainTextVif},
    {"elv_temp_humid", 2, "quantity,value", kPlainTextVif},
    {"elv_temp_humid", 3, "quantity,value", kPlainTextVif},
    {"EDC", 17, "quantity,value", kPlainTextVif},
    {"EDC", 18, "quantity,value", kPlainTextVif},
    {"EDC", 19, "quantity,value", kPlainTextVif},
    {"EDC", 20, "quantity,value", kPlainTextVif},
    {"itron_cyble_m-bus_v1.4_water", 1, "quantity,value", kPlainTextVif},
    {"itron_cyble_m-bus_v1.4_water", 3, "quantity,value", kPlainTextVif},
    {"itron_cyble_m-bus_v1.4_cold_water", 3, "quantity,value", kPlainTextVif},
    {"itron_cyble_m-bus_v1.4_cold_water", 1, "quantity", kPlainTextVif},
    {"ACW_Itron-BM-plus-m", 2, "value", kDayZero},
    {"itron_bm_+m", 2, "value", kDayZero},
    {"siemens_wfh21", 3, "value", kDayZero},
    {"REL-Relay-Padpuls2", 1, "value", kInvalidBit},
    {"landis+gyr_ultraheat_t230", 19, "quantity,value", kDateVife},
    {"landis+gyr_ultraheat_t230", 20, "quantity,value", kDateVife},
    {"landis+gyr_ultraheat_t230", 21, "quantity,value", kDateVife},
    {"landis+gyr_ultraheat_t230", 22, "quantity,value", kDateVife},
};

// Builds the text that links found and listed differences, for example "EDC#17:quantity,value".
std::string Key(const std::string& file, int id, const std::string& fields) {
    return file + "#" + std::to_string(id) + ":" + fields;
}

}  // namespace

TEST(MBusFixtures, EveryTelegramAgreesWithItsIndependentDecoding) {
    std::set<std::string> expectedDiffs;
    // Both sides are kept as sets of keys, so the order in which the directory lists its files
    // does not matter.
    for (const auto& d : kDeliberate) expectedDiffs.insert(Key(d.File, d.Id, d.Fields));
    std::set<std::string> foundDiffs;
    int frames = 0;
    for (const auto& entry : fs::directory_iterator(kFrames)) {
        // The .norm.xml files lie in the same directory and are reached through the name of their
        // telegram.
        if (entry.path().extension() != ".hex") continue;
        ++frames;
        const std::string name = entry.path().stem().string();
        // Adds the telegram's name to every failure below, which would otherwise not tell which
        // file it concerns.
        SCOPED_TRACE(name);
        TOctets frame = ReadHex(entry.path());
        // A frame must be complete before it is parsed. An ASSERT leaves the whole test, so the
        // remaining files are not looked at after such a failure.
        ASSERT_TRUE(IsLongFrameComplete(frame));
        ASSERT_EQ(LongFrameBytesMissing(frame), 0u);
        const TLongFrameInfo info = ParseLongFrame(frame);
        TMBusDataHeader header;
        TCounterList records;
        // Stays false for the fixed structure, whose decoder has no such output.
        bool more = false;
        if (info.FixedDataFlag)
            DecodeFixedDataStructure(frame, info.HighByteFirstFlag, header, records);
        else
            DecodeVariableDataStructure(frame, info.HighByteFirstFlag, header, records, more);

        const TExpectedAnswer theirs = ReadNorm(fs::path(kFrames) / (name + ".norm.xml"));
        char id[16];
        // The identification number holds one decimal digit in each hex digit, so %X prints it as
        // read: 12345678h gives "12345678". Leading zeros are not printed.
        std::snprintf(id, sizeof id, "%X", header.IdentNumber);
        EXPECT_EQ(id, theirs.Id);
        // Manufacturer and version are compared for the variable structure only.
        if (!info.FixedDataFlag) {
            EXPECT_EQ(header.ManufacturerText, theirs.Manufacturer);
            EXPECT_EQ(header.Version, theirs.Version);
        }
        // Deliberate too: their decoding shows the bytes behind DIF 0Fh/1Fh as one more record
        // ("Manufacturer specific" / "More records follow"); ours ends the records there.
        std::vector<TExpected> values;
        // A manufacturer specific record is left out only if it has no quantity; one with a
        // quantity is a real value and is compared.
        for (const auto& e : theirs.Records)
            if (e.Function != "More records follow" && !(e.Function == "Manufacturer specific" && e.Quantity.empty()))
                values.push_back(e);
        // Their closing "More records follow" entry must coincide with our flag. The size is
        // tested first because back() on an empty vector is undefined.
        EXPECT_EQ(more, theirs.Records.size() > 0 && theirs.Records.back().Function == "More records follow");
        // Has to be fatal: the loop pairs records by position and would read past the end of the
        // shorter list.
        ASSERT_EQ(records.size(), values.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            std::string fields;
            for (const auto& d : Differences(records[i], values[i])) fields += (fields.empty() ? "" : ",") + d;
            if (fields.empty()) continue;
            const std::string key = Key(name, values[i].Id, fields);
            // Noted even when it is expected, because the last loop looks for listed entries that
            // did not occur.
            foundDiffs.insert(key);
            if (!expectedDiffs.contains(key))
                ADD_FAILURE() << key << " ours: " << RecordQuantityText(records[i]) << " = " << records[i].ValueText
                              << " [" << records[i].UnitText << "] S" << records[i].Storage << " T"
                              << records[i].Tariff << " D" << records[i].Device << " err '" << records[i].ErrorText
                              << "' VIB " << records[i].VifText << " DATA " << records[i].DataText
                              << "; theirs: " << values[i].Quantity << " = " << values[i].Value << " ["
                              << values[i].Unit << "] S" << values[i].Storage << " T" << values[i].Tariff << " D"
                              << values[i].Device;
        }
    }
    // Guards against missing test data: with an empty directory the loop would run zero times and
    // no frame would be checked.
    EXPECT_EQ(frames, 38);
    // Catches entries that have gone stale, so the list of departures cannot outlive the behaviour
    // it describes.
    for (const auto& key : expectedDiffs)
        EXPECT_TRUE(foundDiffs.contains(key)) << "listed as deliberate but agrees now: " << key;
}
