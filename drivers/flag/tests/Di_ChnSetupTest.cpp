// The FLAG channel setup dialog: what OK writes for every channel type after
// a user's edits (the fields the dialog does not show and other drivers'
// pairs kept), Cancel, the speed and scale a text may hold beyond the
// controls, the concentrator address, Defaults, the two empty-field
// refusals and the texts too long for the host's buffer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drivers/flag/Di_ChnSetup.h"
#include "drivers/flag/di_ModemSetup.h"
#include "drivers/mbus/tests/ChannelDialogTest.h"
#include "drivers/mbus/tests/SetupExportTest.h"
#include "framework/Un_MrapiErrors.h"
#include "framework/Un_ParamsDescription.h"

namespace {

// QApplication keeps references to argc and argv for as long as it lives, so they sit at file
// scope and not in the fixture. The null entry ends the array and is not counted in argc.
int argc = 1;
char arg0[] = "Di_ChnSetupFlagTest";
char* argv[] = {arg0, nullptr};

using dialogtest::kForeign;

// Binds the shared channel dialog fixture to the FLAG dialog. The tests reach the open dialog
// through WhenShown and Chn, and the names ending in an underscore, such as ports_ and errors_,
// come from the base.
class ChnSetupDialog : public dialogtest::TChannelDialogTest<flag::TDiChnSetup> {
protected:
    ChnSetupDialog() : TChannelDialogTest(argc, argv) {}
};

// For the cases made before a test.
flag::TDrvChannelSetup Decoded(const std::string& text) { return ChnSetupDialog::Decoded(text); }

// One user session per channel type. The two functions describe the same change twice, once on the
// widgets and once on the record, so an edit added to one must be added to the other or the final
// comparison fails.
struct TTypeCase {
    const char* name;
    flag::TDrvChannelSetup setup;
    std::function<void(ChnSetupDialog&, flag::TDiChnSetup&)> edit;  // what the user does
    std::function<void(flag::TDrvChannelSetup&)> edited;            // what that changes
};

// Gives each of the four channel types a setup away from the defaults. Fields that a case sets but
// its second function leaves alone, such as ScanBaudRates for the serial line, must survive OK
// unchanged.
std::vector<TTypeCase> TypeCases() {
    std::vector<TTypeCase> cases;
    flag::TDrvChannelSetup serial;
    serial.ComNumber = 2;
    serial.BaudRate = 600;
    serial.TimeoutScale = 5;
    serial.EmulateParityBit = true;
    serial.ScanBaudRates = "300";
    cases.push_back({"serial", serial,
                     [](ChnSetupDialog&, flag::TDiChnSetup& d) {
                         // Rows count from COM1, so row 6 is COM7, which is the number expected
                         // below.
                         d.cbComNum_COM->setCurrentIndex(6);
                         d.ComboBoxBaudrateAfterSignOn->setCurrentText("9600");
                         d.tbScale->setValue(12);
                     },
                     [](flag::TDrvChannelSetup& s) {
                         s.ComNumber = 7;
                         s.BaudRate = 9600;
                         s.TimeoutScale = 12;
                     }});

    flag::TDrvChannelSetup tcp;
    tcp.ChannelType = flag::ctTcpIp;
    tcp.Host = "10.0.0.5";
    tcp.Port = 10001;
    tcp.LocalPort = 2000;
    // A COM number has no part in a TCP connection, but it is set here so that the test notices if
    // saving a TCP channel loses it.
    tcp.ComNumber = 2;
    tcp.UseConverter = true;
    tcp.ConverterPassword = "pw";
    cases.push_back({"tcp", tcp,
                     [](ChnSetupDialog& t, flag::TDiChnSetup& d) {
                         d.edHost->setText("meter-gw.lan");
                         d.rbProtocolUdp->setChecked(true);
                         d.seLocalPort->setValue(2001);
                         d.chbEmulate7E1by8N1->setChecked(true);
                         // Has to be registered before the click further down: the click opens the
                         // converter dialog, and this handler is what fills it in and closes it
                         // again.
                         t.WhenShown("DiTcpSetup", [](QDialog& tcpDialog) {
                             // Eleven characters are entered, but the expected record below holds
                             // just the first eight.
                             tcpDialog.findChild<QLineEdit*>("edPassword")->setText("secret12345");
                             tcpDialog.accept();
                         });
                         d.btnSpecifyTCP->click();
                     },
                     [](flag::TDrvChannelSetup& s) {
                         s.Host = "meter-gw.lan";
                         s.TransportProtocol = flag::tpUdp;
                         s.LocalPort = 2001;
                         s.EmulateParityBit = true;
                         s.ConverterPassword = "secret12";
                     }});

    flag::TDrvChannelSetup modem;
    modem.ChannelType = flag::ctModem;
    modem.ComNumber = 3;
    modem.DialNumber = "0123456";
    // The line to the modem starts as 9600,E,7,2, and the edit changes all four values, so a value
    // left behind by the inner dialog shows up in the comparison.
    modem.ModemBaudRate = 9600;
    modem.ModemParity = U'E';
    modem.ModemDataBits = 7;
    modem.ModemStopBits = "2";
    modem.PredefinedModem = 0;
    modem.InitCommand = "ATZ";
    cases.push_back({"modem", modem,
                     [](ChnSetupDialog& t, flag::TDiChnSetup& d) {
                         // Row 10 of the modem page's own COM list, which is COM11.
                         d.cbComNum_MOD->setCurrentIndex(10);
                         d.edNumber->setText("0049301234");
                         t.WhenShown("DiModemSetup", [](QDialog& m) {
                             // The cast is unchecked and relies on the dialog name given to
                             // WhenShown belonging to this class.
                             auto& modemDialog = static_cast<flag::TDiModemSetup&>(m);
                             // Speed, parity, data bits and stop bits in the order of
                             // TComSettings; they come back in the four ModemXxx fields of the
                             // channel record.
                             modemDialog.FrSerialSet->SetSettings({2400, 'O', 8, "1.5"});
                             modemDialog.RadioButton1->setChecked(true);
                             modemDialog.SpinEdit1->setValue(4);
                             // The comma is part of the command, so this also proves that the
                             // codec quotes it and does not split the list there.
                             modemDialog.Edit2->setText("ATH0,ATZ");
                             modemDialog.accept();
                         });
                         d.btnSpecifyModem->click();
                     },
                     [](flag::TDrvChannelSetup& s) {
                         s.ComNumber = 11;
                         s.DialNumber = "0049301234";
                         s.ModemBaudRate = 2400;
                         s.ModemParity = U'O';
                         s.ModemDataBits = 8;
                         s.ModemStopBits = "1.5";
                         s.DialMode = U'P';
                         s.DialCount = 4;
                         s.HangupCommand = "ATH0,ATZ";
                     }});

    flag::TDrvChannelSetup http;
    http.ChannelType = flag::ctConcentrator;
    http.HttpAddress = "http://bvn.local:8080";
    cases.push_back({"concentrator", http,
                     [](ChnSetupDialog&, flag::TDiChnSetup& d) { d.edHTTPAddress->setText(" bvn2.local "); },
                     [](flag::TDrvChannelSetup& s) { s.HttpAddress = "http://bvn2.local"; }});
    // As a text gives them back: a local port of 0 reads as the port.
    for (auto& c : cases) c.setup = Decoded(flag::ChannelSetupToStr("", c.setup));
    return cases;
}

// Runs three sessions per type on the same strings: edit and Cancel, OK without an edit, edit and
// OK. The order matters, since each later session starts from the setup the one before it had to
// leave equal to the original text.
TEST_F(ChnSetupDialog, EveryChannelTypeStoresExactlyWhatTheUserConfirmsAndCancelLeavesEverything) {
    for (const auto& c : TypeCases()) {
        SCOPED_TRACE(c.name);
        const std::string text = flag::ChannelSetupToStr(kForeign, c.setup);
        std::string setup = text, description = "untouched", summary = "untouched";
        // The handler is set up first because ExecuteChannelSetup returns only after the dialog
        // has closed, so nothing after that call could press a button.
        WhenShown("DiChnSetup", [&](QDialog& d) {
            c.edit(*this, Chn(d));
            Chn(d).BtnCancel->click();
        });
        // The same edits as in the last session are made and then dropped, which shows that
        // neither the dialog nor its inner dialogs write to the caller's strings early.
        EXPECT_FALSE(flag::ExecuteChannelSetup(0, setup, description, summary));
        EXPECT_EQ(setup, text);
        EXPECT_EQ(description, "untouched");
        EXPECT_EQ(summary, "untouched");

        // Unchanged, OK writes the same text back.
        WhenShown("DiChnSetup", [](QDialog& d) { Chn(d).BtnOk->click(); });
        // An assertion and not an expectation, because the session after it needs the setup as
        // this one returned it.
        ASSERT_TRUE(flag::ExecuteChannelSetup(0, setup, description, summary));
        EXPECT_EQ(setup, text);

        WhenShown("DiChnSetup", [&](QDialog& d) {
            c.edit(*this, Chn(d));
            Chn(d).BtnOk->click();
        });
        ASSERT_TRUE(flag::ExecuteChannelSetup(0, setup, description, summary));
        // Starts from the decoded case and applies the record version of the edit, so fields
        // without an edit are compared with their old values.
        flag::TDrvChannelSetup expected = c.setup;
        c.edited(expected);
        // Encoding over the original text brings the foreign pairs into the expected string as
        // well.
        EXPECT_EQ(setup, flag::ChannelSetupToStr(text, expected));
        // A search backwards from position 0 can match only at the very start, so this is a prefix
        // test for the foreign pairs.
        EXPECT_EQ(setup.rfind(kForeign, 0), 0u);
        // Needed beside the text comparison: a field the encoder forgot would be missing from both
        // texts, but not from the expected record.
        EXPECT_EQ(Decoded(setup), expected);
        EXPECT_EQ(description, mrapi::GetChannelSetupDescription(setup));
        EXPECT_EQ(summary, flag::ChannelSetupSummary(expected));
    }
}

// A dialog can hold less than a text can, so loading and saving without any edit may change these
// two values. The test fixes what they change to.
TEST_F(ChnSetupDialog, ASpeedOrScaleTheControlsCannotShowIsStoredAsTheControlsSay) {
    flag::TDiChnSetup d(nullptr, ports_);
    // The speed a fresh dialog shows is also the one Save falls back on further down.
    EXPECT_EQ(d.ComboBoxBaudrateAfterSignOn->currentText(), "4800");
    flag::TDrvChannelSetup s;
    s.BaudRate = 19200;
    s.TimeoutScale = 2.5;
    d.Load(s);
    // The list has no 19200, so nothing is selected. Save then returns 4800 and not the loaded
    // speed.
    EXPECT_EQ(d.ComboBoxBaudrateAfterSignOn->currentIndex(), -1);
    EXPECT_EQ(d.tbScale->value(), 2);
    EXPECT_EQ(d.laScale->text(), "2");
    EXPECT_EQ(d.Save().BaudRate, 4800);
    // The fraction is lost on the way through the slider: 2.5 is shown as 2 and saved as 2.0.
    EXPECT_EQ(d.Save().TimeoutScale, 2.0);

    // The slider runs from 1 to 32, so 0.2 is raised to 1 and 40 lowered to 32. 31.99 becomes 31,
    // which shows that the fraction is cut off and not rounded.
    const std::pair<double, int> scales[] = {{0.2, 1}, {40, 32}, {31.99, 31}};
    for (const auto& [scale, shown] : scales) {
        s.TimeoutScale = scale;
        d.Load(s);
        EXPECT_EQ(d.tbScale->value(), shown) << scale;
    }
    d.tbScale->setValue(17);
    EXPECT_EQ(d.laScale->text(), "17");

    // Letters the modem dialog cannot show are kept.
    s.ModemParity = U'\u00E4';
    // Like the parity above, a letter outside ASCII that must pass through Load and Save as it is.
    s.DialMode = U'\u00FC';
    d.Load(s);
    EXPECT_EQ(d.Save().ModemParity, U'\u00E4');
    EXPECT_EQ(d.Save().DialMode, U'\u00FC');
}

TEST_F(ChnSetupDialog, ConcentratorAddressGetsHttpOnlyWithoutAColon) {
    flag::TDiChnSetup d(nullptr, ports_);
    const std::pair<const char*, const char*> cases[] = {{"bvn.local", "http://bvn.local"},
                                                         {"  bvn.local  ", "http://bvn.local"},
                                                         {" bvn.local:8080 ", "bvn.local:8080"},
                                                         {"https://bvn", "https://bvn"},
                                                         {"   ", ""}};
    for (const auto& [typed, stored] : cases) {
        d.edHTTPAddress->setText(typed);
        // Save is asked while the edit still holds the raw text, which proves that it normalises
        // by itself and does not depend on the focus having left the field.
        EXPECT_EQ(d.Save().HttpAddress, stored) << typed;
        // Leaving the field is imitated by calling the handler directly; it must put the same
        // normalised address back into the edit.
        d.edHTTPAddressExit();
        EXPECT_EQ(d.edHTTPAddress->text().toStdString(), stored) << typed;
    }
}

TEST_F(ChnSetupDialog, PagesComListsAndTheLocalPortFollowTheirControls) {
    TSerialPortExtendedList ports;
    // Entry 4 describes COM5: entries, like the rows of both lists, lie one below the port number.
    // The description is appended to that row alone.
    ports[4] = {true, "COM5", 5, "USB serial"};
    flag::TDiChnSetup d(nullptr, ports);
    EXPECT_EQ(d.windowTitle(), "Channel setup");
    EXPECT_EQ(d.pcMain->tabText(1), "Scan");
    EXPECT_EQ(d.laScanInfo->text(), "Meter detection is not available for this channel driver.");
    ASSERT_EQ(d.cbComNum_COM->count(), 256);
    EXPECT_EQ(d.cbComNum_COM->itemText(0), "COM1");
    EXPECT_EQ(d.cbComNum_MOD->itemText(4), "COM5 - USB serial");
    EXPECT_EQ(d.cbComNum_COM->itemText(255), "COM256");

    flag::TDrvChannelSetup s;
    // Beyond the 256 rows, so no row may be selected.
    s.ComNumber = 300;
    d.Load(s);
    EXPECT_EQ(d.cbComNum_COM->currentIndex(), -1);
    s.ComNumber = 5;
    d.Load(s);
    EXPECT_EQ(d.cbComNum_MOD->currentIndex(), 4);
    // The two lists now disagree, COM7 on the serial page and COM2 on the modem page, so the saved
    // number tells which list was read.
    d.cbComNum_COM->setCurrentIndex(6);
    d.cbComNum_MOD->setCurrentIndex(1);
    // Only the modem type takes its number from the modem list. TCP and concentrator channels,
    // which show neither list, take the serial one.
    const std::pair<int, int> cases[] = {
        {flag::ctSerial, 7}, {flag::ctTcpIp, 7}, {flag::ctModem, 2}, {flag::ctConcentrator, 7}};
    for (const auto& [type, com] : cases) {
        // The type value serves directly as the row of the type list and as the page number, so
        // rows and pages have to stay in the order of the channel type constants.
        d.cbChannelType->setCurrentIndex(type);
        // isHidden is asked because this dialog is never shown; isVisible would be false for the
        // page whatever the code did.
        EXPECT_FALSE(d.pcType->isHidden());
        EXPECT_EQ(d.pcType->currentIndex(), type);
        EXPECT_EQ(d.Save().ComNumber, com) << type;
    }
    d.cbChannelType->setCurrentIndex(-1);
    EXPECT_TRUE(d.pcType->isHidden());

    // The local port and its label can be used with UDP only, and both must follow the radio
    // buttons in either direction.
    EXPECT_TRUE(d.rbProtocolTcp->isChecked());
    EXPECT_FALSE(d.seLocalPort->isEnabled());
    d.rbProtocolUdp->setChecked(true);
    EXPECT_TRUE(d.seLocalPort->isEnabled());
    EXPECT_TRUE(d.laLocalPort->isEnabled());
    d.rbProtocolTcp->setChecked(true);
    EXPECT_FALSE(d.laLocalPort->isEnabled());
}

TEST_F(ChnSetupDialog, DefaultsLeaveTypeProtocolLocalPortParityEmulationAndAddressAlone) {
    // The fields carry values that differ from their defaults, so a reset that is missing, or one
    // too many, makes the comparison at the end fail.
    flag::TDrvChannelSetup s;
    s.ChannelType = flag::ctTcpIp;
    s.TimeoutScale = 9;
    s.ComNumber = 8;
    s.BaudRate = 300;
    s.Host = "10.1.1.1";
    s.Port = 4000;
    s.LocalPort = 4001;
    s.TransportProtocol = flag::tpUdp;
    s.UseConverter = true;
    s.ConverterPassword = "x";
    s.EmulateParityBit = true;
    s.DialNumber = "99";
    s.DialMode = U'P';
    s.DialCount = 4;
    s.InitCommand = "ATZ";
    s.HangupCommand = "ATH";
    // Empty is a real value here and differs from the default +++, so Defaults has to replace it
    // too.
    s.EscapeSequence = "";
    s.ModemBaudRate = 1200;
    s.ModemParity = U'E';
    s.ModemDataBits = 7;
    s.ModemStopBits = "2";
    s.PredefinedModem = 2;
    s.HttpAddress = "http://bvn";
    flag::TDiChnSetup d(nullptr, ports_);
    d.Load(s);
    d.BtnDefault->click();

    // A new record supplies the reset values. The five assignments that follow are the fields the
    // button must not touch.
    flag::TDrvChannelSetup expected;
    expected.ChannelType = flag::ctTcpIp;
    expected.LocalPort = 4001;
    expected.TransportProtocol = flag::tpUdp;
    expected.EmulateParityBit = true;
    expected.HttpAddress = "http://bvn";
    EXPECT_EQ(d.Save(), expected);
}

// One dialog goes through two refusals and then succeeds, with the state noted after each press of
// OK.
TEST_F(ChnSetupDialog, EmptyDialNumberOrHostKeepsTheDialogOpen) {
    flag::TDrvChannelSetup s;
    s.ChannelType = flag::ctModem;
    std::string setup = flag::ChannelSetupToStr("", s), description, summary;
    // Filled inside the handler while the dialog is open and compared after it has closed.
    std::vector<bool> open;
    std::vector<bool> focused;
    WhenShown("DiChnSetup", [&](QDialog& dialog) {
        auto& d = Chn(dialog);
        d.BtnOk->click();
        open.push_back(d.isVisible());
        // focusWidget gives the dialog's own focus child even when its window is not the active
        // one, so the result does not depend on the window system.
        focused.push_back(d.focusWidget() == d.edNumber);
        // The dial number is still empty, but it no longer matters: the check follows the chosen
        // type and now asks for the host.
        d.cbChannelType->setCurrentIndex(flag::ctTcpIp);
        d.BtnOk->click();
        open.push_back(d.isVisible());
        focused.push_back(d.focusWidget() == d.edHost);
        d.edHost->setText("meters.local");
        d.BtnOk->click();
        open.push_back(d.isVisible());
    });
    ASSERT_TRUE(flag::ExecuteChannelSetup(0, setup, description, summary));
    EXPECT_EQ(open, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(focused, (std::vector<bool>{true, true}));
    EXPECT_EQ(errors_,
              (std::vector<std::string>{"Dial number cannot be empty", "Host address cannot be empty."}));
    EXPECT_EQ(Decoded(setup).Host, "meters.local");
    // The port was never entered; 1001 is the record's default.
    EXPECT_EQ(summary, "Host meters.local,  port 1001");
}

TEST_F(ChnSetupDialog, TextsTooLongForTheHostAndUndecodableTextsWriteNothing) {
    // ChannelSetupToStr also has a form that writes into a UTF-16 buffer. The parameter type of
    // the shared check selects the right overload, so a change to either signature shows up here.
    dialogtest::ExpectTooLongAndUndecodableTextsWriteNothing<flag::TDrvChannelSetup>(
        &flag::ExecuteChannelSetup, &flag::ChannelSetupToStr, shown_);
}

}  // namespace
