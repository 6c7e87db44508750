// The fixture of the M-Bus and FLAG channel setup dialog tests: a dialog of
// the driver's over the machine's serial ports, the record it edits as the
// driver's codec decodes it, and a pair of another driver that every text
// carries along.
#pragma once

#include <QDialog>
#include <string>

#include "drivers/mbus/Un_SetupExecution.h"
#include "drivers/mbus/Unit_SerialPortExtendedList.h"
#include "drivers/mbus/tests/ModalDialogTest.h"

namespace dialogtest {

// A pair of another driver (with a caption).
constexpr const char* kForeign = "131072,750";

template <class Dialog>
class TChannelDialogTest : public TDialogTest {
public:
    using TSetup = medium::TSetupOf<Dialog>;

    static Dialog& Chn(QDialog& d) { return static_cast<Dialog&>(d); }
    static TSetup Decoded(const std::string& text) {
        TSetup s;
        StrToChannelSetup(text, s);
        return s;
    }

protected:
    TChannelDialogTest(int& argc, char** argv) : TDialogTest(argc, argv) {}

    TSerialPortExtendedList ports_;
};

}  // namespace dialogtest
