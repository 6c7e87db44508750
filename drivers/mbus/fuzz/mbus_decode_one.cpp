#include "drivers/mbus/fuzz/mbus_decode_one.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "drivers/mbus/un_mbus.h"
#include "drivers/mbus/un_mbustexts.h"

namespace mbus {
namespace {

std::size_t DecodeUserData(TBytes userData, bool fixed, bool highByteFirst) {
    TMBusDataHeader header;
    TCounterList records;
    try {
        if (fixed) {
            DecodeFixedDataStructure(userData, highByteFirst, header, records, 46000.0);
        } else {
            bool more = false;
            DecodeVariableDataStructure(userData, highByteFirst, header, records, more);
        }
    } catch (const EMBusException&) {
        // a clear refusal; the records decoded so far stay
    }
    std::vector<std::string> lines;
    HeaderToLines(header, fixed, 1, lines);
    RecordsToLines(records, fixed, lines);
    for (int i = 0; i < kRecordPatternCount; ++i) FindRecordByPattern(records, i);
    RecordValueByQuantityText("Fabrication Number", 1, records);
    return records.size();
}

}  // namespace

std::size_t DecodeOneInput(const std::uint8_t* data, std::size_t size) {
    const TBytes input(data, size);
    std::size_t count = 0;

    // As received octets.
    LongFrameBytesMissing(input);
    IsLongFrameComplete(input);
    TOctets frame(input.begin(), input.end());
    try {
        const TLongFrameInfo info = ParseLongFrame(frame);
        count += DecodeUserData(frame, info.FixedDataFlag, info.HighByteFirstFlag);
        // The view over the received octets must hold the same user data.
        TBytes userData;
        ParseLongFrame(input, userData);
        if (!std::equal(userData.begin(), userData.end(), frame.begin(), frame.end()))
            throw std::logic_error("the user data views differ from the parsed frame");
    } catch (const EMBusException&) {
    }

    if (size == 0) return count;
    // The first byte as CI, the rest as user data of a frame that passes its checks.
    const TBytes userData = input.subspan(1, std::min<std::size_t>(size - 1, kMaxUserData));
    TOctets built = BuildLongFrame(0x08, 1, data[0], userData);
    const TLongFrameInfo info = ParseLongFrame(built);
    count += DecodeUserData(built, info.FixedDataFlag, info.HighByteFirstFlag);

    // As raw user data of either structure, with either byte order.
    count += DecodeUserData(input, false, (data[0] & 1) != 0);
    count += DecodeUserData(input, true, (data[0] & 2) != 0);
    return count;
}

}  // namespace mbus
