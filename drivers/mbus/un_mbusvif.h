// Value information of one M-Bus data record: the VIF/VIFE block and the
// record's data become the raw number, its scaled text, unit, quantity,
// value type and description of a TCounterResult. The primary VIF table,
// the two extension tables and the combinable VIFE table each live in one
// table in the source.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "drivers/mbus/un_mbus.h"

namespace mbus {

inline constexpr int kExtendedVifTextCount = 48;
inline constexpr int kCombinableVifeTextCount = 37;

// Extended quantity text 0-47; empty outside.
std::string MBusExtendedVifText(int index);
std::string_view MBusExtendedVifTextView(int index);
// Combinable VIFE description pattern 0-36 (with %s/%d holes); empty outside.
std::string MBusCombinableVifeText(int index);

struct TSplitVif {
    std::uint8_t Vif = 0;        // without the extension bit
    std::uint8_t FirstVife = 0;  // without the extension bit; 0 when none
};
// Throws EMBusException "... (Unknown VIF)" for VIF 7Ch and 7Eh (either
// with the extension bit).
TSplitVif SplitVif(TBytes vib);
// The same without raising: nullopt for those VIFs.
std::optional<TSplitVif> TrySplitVif(TBytes vib);

// Fills the value fields of `record` from the VIB and the record's data
// (for data field 13 the data begins with its LVAR byte). Throws only
// through the conversions it calls.
void DecodeDataRecord(TBytes vib, TBytes data, std::uint8_t dataField, std::uint8_t vif,
                      std::uint8_t firstVife, TCounterResult& record);
// The same without raising: false, with what DecodeDataRecord would raise in
// `error`; the record then holds what was decoded before the failure.
bool TryDecodeDataRecord(TBytes vib, TBytes data, std::uint8_t dataField, std::uint8_t vif,
                         std::uint8_t firstVife, TCounterResult& record, std::string& error);
void DecodeManufacturerVif(TBytes vib, TCounterResult& record);
// Corrections for the electricity meters that mark their values with a
// manufacturer-specific VIFE chain.
void DecodeEmuRecord(TBytes vib, TCounterResult& record);

}  // namespace mbus
