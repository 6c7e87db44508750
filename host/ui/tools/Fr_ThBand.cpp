/*
 * Shows and edits one threshold band as a row of controls. The start position is set from outside
 * and decides which ends FillEnds offers; the end itself lives in the combo box, where End() reads
 * it. A user's choice of an end is reported through OnEndChanged and edits of the name or limits
 * through OnChanged, while SetStart and SetEnd change the row without calling either. The owner
 * can therefore adjust neighbouring rows from a handler without setting off another round of end
 * reports.
 */
#include "host/ui/tools/Fr_ThBand.h"

#include "host/ui/common/Un_DialogBoxes.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>

#include <limits>

namespace ui {

using namespace engine;

namespace {

QSpinBox* LimitEdit(QWidget* parent, int value) {
    auto* e = new QSpinBox(parent);
    // The range must be set before the value: a new spin box allows 0 to 99 and would cut the
    // starting maximum of 100 down to 99.
    e->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    e->setValue(value);
    e->setFixedWidth(90);
    return e;
}

}  // namespace

TFrBand::TFrBand(TThresholdType type, int start, const QString& unit, QWidget* parent)
    : QWidget(parent), type_(type), start_(start), unit_(unit) {
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(0, 1, 0, 1);
    LblBand = new QLabel(this);
    LblBand->setFixedWidth(60);
    EdCaption = new QLineEdit(this);
    EdCaption->setFixedWidth(110);
    EdMinIndex = new QLineEdit(this);
    EdMinIndex->setReadOnly(true);
    EdMinIndex->setFixedWidth(95);
    EdMinIndex->setFocusPolicy(Qt::NoFocus);
    CB = new QComboBox(this);
    CB->setFixedWidth(105);
    SEMin = LimitEdit(this, 0);
    SEMax = LimitEdit(this, 100);
    EdUnit1 = new QLabel(unit, this);
    EdUnit2 = new QLabel(unit, this);
    EdUnit1->setFixedWidth(36);
    EdUnit2->setFixedWidth(36);
    l->addWidget(LblBand);
    l->addWidget(EdCaption);
    l->addWidget(EdMinIndex);
    l->addWidget(CB);
    l->addWidget(SEMin);
    l->addWidget(EdUnit1);
    l->addWidget(SEMax);
    l->addWidget(EdUnit2);
    l->addStretch();
    FillEnds();

    auto changed = [this] {
        if (OnChanged) OnChanged(*this);
    };
    // activated fires for a choice by the user and not for setCurrentIndex. valueChanged below has
    // no such limit, so limits set from code reach OnChanged too.
    connect(CB, &QComboBox::activated, this, [this] {
        if (OnEndChanged) OnEndChanged(*this);
    });
    connect(EdCaption, &QLineEdit::textEdited, this, changed);
    connect(SEMin, &QSpinBox::valueChanged, this, changed);
    connect(SEMax, &QSpinBox::valueChanged, this, changed);
    connect(SEMin, &QSpinBox::editingFinished, this, [this] { SEMinMaxExit(SEMin); });
    connect(SEMax, &QSpinBox::editingFinished, this, [this] { SEMinMaxExit(SEMax); });
}

void TFrBand::FillEnds() {
    // Read before clear(), which drops the selection.
    const std::optional<int> end = End();
    const TThresholdTypeInfo& info = ThresholdTypeInfo(type_);
    QSignalBlocker block(CB);
    CB->clear();
    // With an offset of 1 and 7 positions, start 3 lists 4 to 7 and a chosen 5 survives. Moving
    // the start to 5 lists 6 and 7, so the 5 is gone and no end is chosen. A start too close to
    // the last position leaves the list empty.
    for (int p = start_ + info.offset; p <= info.positions; ++p)
        CB->addItem(QString::fromStdString(PositionCaption(type_, p)), p);
    CB->setCurrentIndex(end ? CB->findData(*end) : -1);
    EdMinIndex->setText(QString::fromStdString(PositionCaption(type_, start_)));
}

void TFrBand::SetStart(int start) {
    start_ = start;
    FillEnds();
}

std::optional<int> TFrBand::End() const {
    if (CB->currentIndex() < 0) return std::nullopt;
    return CB->currentData().toInt();
}

bool TFrBand::SetEnd(int end) {
    const int index = CB->findData(end);
    // An end that is not listed leaves the earlier choice in place.
    if (index < 0) return false;
    QSignalBlocker block(CB);
    CB->setCurrentIndex(index);
    return true;
}

void TFrBand::SetNumber(int number) {
    const QString label = QString("%1 %2").arg("Band").arg(number, 2, 10, QChar('0'));
    // Compared with the old label before label_ is replaced: when band 3 becomes band 2, the name
    // "Band 03" turns into "Band 02", while a name such as "Night" stays.
    if (EdCaption->text().isEmpty() || EdCaption->text() == label_) EdCaption->setText(label);
    label_ = label;
    LblBand->setText(label);
}

void TFrBand::SetUnit(const QString& unit) {
    unit_ = unit;
    EdUnit1->setText(unit);
    EdUnit2->setText(unit);
}

void TFrBand::SEMinMaxExit(QSpinBox* box) {
    // The warning takes the focus away, which would end the edit again; a
    // row that is going away (its window closing) has nothing to say.
    if (checking_ || !isVisible()) return;
    // Equal limits warn as well: 100 and 100 does, 99 and 100 passes.
    if (SEMax->value() > SEMin->value()) return;
    checking_ = true;
    ShowBox(this, TBoxKind::Warning, "Max. value must be greater then min. value");
    box->setFocus();
    // Cleared after the focus is back in the box, so the focus changes caused by the warning are
    // covered too.
    checking_ = false;
}

}  // namespace ui
