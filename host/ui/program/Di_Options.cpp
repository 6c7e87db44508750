/*
 * Adds two pages in front of those the base class builds and moves their values between the
 * controls and the shared record values_. Loading runs the base first, because that fills values_;
 * saving runs it last, because that writes values_ out. Edits in the controls pass through
 * Changed(), which enables Apply unless loading_ is set.
 */
#include "host/ui/program/Di_Options.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace ui {

namespace {

constexpr const char* kRestartNote = "Note: Program has to be restarted before these changes can take effect.";

QLabel* Note(QWidget* parent) {
    auto* l = new QLabel(kRestartNote, parent);
    l->setWordWrap(true);
    return l;
}

}  // namespace

TDiOptions::TDiOptions(QWidget* parent) : TDiOptionsAncestor(parent) {
    auto* general = new QWidget;
    auto* gl = new QFormLayout(general);
    CBFolder = new QComboBox(general);
    // Loading and saving go by the entry's index, not by the negated kind kept as item data, so
    // the order of kStartFolders decides what startFolderIndex means.
    for (const auto& f : engine::kStartFolders)
        CBFolder->addItem(QString::fromUtf8(f.caption.data(), static_cast<int>(f.caption.size())), -f.kind);
    CBLog = new QComboBox(general);
    CBLog->addItems({"Basic information", "Detailed information"});
    ChBSysEvent = new QCheckBox("Display system occurrences", general);
    gl->addRow("&When starting, go directly to the folder:", CBFolder);
    gl->addRow("&Main log shows:", CBLog);
    gl->addRow(ChBSysEvent);
    gl->addRow(Note(general));
    PCOptions->insertTab(0, general, "General");

    auto* tasks = new QWidget;
    auto* tl = new QFormLayout(tasks);
    EdLinesCount = new QSpinBox(tasks);
    EdLinesCount->setRange(1, 15000);
    EdLinesCount->setSingleStep(100);
    EdLinesCount->setValue(1000);
    ChBParallel = new QCheckBox("Parallel tasks", tasks);
    EdParallel = new QSpinBox(tasks);
    EdParallel->setRange(2, 100);
    EdParallel->setValue(2);
    LblParallel = new QLabel("Maximum number of parallel tasks:", tasks);
    tl->addRow("Maximum number of log file lines:", EdLinesCount);
    tl->addRow(ChBParallel);
    tl->addRow(LblParallel, EdParallel);
    tl->addRow(Note(tasks));
    PCOptions->insertTab(1, tasks, "Tasks");
    // QTabWidget keeps its current page when others are inserted before it, so without this the
    // window would open on the base's first page.
    PCOptions->setCurrentIndex(0);

    connect(CBFolder, &QComboBox::currentIndexChanged, this, [this] { Changed(); });
    connect(CBLog, &QComboBox::currentIndexChanged, this, [this] { Changed(); });
    Track(ChBSysEvent);
    Track(EdLinesCount);
    Track(ChBParallel);
    Track(EdParallel);
    connect(ChBParallel, &QCheckBox::toggled, this, [this] { UpdateParallel(); });
    // The toggled signal comes only on a change, so the state for the unticked box of a new window
    // is set by hand.
    UpdateParallel();
}

void TDiOptions::UpdateParallel() {
    EdParallel->setEnabled(ChBParallel->isChecked());
    LblParallel->setEnabled(ChBParallel->isChecked());
}

void TDiOptions::LoadOptions() {
    TDiOptionsAncestor::LoadOptions();
    // The base has cleared the flag at the end of its own loading; unless it is set again, filling
    // these controls would enable Apply.
    loading_ = true;
    CBFolder->setCurrentIndex(values_.startFolderIndex);
    CBLog->setCurrentIndex(values_.mainLog == 1 ? 1 : 0);
    ChBSysEvent->setChecked(values_.showSystemOccurrences);
    ChBParallel->setChecked(values_.parallelTasks);
    // With parallel tasks off the number on display stays as it was, 2 in a new window.
    if (values_.parallelTasks) EdParallel->setValue(values_.parallelCount);
    EdLinesCount->setValue(values_.logLinesCount);
    UpdateParallel();
    loading_ = false;
    BtnApply->setEnabled(false);
}

bool TDiOptions::SaveOptions() {
    values_.startFolderIndex = CBFolder->currentIndex();
    values_.mainLog = CBLog->currentIndex();
    values_.showSystemOccurrences = ChBSysEvent->isChecked();
    values_.parallelTasks = ChBParallel->isChecked();
    values_.parallelCount = EdParallel->value();
    values_.logLinesCount = EdLinesCount->value();
    return TDiOptionsAncestor::SaveOptions();
}

bool ShowOptionsDialog(QWidget* parent) {
    return ShowOptionsDialog([parent] { return std::make_unique<TDiOptions>(parent); });
}

}  // namespace ui
