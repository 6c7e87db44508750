// Helpers of the M-Bus and FLAG setup codec tests: the records that texts
// decode to, and a channel record with every field away from both drivers'
// defaults (the FLAG record is the M-Bus one with defaults of its own).
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "drivers/mbus/Un_DrvSetup.h"

namespace setuptest {

// By the codec of the record's driver, which answers true.
template <class Setup>
Setup DecodedChannel(std::string_view text) {
    Setup s;
    EXPECT_TRUE(StrToChannelSetup(text, s));
    return s;
}

template <class Setup>
Setup DecodedMeter(std::string_view text) {
    Setup s;
    EXPECT_TRUE(StrToMeterSetup(text, s));
    return s;
}

template <class Setup = mbus::TDrvChannelSetup>
Setup UnusualChannelSetup() {
    Setup s;
    s.ChannelType = mbus::ctModem;
    s.TimeoutScale = 2.5;
    s.ComNumber = 7;
    s.Host = "10.1.2.3";
    s.Port = 4001;
    s.LocalPort = 4002;
    s.TransportProtocol = mbus::tpUdp;
    s.ConverterPassword = "pw, \"x\"";
    s.UseConverter = true;
    s.EmulateParityBit = true;
    s.BaudRate = 9600;
    s.DialNumber = "0049 30 1234";
    s.DialMode = U'P';
    s.DialCount = 3;
    s.InitCommand = "AT&FU1,ATE0";
    s.HangupCommand = "ATH";
    s.EscapeSequence = "~~~";
    s.ModemBaudRate = 19200;
    s.ModemParity = U'O';
    s.ModemDataBits = 7;
    s.ModemStopBits = "1.5";
    s.PredefinedModem = 4;
    s.UseWildcardScan = false;
    s.ScanFrom = 5;
    s.ScanTo = 9;
    s.RetryCount = 2;
    s.ScanBaudRates = "300";
    s.UseBroadcast = false;
    s.UseSndNke = false;
    s.HttpAddress = "http://127.0.0.1:8080/mbus?x=1";
    return s;
}

}  // namespace setuptest
