// The editor of an M-Bus secondary address: identification number,
// manufacturer (as hexadecimal code and as three letters, kept in step),
// version and medium, each typed in hexadecimal. Qt widgets; main thread only.
#pragma once

#include <QWidget>
#include <cstdint>

class QLineEdit;

namespace mbus {

class TFrSecAddr : public QWidget {
public:
    // The edits in the order ValidateEdits reports them.
    enum TEdit { eMedium = 0, eVersion = 1, eManufacturer = 2, eMeterId = 3 };

    explicit TFrSecAddr(QWidget* parent);

    // Bits 0-31 identification, 32-47 manufacturer, 48-55 version, 56-63 medium.
    void SetSecondaryAddress(std::int64_t address);
    std::int64_t GetSecondaryAddress() const;
    void SetEditable(bool editable);
    // Parses medium, version, manufacturer and meter id in that order; the
    // first that is not hexadecimal or has more digits than its part holds
    // shows the error box and gives its index.
    bool ValidateEdits(int& failing);
    QLineEdit* Edit(int index) const;

    void edMeterIDChange();
    void edManufacturerChange();
    void edManufacturerStrChange();
    void edMediumChange();
    void edVersionChange();

    QLineEdit* edMeterID;
    QLineEdit* edManufacturer;
    QLineEdit* edManufacturerStr;
    QLineEdit* edMedium;
    QLineEdit* edVersion;

private:
    std::uint32_t ident_ = 0;
    std::uint16_t manufacturer_ = 0;
    std::uint8_t version_ = 0;
    std::uint8_t medium_ = 0;
    bool guard_ = false;  // one manufacturer edit is filling the other
};

}  // namespace mbus
