#include "drivers/mbus/Un_MediumList.h"

#include <QComboBox>
#include <QString>

#include "framework/Un_MrapiTexts.h"

namespace medium {

namespace {

// The media a concentrator query can name; the empty item stands for none.
constexpr std::int32_t kConcentratorMedia[] = {8, 7, 11};

}  // namespace

void FillMediumList(QComboBox* list, std::int32_t code) {
    list->clear();
    list->addItem(QString(), 0);
    for (const std::int32_t medium : kConcentratorMedia)
        list->addItem(QString::fromStdString(mrapi::MediumCodeName(medium)), medium);
    const int index = list->findText(QString::fromStdString(mrapi::MediumCodeName(code)));
    list->setCurrentIndex(index >= 0 ? index : 0);
}

std::int32_t SelectedMedium(const QComboBox* list) {
    return list->currentIndex() < 0 ? 0 : list->currentData().toInt();
}

}  // namespace medium
