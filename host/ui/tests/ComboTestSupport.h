// Choosing from a drop-down through its list, as a mouse user does (needs Qt Test).
#pragma once

#include "host/ui/tests/UiTestSupport.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QTest>

namespace uitest {

// Chooses item index of a drop-down as a mouse user does: opens its list,
// moves over the item and clicks it; the list closes and the focus comes back.
inline void ChooseThroughList(QComboBox* box, int index) {
    box->setFocus(Qt::MouseFocusReason);
    box->showPopup();
    QAbstractItemView* list = box->view();
    ASSERT_TRUE(ProcessUntil([&] { return list->isVisible(); }));
    QTest::qWait(QApplication::doubleClickInterval() + 50);  // a click right after opening is ignored
    const QModelIndex item = list->model()->index(index, box->modelColumn());
    const QPoint at = list->visualRect(item).center();
    QTest::mouseMove(list->viewport(), at);
    list->setCurrentIndex(item);  // what the hover does
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    ASSERT_TRUE(ProcessUntil([&] { return !list->isVisible(); }));
    Drain();
}

}  // namespace uitest
