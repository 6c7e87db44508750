// The M-Bus channel setup dialog: what OK writes for every channel type (the
// fields the dialog does not show and other drivers' pairs kept), Cancel,
// the handlers, the two empty-field refusals, Defaults and the texts too
// long for the host's buffer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drivers/mbus/Di_ChnSetup.h"
#include "drivers/mbus/un_cmm_rs232.h"
#include "platform/Pl_Pty.h"
#include "drivers/mbus/tests/ChannelDialogTest.h"
#include "drivers/mbus/tests/SetupCodecTest.h"
#include "drivers/mbus/tests/SetupExportTest.h"
#include "framework/Un_MrapiErrors.h"
#include "framework/Un_ParamsDescription.h"

namespace {

// The fixture takes argc by reference, as QApplication does, which needs argc and argv to stay
// valid for as long as it lives; hence objects at namespace scope and not locals.
int argc = 1;
char arg0[] = "Di_ChnSetupMBusTest";
char* argv[] = {arg0, nullptr};

using dialogtest::kForeign;

class ChnSetupDialog : public dialogtest::TChannelDialogTest<mbus::TDiChnSetup> {
protected:
    ChnSetupDialog() : TChannelDialogTest(argc, argv) {}
};

// For the cases made before a test.
mbus::TDrvChannelSetup Decoded(const std::string& text) { return ChnSetupDialog::Decoded(text); }

struct TTypeCase {
    const char* name;
    mbus::TDrvChannelSetup setup;
};

// Builds one setup per channel type. Several cases also set values that belong to another type,
// such as a COM number under TCP/IP or a baud rate under the modem, so a value lost by a page that
// is not in use shows up as a changed text.
std::vector<TTypeCase> TypeCases() {
    std::vector<TTypeCase> cases;
    mbus::TDrvChannelSetup serial;
    serial.ComNumber = 4;
    serial.TimeoutScale = 5;
    serial.ScanBaudRates = "300,2400";
    serial.UseWildcardScan = false;
    serial.ScanFrom = 10;
    serial.ScanTo = 20;
    serial.UseBroadcast = false;
    serial.RetryCount = 3;
    serial.EmulateParityBit = true;
    cases.push_back({"serial", serial});

    mbus::TDrvChannelSetup tcp;
    tcp.ChannelType = mbus::ctTcpIp;
    tcp.Host = "10.0.0.5";
    tcp.Port = 10001;
    tcp.LocalPort = 2000;
    tcp.TransportProtocol = mbus::tpUdp;
    tcp.UseConverter = true;
    tcp.ConverterPassword = "pw";
    tcp.ComNumber = 2;
    tcp.UseSndNke = false;
    tcp.EmulateParityBit = true;
    cases.push_back({"tcp", tcp});

    mbus::TDrvChannelSetup modem;
    modem.ChannelType = mbus::ctModem;
    modem.ComNumber = 3;
    modem.BaudRate = 300;
    modem.DialNumber = "0123456";
    modem.DialMode = U'P';
    modem.DialCount = 2;
    modem.InitCommand = "ATX0,ATE0";
    modem.HangupCommand = "ATH0";
    modem.ModemBaudRate = 9600;
    modem.ModemParity = U'N';
    modem.ModemDataBits = 7;
    modem.ModemStopBits = "2";
    modem.PredefinedModem = 1;
    modem.EmulateParityBit = true;
    cases.push_back({"modem", modem});

    mbus::TDrvChannelSetup http;
    http.ChannelType = mbus::ctConcentrator;
    http.HttpAddress = "http://bvn.local:8080";
    http.ScanBaudRates = "";
    cases.push_back({"concentrator", http});
    // As a text gives them back: a local port of 0 reads as the port.
    for (auto& c : cases) c.setup = Decoded(mbus::ChannelSetupToStr("", c.setup));
    return cases;
}

// For each type the dialog is first cancelled and then confirmed on the same strings. Cancel must
// leave all three as they were, which also means that OK starts from the original text.
TEST_F(ChnSetupDialog, EveryChannelTypeConfirmsExactlyAndCancelLeavesEverything) {
    for (const auto& c : TypeCases()) {
        SCOPED_TRACE(c.name);
        const std::string text = mbus::ChannelSetupToStr(kForeign, c.setup);
        std::string setup = text, description = "untouched", summary = "untouched";
        // The answer is set up before the call, because ExecuteChannelSetup returns only after the
        // dialog has been answered.
        WhenShown("DiChnSetup", [](QDialog& d) { Chn(d).BtnCancel->click(); });
        EXPECT_FALSE(mbus::ExecuteChannelSetup(0, setup, description, summary));
        EXPECT_EQ(setup, text);
        EXPECT_EQ(description, "untouched");
        EXPECT_EQ(summary, "untouched");

        WhenShown("DiChnSetup", [](QDialog& d) { Chn(d).BtnOk->click(); });
        ASSERT_TRUE(mbus::ExecuteChannelSetup(0, setup, description, summary));
        // Nothing was edited, so OK has to reproduce the text character for character, not just a
        // setup that compares equal.
        EXPECT_EQ(setup, text);
        // A search backwards from position 0 can match only at the start, so this checks that the
        // other driver's pair still leads the text.
        EXPECT_EQ(setup.rfind(kForeign, 0), 0u);
        EXPECT_EQ(Decoded(setup), c.setup);
        EXPECT_EQ(description, mrapi::GetChannelSetupDescription(text));
        EXPECT_EQ(summary, mbus::ChannelSetupSummary(c.setup));
    }
}

TEST_F(ChnSetupDialog, ScaleIsCutToAnIntegerAndScanSpeedsKeepTheirOrder) {
    mbus::TDrvChannelSetup s;
    // The track bar holds whole steps, so 2.5 is cut to 2 and Save gives 2.0: the fraction does
    // not survive loading and saving.
    s.TimeoutScale = 2.5;
    s.ScanBaudRates = "300";
    mbus::TDiChnSetup d(nullptr, ports_);
    d.Load(s);
    EXPECT_EQ(d.tbScale->value(), 2);
    EXPECT_EQ(d.laScale->text(), "2");
    // The list offers just 300 and 2400. The speed named in the text comes first and is checked;
    // the other follows unchecked, so it can still be ticked.
    ASSERT_EQ(d.cbScanBaud->count(), 2);
    EXPECT_EQ(d.cbScanBaud->item(0)->text(), "300");
    EXPECT_EQ(d.cbScanBaud->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(d.cbScanBaud->item(1)->text(), "2400");
    EXPECT_EQ(d.cbScanBaud->item(1)->checkState(), Qt::Unchecked);
    EXPECT_EQ(d.Save().TimeoutScale, 2.0);
    EXPECT_EQ(d.Save().ScanBaudRates, "300");

    // Scales beyond the track bar, unknown speeds ignored, order by the text.
    const std::pair<double, int> scales[] = {{0.2, 1}, {40, 32}, {31.99, 31}};
    for (const auto& [scale, shown] : scales) {
        s.TimeoutScale = scale;
        // The scale is truncated and then held within 1 to 32: 0.2 gives 1, 40 gives 32, and 31.99
        // gives 31 because it is not rounded.
        d.Load(s);
        EXPECT_EQ(d.tbScale->value(), shown) << scale;
    }
    // 9600 is not in the list and drops out, while the remaining two keep the order of the text
    // and not that of their values.
    d.SetScanBaudText("2400,9600,300");
    EXPECT_EQ(d.GetScanBaudText(), "2400,300");
    d.SetScanBaudText("9600,300");
    // 300 is the one checked speed here, yet it sits in row 1 below the unchecked 2400: dropping
    // 9600 does not move it to the top.
    EXPECT_EQ(d.cbScanBaud->item(1)->text(), "300");
    EXPECT_EQ(d.GetScanBaudText(), "300");
    d.SetScanBaudText("");
    EXPECT_EQ(d.GetScanBaudText(), "");
    // With nothing checked a row is still current, and that is the row the move buttons act on.
    EXPECT_EQ(d.cbScanBaud->currentRow(), 0);
}

// A stored letter the modem dialog cannot show once became a zero, whose
// empty item no decoder reads: it stays, and the text decodes again.
TEST_F(ChnSetupDialog, LettersTheDialogsCannotShowStayAndTheTextDecodesAgain) {
    mbus::TDrvChannelSetup s;
    s.ModemParity = U'\u00E4';
    s.DialMode = U'\u00FC';
    mbus::TDiChnSetup d(nullptr, ports_);
    d.Load(s);
    // The saved record goes through the text and back, because a letter turned into zero would do
    // its damage when the text is decoded.
    const mbus::TDrvChannelSetup saved = Decoded(mbus::ChannelSetupToStr("", d.Save()));
    EXPECT_EQ(saved.ModemParity, U'\u00E4');
    EXPECT_EQ(saved.DialMode, U'\u00FC');
}

TEST_F(ChnSetupDialog, ConcentratorAddressGetsHttpOnlyWithoutAColon) {
    mbus::TDiChnSetup d(nullptr, ports_);
    const std::pair<const char*, const char*> cases[] = {{"bvn.local", "http://bvn.local"},
                                                         {"  bvn.local  ", "http://bvn.local"},
                                                         {"bvn.local:8080", "bvn.local:8080"},
                                                         {"https://bvn", "https://bvn"},
                                                         {"   ", ""}};
    for (const auto& [typed, stored] : cases) {
        d.edHTTPAddress->setText(typed);
        // Save runs while the edit still holds the typed text, so it must apply the rule itself
        // and not rely on the exit handler having run.
        EXPECT_EQ(d.Save().HttpAddress, stored) << typed;
        d.edHTTPAddressExit();
        EXPECT_EQ(d.edHTTPAddress->text().toStdString(), stored) << typed;
    }
}

TEST_F(ChnSetupDialog, ComNumberComesFromTheListOfTheType) {
    mbus::TDrvChannelSetup s;
    s.ComNumber = 5;
    mbus::TDiChnSetup d(nullptr, ports_);
    d.Load(s);
    EXPECT_EQ(d.cbComNum_COM->currentText(), "COM5");
    EXPECT_EQ(d.cbComNum_MOD->currentText(), "COM5");
    EXPECT_EQ(d.cbComNum_COM->count(), 256);
    // The lists start at COM1, so index 6 is COM7 and index 1 is COM2. Giving the two lists
    // different ports shows which of them Save reads: the modem type takes 2, the other types 7,
    // even those that use no COM port.
    d.cbComNum_COM->setCurrentIndex(6);
    d.cbComNum_MOD->setCurrentIndex(1);
    const std::pair<int, int> cases[] = {
        {mbus::ctSerial, 7}, {mbus::ctTcpIp, 7}, {mbus::ctModem, 2}, {mbus::ctConcentrator, 7}};
    for (const auto& [type, com] : cases) {
        d.cbChannelType->setCurrentIndex(type);
        // The page index equals the channel type value, so pages and list entries must stay in the
        // order of the enumeration.
        EXPECT_EQ(d.pcType->currentIndex(), type);
        EXPECT_EQ(d.Save().ComNumber, com) << type;
    }
}

TEST_F(ChnSetupDialog, HandlersEnableAndShowByTheirControls) {
    mbus::TDiChnSetup d(nullptr, ports_);
    EXPECT_EQ(d.windowTitle(), "Channel setup");
    EXPECT_TRUE(d.rbProtocolTcp->isChecked());
    EXPECT_FALSE(d.seLocalPort->isEnabled());
    // The local port can be edited under UDP but not under TCP, which is the protocol a new dialog
    // starts with.
    d.rbProtocolUdp->setChecked(true);
    EXPECT_TRUE(d.seLocalPort->isEnabled());
    EXPECT_TRUE(d.laLocalPort->isEnabled());

    EXPECT_TRUE(d.rbSecAddr->isChecked());
    for (QWidget* w : {static_cast<QWidget*>(d.seScanFrom), static_cast<QWidget*>(d.seScanTo),
                       static_cast<QWidget*>(d.cbUseBroadcast)})
        EXPECT_FALSE(w->isEnabled());
    // The scan range and the broadcast box belong to the scan by primary address; with secondary
    // addresses selected they stay disabled.
    d.rbPriAddr->setChecked(true);
    for (QWidget* w : {static_cast<QWidget*>(d.seScanFrom), static_cast<QWidget*>(d.seScanTo),
                       static_cast<QWidget*>(d.cbUseBroadcast), static_cast<QWidget*>(d.laScanTo)})
        EXPECT_TRUE(w->isEnabled());
    EXPECT_EQ(d.seScanTo->maximum(), 250);

    d.tbScale->setValue(17);
    EXPECT_EQ(d.laScale->text(), "17");

    // The scan speeds only for a serial line, or TCP/IP through the converter.
    struct Case {
        int type;
        bool converter;
        bool shown;
    };
    // The modem row sets the converter flag as well, to show that the flag counts for TCP/IP
    // alone.
    const Case cases[] = {{mbus::ctSerial, false, true},       {mbus::ctTcpIp, false, false},
                          {mbus::ctTcpIp, true, true},         {mbus::ctModem, true, false},
                          {mbus::ctConcentrator, false, false}};
    for (const auto& c : cases) {
        // Writing to the record raises no widget signal, so ActionList1Update is called by hand
        // below to bring the panel in line.
        d.Tcp.UseConverter = c.converter;
        d.cbChannelType->setCurrentIndex(c.type);
        d.ActionList1Update();
        // isHidden reads the panel's own flag. This dialog is not shown, so isVisible would be
        // false in every case.
        EXPECT_EQ(!d.paScanBaud->isHidden(), c.shown) << c.type << c.converter;
    }

    d.SetScanBaudText("2400,300");
    EXPECT_FALSE(d.btnMoveUp->isEnabled());
    EXPECT_TRUE(d.btnMoveDown->isEnabled());
    // The selection moves along with the speed, so further clicks keep moving the same item; at
    // the last row the down button goes grey.
    d.btnMoveDown->click();
    EXPECT_EQ(d.cbScanBaud->currentRow(), 1);
    EXPECT_EQ(d.cbScanBaud->item(1)->text(), "2400");
    EXPECT_TRUE(d.btnMoveUp->isEnabled());
    EXPECT_FALSE(d.btnMoveDown->isEnabled());
    EXPECT_EQ(d.GetScanBaudText(), "300,2400");
    d.btnMoveUp->click();
    EXPECT_EQ(d.GetScanBaudText(), "2400,300");
    EXPECT_EQ(d.cbScanBaud->currentRow(), 0);
}

TEST_F(ChnSetupDialog, SpecifyDialogsEditTheDialogsRecords) {
    mbus::TDrvChannelSetup s;
    s.ChannelType = mbus::ctTcpIp;
    // Remote speed and modem speed are both 300, the match that makes the modem dialog open with
    // CheckBox1 ticked.
    s.BaudRate = 300;
    s.ModemBaudRate = 300;
    mbus::TDiChnSetup d(nullptr, ports_);
    d.Load(s);
    EXPECT_TRUE(d.paScanBaud->isHidden());
    WhenShown("DiTcpSetup", [](QDialog& t) {
        t.findChild<QCheckBox*>("cbUseKT780")->click();
        t.findChild<QLineEdit*>("edPassword")->setText("abcdefghij");
        t.accept();
    });
    d.btnSpecifyTCP->click();
    EXPECT_TRUE(d.Tcp.UseConverter);
    // Accepting the TCP dialog with the converter on is enough to bring the scan speeds back, with
    // no direct call to ActionList1Update here.
    EXPECT_FALSE(d.paScanBaud->isHidden());
    // Ten characters were typed and eight are kept: the password is cut without an error box.
    EXPECT_EQ(d.Save().ConverterPassword, "abcdefgh");

    // The modem dialog's default line runs at the remote speed.
    bool ticked = false;
    WhenShown("DiModemSetup", [&](QDialog& m) {
        ticked = m.findChild<QCheckBox*>("CheckBox1")->isChecked();
        static_cast<mbus::TDiModemSetup&>(m).Edit3->setText("+++ATH");
        m.accept();
    });
    d.btnSpecifyModem->click();
    EXPECT_TRUE(ticked);
    EXPECT_EQ(d.Save().EscapeSequence, "+++ATH");
    EXPECT_EQ(d.Save().ModemParity, U'E');
}

TEST_F(ChnSetupDialog, EmptyDialNumberOrHostKeepsTheDialogOpen) {
    mbus::TDrvChannelSetup s;
    s.ChannelType = mbus::ctModem;
    std::string setup = mbus::ChannelSetupToStr("", s), description, summary;
    const std::string before = setup;
    // Takes the dialog's visibility after each click on OK: refused for the empty dial number,
    // refused for the empty host, then closed, which gives true, true, false.
    std::vector<bool> open;
    QWidget* focusNumber = nullptr;
    QWidget* focusHost = nullptr;
    WhenShown("DiChnSetup", [&](QDialog& dialog) {
        auto& d = Chn(dialog);
        d.BtnOk->click();
        open.push_back(d.isVisible());
        // The focus is read while the dialog is open. Afterwards the pointers are compared with
        // null and not dereferenced, since the dialog may be gone by then. focusWidget also works
        // when the window is not the active one.
        focusNumber = d.focusWidget() == d.edNumber ? d.edNumber : nullptr;
        d.cbChannelType->setCurrentIndex(mbus::ctTcpIp);
        d.BtnOk->click();
        open.push_back(d.isVisible());
        focusHost = d.focusWidget() == d.edHost ? d.edHost : nullptr;
        // The dial number is still empty at the third OK, so its acceptance shows that just the
        // field of the selected type is checked.
        d.edHost->setText("meters.local");
        d.BtnOk->click();
        open.push_back(d.isVisible());
    });
    ASSERT_TRUE(mbus::ExecuteChannelSetup(0, setup, description, summary));
    EXPECT_EQ(open, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(errors_, (std::vector<std::string>{"Dial number cannot be empty", "Host address cannot be empty."}));
    EXPECT_NE(focusNumber, nullptr);
    EXPECT_NE(focusHost, nullptr);
    EXPECT_NE(setup, before);
    EXPECT_EQ(Decoded(setup).Host, "meters.local");
    // The test sets no port, so 1001 is the record's default.
    EXPECT_EQ(summary, "Host meters.local,  port 1001");
}

TEST_F(ChnSetupDialog, DefaultsLeaveTypeLocalPortProtocolAndAddressAlone) {
    // Loading unusual values makes a field that Defaults resets differ from one that it leaves
    // alone.
    mbus::TDrvChannelSetup s = setuptest::UnusualChannelSetup();
    s.ChannelType = mbus::ctTcpIp;
    mbus::TDiChnSetup d(nullptr, ports_);
    d.Load(s);
    d.BtnDefault->click();

    // Starts as a default record; the assignments that follow are the fields that end up with
    // something else after BtnDefault.
    mbus::TDrvChannelSetup expected;
    expected.ChannelType = mbus::ctTcpIp;
    expected.LocalPort = s.LocalPort;
    expected.TransportProtocol = mbus::tpUdp;
    expected.HttpAddress = s.HttpAddress;
    expected.EmulateParityBit = true;
    EXPECT_EQ(d.Save(), expected);
}

TEST_F(ChnSetupDialog, TextsTooLongForTheHostAndUndecodableTextsWriteNothing) {
    // The check itself is a shared template; the record type and the two functions are what this
    // driver supplies.
    dialogtest::ExpectTooLongAndUndecodableTextsWriteNothing<mbus::TDrvChannelSetup>(
        &mbus::ExecuteChannelSetup, &mbus::ChannelSetupToStr, shown_);
}

// The COM lists show the machine's serial devices (here a fake device folder
// and sysfs tree) under their COM numbers, with description and names.
TEST_F(ChnSetupDialog, TheComListsShowTheSerialDevicesOfTheMachine) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vtr-devlist-XXXXXX").string();
    // mkdtemp writes the folder's final name over the six X characters, so it needs a writable
    // string and not a literal.
    const std::filesystem::path root = ::mkdtemp(pattern.data());
    const auto dev = root / "dev", sys = root / "sys";
    std::filesystem::create_directories(dev / "serial" / "by-id");
    std::filesystem::create_directories(sys / "class" / "tty" / "ttyUSB0" / "device");
    // Only ttyUSB0 gets a product file. Its entry therefore shows a description, while ttyACM0 is
    // listed by its bare device name.
    std::ofstream(sys / "class" / "tty" / "ttyUSB0" / "device" / "product") << "M-Bus Level Converter\n";
    // Pseudo terminals give the fake folder real character devices to link to. Both pairs live to
    // the end of the test, so the links still resolve while the dialog builds its list.
    platform::TPtyPair usb, head;
    std::filesystem::create_symlink(usb.SlavePath(), dev / "ttyUSB0");
    // The target is relative to the by-id folder: two levels up is dev, so the link reaches
    // dev/ttyUSB0 and supplies the second name in that device's entry.
    std::filesystem::create_symlink("../../ttyUSB0", dev / "serial" / "by-id" / "usb-Acme_Converter_A1-if00-port0");
    std::filesystem::create_symlink(head.SlavePath(), dev / "ttyACM0");
    // This setting outlasts the dialog, so it is put back below before the folder is removed;
    // otherwise later tests would look for ports in a folder that no longer exists.
    SetComPortRoots({{dev, sys}, root / "comports.ini"});

    std::vector<QString> items;
    WhenShown("DiChnSetup", [&](QDialog& d) {
        // Three items cover both devices and the first number without one, which shows as plain
        // "COM3".
        for (int i = 0; i < 3; ++i) items.push_back(Chn(d).cbComNum_COM->itemText(i));
        // Saves a picture of the dialog if the environment variable names a folder; the checks do
        // not depend on it.
        if (const char* pictures = std::getenv("VTR_UI_PICTURES")) {
            Chn(d).cbComNum_COM->setCurrentIndex(0);
            Chn(d).grab().save(QString(pictures) + "/mbus-channel-setup-ports.png");
        }
        Chn(d).BtnCancel->click();
    });
    std::string setup = mbus::ChannelSetupToStr("", mbus::TDrvChannelSetup{}), description, summary;
    EXPECT_FALSE(mbus::ExecuteChannelSetup(0, setup, description, summary));
    SetComPortRoots({});
    std::filesystem::remove_all(root);
    // Compared after the clean-up, so a mismatch leaves neither the folder nor the changed roots
    // behind.
    EXPECT_EQ(items, (std::vector<QString>{"COM1 - M-Bus Level Converter (ttyUSB0, usb-Acme_Converter_A1-if00-port0)",
                                           "COM2 - ttyACM0", "COM3"}));
}

}  // namespace
