// The field tables behind the M-Bus and FLAG setup codecs: each field of a
// setup record with its ParamID (and group), how its value stands in a
// setup text, and the decoding and encoding of a whole table. Pure
// functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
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

template <class Record>
void ReadSetupRecord(std::string_view text, Record& record, TSetupFields (*fieldsOf)(Record&),
                     mrapi::TSetupTextShape shape) {
    ReadSetupFields(text, fieldsOf(record), shape);
}

template <class Record>
std::vector<mrapi::TSetupParamValue> SetupRecordValues(const Record& record,
                                                       TSetupFields (*fieldsOf)(Record&)) {
    Record copy = record;  // the field table points into a record it may not change
    return SetupFieldValues(fieldsOf(copy));
}

}  // namespace mbus
