// Reads of meter types that need more than a plain REQ_UD2: a selection of
// the values to return, a fixed number of telegrams, or the repair of a
// meter whose reading list or telegram type has gone wrong.
//
// Each read has a primary variant (address in and out) and a secondary one
// (deselect, select by secondary address with FCB clear, then address FDh;
// it always ends with the header and record lines). Record indexes are the
// positions in the decoded record list that a meter's counters need. Same
// thread and failure rules as TMbusProtocol; a record index a meter type
// cannot be asked for fails the read with EMBusException before anything
// is sent.
#pragma once

#include <cstdint>
#include <span>

#include "drivers/mbus/un_mbusp.h"
#include "framework/Un_EventList.h"

namespace mbus {

// Telegrams needed to reach the largest record index.
int TelegramsForRecords(std::span<const int> indexes);

// Combimeter II: more than 7 records whose quantities 1-6 and 8 are those
// of its reading list (record 7 varies).
bool IsCombimeterListValid(const TCounterList& records);
// Skalar III: the long telegram type, more than 30 records.
bool IsSkalarTelegramValid(const TCounterList& records);

// One warning occurrence (code 3) per finding in the heating circuit status
// (record 28) and the hardware status (record 29); nothing with fewer than 31
// records, and nothing for a status that is not a number in 0..FFFFh.
void AddHeatMeterStatusOccurrences(const TCounterList& records, mrapi::TEventList& events);

class TManSpecificMBusProtocol : public TMbusProtocol {
public:
    // Type 0.
    TLongFrameInfo ReadType0(std::uint8_t& address, TMBusDataHeader& header, TCounterList& records);
    TLongFrameInfo ReadType0(TMBusSecondaryAddress secondary, TMBusDataHeader& header, TCounterList& records);
    // Type 358: the meter is told which records to return.
    TLongFrameInfo ReadType358(std::uint8_t& address, std::span<const int> indexes, TMBusDataHeader& header,
                               TCounterList& records);
    TLongFrameInfo ReadType358(TMBusSecondaryAddress secondary, std::span<const int> indexes,
                               TMBusDataHeader& header, TCounterList& records);
    // Types 260, 261, 269: only the telegrams the indexes need.
    TLongFrameInfo ReadType260(std::uint8_t& address, std::span<const int> indexes, TMBusDataHeader& header,
                               TCounterList& records);
    TLongFrameInfo ReadType260(TMBusSecondaryAddress secondary, std::span<const int> indexes,
                               TMBusDataHeader& header, TCounterList& records);
    // Type 264.
    TLongFrameInfo ReadType264(std::uint8_t& address, TMBusDataHeader& header, TCounterList& records);
    TLongFrameInfo ReadType264(TMBusSecondaryAddress secondary, TMBusDataHeader& header,
                               TCounterList& records);
    // Type 421, Combimeter II.
    TLongFrameInfo ReadCombimeter(std::uint8_t& address, TMBusDataHeader& header, TCounterList& records);
    TLongFrameInfo ReadCombimeter(TMBusSecondaryAddress secondary, TMBusDataHeader& header,
                                  TCounterList& records);
    // Type 1193, Skalar III; its status findings go into `events`.
    TLongFrameInfo ReadSkalar(std::uint8_t& address, TMBusDataHeader& header, TCounterList& records,
                              mrapi::TEventList& events);
    TLongFrameInfo ReadSkalar(TMBusSecondaryAddress secondary, TMBusDataHeader& header, TCounterList& records,
                              mrapi::TEventList& events);

    void RepairCombimeterList(std::uint8_t address);
    void RepairSkalarTelegram(std::uint8_t address);

private:
    void Start(const std::string& addressText);
    void StartSecondary(TMBusSecondaryAddress secondary);
    TLongFrameInfo Read(std::uint8_t& address, int limit, TMBusDataHeader& header, TCounterList& records);
    void Finish(const TLongFrameInfo& info, std::uint8_t address, const TMBusDataHeader& header,
                const TCounterList& records);
    void SelectRecords(std::uint8_t address, std::span<const int> indexes);
    TLongFrameInfo CombimeterBody(std::uint8_t& address, TMBusDataHeader& header, TCounterList& records);
    TLongFrameInfo SkalarBody(std::uint8_t& address, TMBusDataHeader& header, TCounterList& records,
                              mrapi::TEventList& events);
};

}  // namespace mbus
