/*
 * Edits a progress check by moving its values between edit_ and the controls. LoadMeters fills
 * edit_ from the database and Show puts it on screen; SaveChanges reads the controls back into
 * edit_ and lets it write. In between, the handlers keep the unit labels, the arrows and the
 * visibility of the settings in step with the user's choices and record that something changed.
 * Show sets showing_ so that its own changes to the controls do not count as edits.
 */
#include "host/ui/tools/Fr_MstPch.h"

#include "host/ui/common/Un_DialogBoxes.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

namespace ui {

using namespace engine;

namespace {

// SaveChanges reads the limits back from these boxes, so they are saved with three decimals:
// 1.23456 is shown and saved as 1.235.
QDoubleSpinBox* LimitEdit(QWidget* parent) {
    auto* e = new QDoubleSpinBox(parent);
    e->setDecimals(3);
    e->setRange(-1e12, 1e12);
    e->setMinimumWidth(110);
    return e;
}

}  // namespace

TFrMstPch::TFrMstPch(QWidget* parent) : QWidget(parent) {
    setObjectName("FrMstPch");
    auto* layout = new QVBoxLayout(this);
    RG = new QGroupBox(this);
    auto* rl = new QVBoxLayout(RG);
    RGOff = new QRadioButton("Progress check not specified for this meter", RG);
    RGOn = new QRadioButton("Progress check specified for this meter", RG);
    RGOff->setChecked(true);
    rl->addWidget(RGOff);
    rl->addWidget(RGOn);
    layout->addWidget(RG);
    LblNoCounterAvailable = new QLabel("No counter available, read meter first, please.", this);
    LblNoCounterAvailable->hide();
    layout->addWidget(LblNoCounterAvailable);

    GB = new QGroupBox(this);
    auto* gl = new QVBoxLayout(GB);
    auto* nameLabel = new QLabel("&Progress check for counter name:", GB);
    CBName = new QComboBox(GB);
    CBName->setMinimumWidth(240);
    nameLabel->setBuddy(CBName);
    gl->addWidget(nameLabel);
    gl->addWidget(CBName);

    RGCounter = new QGroupBox("&Expected progress", GB);
    auto* dl = new QGridLayout(RGCounter);
    // Radio buttons exclude each other within one parent. This pair sits in RGCounter and the
    // on/off pair in RG, so the two choices stay independent.
    RBRising = new QRadioButton("Rising", RGCounter);
    RBFalling = new QRadioButton("Falling", RGCounter);
    RBRising->setChecked(true);
    Img1 = new QLabel(RGCounter);
    Img2 = new QLabel(RGCounter);
    dl->addWidget(RBRising, 0, 0);
    dl->addWidget(RBFalling, 1, 0);
    dl->addWidget(Img1, 0, 1, 2, 1);
    dl->addWidget(Img2, 0, 2, 2, 1);
    dl->setColumnStretch(3, 1);
    gl->addWidget(RGCounter);

    GBHowMuch = new QGroupBox("Progress &limits", GB);
    auto* hl = new QGridLayout(GBHowMuch);
    Ed1 = LimitEdit(GBHowMuch);
    Ed2 = LimitEdit(GBHowMuch);
    LblUnt1 = new QLabel(GBHowMuch);
    LblUnt2 = new QLabel(GBHowMuch);
    auto* l1 = new QLabel("&By minimum of", GBHowMuch);
    auto* l2 = new QLabel("By &maximum of", GBHowMuch);
    l1->setBuddy(Ed1);
    l2->setBuddy(Ed2);
    CBCheck = new QComboBox(GBHowMuch);
    // The entry for h hours has index h - 1. Show and SaveChanges rely on this, so the list must
    // start at 1 and have no gaps.
    for (int h = 1; h <= 96; ++h) CBCheck->addItem(QString::number(h));
    auto* l3 = new QLabel("&After time", GBHowMuch);
    l3->setBuddy(CBCheck);
    hl->addWidget(l1, 0, 0);
    hl->addWidget(Ed1, 0, 1);
    hl->addWidget(LblUnt1, 0, 2);
    hl->addWidget(l2, 1, 0);
    hl->addWidget(Ed2, 1, 1);
    hl->addWidget(LblUnt2, 1, 2);
    hl->addWidget(l3, 2, 0);
    hl->addWidget(CBCheck, 2, 1);
    hl->addWidget(new QLabel("hour(s)", GBHowMuch), 2, 2);
    hl->setColumnStretch(3, 1);
    gl->addWidget(GBHowMuch);
    layout->addWidget(GB);
    layout->addStretch();

    // Connecting one button of the pair is enough: RGOn toggles both when it is chosen and when
    // RGOff takes over. The same holds for RBRising below.
    connect(RGOn, &QRadioButton::toggled, this, [this] {
        GB->setVisible(RGOn->isChecked());
        Changed();
    });
    connect(RBRising, &QRadioButton::toggled, this, [this] {
        UpdateUnitAndArrows();
        Changed();
    });
    connect(CBName, &QComboBox::currentIndexChanged, this, [this] {
        UpdateUnitAndArrows();
        Changed();
    });
    connect(Ed1, &QDoubleSpinBox::valueChanged, this, [this] { Changed(); });
    connect(Ed2, &QDoubleSpinBox::valueChanged, this, [this] { Changed(); });
    connect(CBCheck, &QComboBox::currentIndexChanged, this, [this] { Changed(); });
    // RGOff was checked before the handler was connected, so the settings have to be hidden here
    // to match it.
    GB->hide();
    modified_ = false;
}

void TFrMstPch::Changed() {
    if (!showing_) modified_ = true;
}

void TFrMstPch::UpdateUnitAndArrows() {
    // Stored before Unit() is asked, so that the unit belongs to the counter now selected; -1
    // stands for no selection.
    edit_.counterId = CBName->currentIndex() >= 0 ? CBName->currentData().toInt() : -1;
    const QString unit = QString::fromStdString(edit_.Unit());
    LblUnt1->setText(unit);
    LblUnt2->setText(unit);
    // Both pictures show the same arrow, up for rising and down for falling.
    const QStyle::StandardPixmap arrow = RBRising->isChecked() ? QStyle::SP_ArrowUp : QStyle::SP_ArrowDown;
    Img1->setPixmap(style()->standardIcon(arrow).pixmap(24, 24));
    Img2->setPixmap(style()->standardIcon(arrow).pixmap(24, 24));
}

void TFrMstPch::LoadMeters(TDbConnection& db, const std::vector<std::int64_t>& meteringPoints) {
    edit_.LoadMeters(db, meteringPoints);
    Show();
}

void TFrMstPch::Show() {
    showing_ = true;
    const bool none = edit_.NoCounterAvailable();
    // Without a counter the message takes the place of the on/off choice, and the settings are
    // hidden too.
    RG->setVisible(!none);
    LblNoCounterAvailable->setVisible(none);
    CBName->clear();
    for (const TThresholdCounter& c : edit_.Counters()) CBName->addItem(QString::fromStdString(c.nameLoc), c.idCnd);
    if (none) {
        GB->hide();
    } else {
        const int selected = edit_.counterId;
        CBName->setCurrentIndex(std::max(0, CBName->findData(selected)));
        (edit_.type == TProgressCheckType::pcFalling ? RBFalling : RBRising)->setChecked(true);
        Ed1->setValue(edit_.minimum);
        Ed2->setValue(edit_.maximum);
        // A period of 24 hours selects index 23; SaveChanges adds the 1 again.
        CBCheck->setCurrentIndex(edit_.period - 1);
        (edit_.active ? RGOn : RGOff)->setChecked(true);
        // The toggled handler does not run if RGOn already had this state, so the visibility is
        // set directly.
        GB->setVisible(edit_.active);
        // Called explicitly for the same reason: an unchanged counter or direction sends no
        // signal, and the labels and arrows would stay as they were.
        UpdateUnitAndArrows();
    }
    showing_ = false;
    // What has just been loaded is the unmodified state, and a mark left from earlier edits is
    // dropped.
    modified_ = false;
}

void TFrMstPch::SaveChanges() {
    // With no counter the settings were hidden and not filled from edit_, so there is nothing to
    // write.
    if (edit_.NoCounterAvailable()) return;
    // The settings are copied even when the check is switched off; active alone carries that
    // choice.
    edit_.active = RGOn->isChecked();
    edit_.type = RBFalling->isChecked() ? TProgressCheckType::pcFalling : TProgressCheckType::pcRising;
    edit_.counterId = CBName->currentData().toInt();
    edit_.minimum = Ed1->value();
    edit_.maximum = Ed2->value();
    edit_.period = CBCheck->currentIndex() + 1;
    const std::string warning = edit_.SaveChanges();
    // A warning comes from a save that returned normally, so it is shown and the method carries
    // on. An exception from the save skips the rest and leaves modified_ as it was.
    if (!warning.empty()) ShowBox(this, TBoxKind::Warning, QString::fromStdString(warning));
    modified_ = false;
}

}  // namespace ui
