#include "drivers/mbus/Un_MediumList.h"

#include <QComboBox>
#include <QString>
#include <iterator>

namespace medium {

namespace {

const char* const kMediumNames[] = {"Unknown",
                                    "Float Value",
                                    "String",
                                    "Date and Time",
                                    "Date",
                                    "Time",
                                    "Duration",
                                    "Energy",
                                    "Energy (electricity)",
                                    "Power",
                                    "Power (electricity)",
                                    "Volume",
                                    "Volume Flow",
                                    "Temperature",
                                    "Temperature difference",
                                    "Mass",
                                    "Mass Flow",
                                    "Pressure",
                                    "Integer Value",
                                    "Duration (days)",
                                    "Duration (months)",
                                    "Duration (years)",
                                    "El. Voltage",
                                    "El. Current",
                                    "Frequency",
                                    "Active power",
                                    "Active energy",
                                    "Reactive power",
                                    "Reactive energy",
                                    "Apparent power",
                                    "Apparent energy"};

// The media a concentrator query can name; the empty item stands for none.
constexpr std::int32_t kConcentratorMedia[] = {8, 7, 11};

}  // namespace

std::string MediumCodeName(std::int32_t code) {
    if (code < 0 || code >= static_cast<std::int32_t>(std::size(kMediumNames))) return "Unknown (New?)";
    return kMediumNames[code];
}

void FillMediumList(QComboBox* list, std::int32_t code) {
    list->clear();
    list->addItem(QString(), 0);
    for (const std::int32_t medium : kConcentratorMedia)
        list->addItem(QString::fromStdString(MediumCodeName(medium)), medium);
    const int index = list->findText(QString::fromStdString(MediumCodeName(code)));
    list->setCurrentIndex(index >= 0 ? index : 0);
}

std::int32_t SelectedMedium(const QComboBox* list) {
    return list->currentIndex() < 0 ? 0 : list->currentData().toInt();
}

}  // namespace medium
