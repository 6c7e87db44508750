// Texts of a decoded M-Bus answer: the log lines of a header and its
// records, the display form of a value with a scaled unit prefix, and the
// lookup of a value by the name of its quantity.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "drivers/mbus/un_mbus.h"

namespace mbus {

// "Inst. Value" ... "Historic value" by ValueFunction 0-6; empty outside.
std::string MBusFunctionText(int function);
// Medium text of codes 0-31; a header byte above 31 (reserved) gives
// "Unknown medium".
std::string MBusMediumText(int medium);

void HeaderToLines(const TMBusDataHeader& header, bool fixedStructure, std::uint8_t address,
                   std::vector<std::string>& lines);
void RecordsToLines(const TCounterList& records, bool fixedStructure,
                    std::vector<std::string>& lines);

std::string RecordQuantityText(const TCounterResult& record);

struct TDisplayValue {
    std::string Value;
    std::string Unit;
};
TDisplayValue FormatRecordValue(const TCounterResult& record);
// Moves large energy and power values to k/M/G, small ones to m, small
// volumes to l, cm3 and mm3.
void ScaleUnitPrefix(std::string& unit, double& value);

// Display value (and " unit") of the n-th record (from 1) of that quantity
// text; empty when there is none.
std::string RecordValueByQuantityText(std::string_view quantityText, int n,
                                      const TCounterList& records);

}  // namespace mbus
