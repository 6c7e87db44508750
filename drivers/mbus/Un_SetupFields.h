// The field tables behind the M-Bus and FLAG setup codecs: each field of a
// setup record with its ParamID (and group), how its value stands in a
// setup text, and the decoding and encoding of a whole table. Pure
// functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/Un_SetupParams.h"

namespace mbus {

// How a field stands in a setup text.
enum class TSetupFieldKind {
    Int,
    Int64,
    Byte,     // 0..255, else a range error
    LowByte,  // the low 8 bits of any integer
    Float,    // "." as separator
    Bool,     // "-1"/"0"; read also as a number or True/False
    Char,     // the first character of the item
    Text,     // cut to maxLen bytes
    Quoted,   // cut to maxLen; written in one pair of double quotes, which the reader drops
    String,   // any length
    Address,  // an integer; anything else reads as the broadcast address 254
};

struct TSetupField {
    std::int32_t group;  // meter fields only
    std::int32_t id;
    TSetupFieldKind kind;
    std::size_t maxLen;
    void* target;
    const char* name;  // for range errors
};
using TSetupFields = std::vector<TSetupField>;

// Every known item of the text stored in its field, a later one winning.
void ReadSetupFields(std::string_view text, const TSetupFields& fields, mrapi::TSetupTextShape shape);
// The fields as they are written, in table order.
std::vector<mrapi::TSetupParamValue> SetupFieldValues(const TSetupFields& fields);

// The text of a setup buffer up to its zero, never past 5,121 units; empty for none.
std::string SetupBufferText(const char16_t* buffer);

// The four codec routines of one setup record over its field table. The
// decoder starts from the record's defaults, reads the fields and then lets
// complete fill what depends on others; the encoder writes the fields of
// written (of fields when there is none). Fielded is the record the tables
// are made for: the record itself, or the base whose fields it shares.
template <class Record, class Fielded = Record>
struct TSetupRecordCodec {
    TSetupFields (*fields)(Fielded&);
    mrapi::TSetupTextShape shape;
    TSetupFields (*written)(Fielded&) = nullptr;
    void (*complete)(Fielded&) = nullptr;

    bool Decode(std::string_view text, Record& setup) const {
        Record s;
        ReadSetupFields(text, fields(s), shape);
        if (complete != nullptr) complete(s);
        setup = std::move(s);
        return true;
    }
    bool Decode(const char16_t* buffer, Record& setup) const { return Decode(SetupBufferText(buffer), setup); }
    std::string Encode(std::string_view text, const Record& setup) const {
        return mrapi::UpdateSetupText(text, Values(setup), shape);
    }
    void Encode(char16_t* buffer, const Record& setup) const {
        mrapi::UpdateSetupBuffer(buffer, Values(setup), shape);
    }

private:
    std::vector<mrapi::TSetupParamValue> Values(const Record& setup) const {
        Record copy = setup;  // the field table points into a record it may not change
        return SetupFieldValues((written != nullptr ? written : fields)(copy));
    }
};

}  // namespace mbus
