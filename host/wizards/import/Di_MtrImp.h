// The meter import dialog that the program shows, and its registration as
// the metering-point list's "&Import meters..." entry.
#pragma once

#include "host/wizards/import/Di_ReadersMtrImp.h"

namespace wizards {

class TDiMtrImp : public TDiReadersMtrImp {
    Q_OBJECT
public:
    using TDiReadersMtrImp::TDiReadersMtrImp;
    // Shows the dialog modally on the main data module, with the settings
    // under registryKey.
    static void Execute(const std::string& registryKey);
};

// Registers TDiMtrImp::Execute in the entry-point registry.
void RegisterMeterImport();

}  // namespace wizards
