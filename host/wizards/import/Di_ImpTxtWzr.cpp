/*
 * Lets the user describe a text file in four steps and then imports its lines into the work table.
 * The first two steps decide how a line is split; a change there sets columnsStale_, and
 * rebuilding the columns sets mappingStale_ in turn, so Next rebuilds a later step only when its
 * input has changed. Settings() reads the controls for the previews and for the import alike,
 * which keeps both on the same rules. The fixed-width step is driven by eventFilter, which turns
 * mouse events into entries of breaks_ and arrows_. The import runs after the dialog was accepted,
 * while its controls still exist.
 */
#include "host/wizards/import/Di_ImpTxtWzr.h"

#include "host/ui/common/Di_Progress.h"
#include "host/ui/common/Dm_Styles.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/common/co_ScrollAfLineViewer.h"
#include "host/wizards/import/FileLbl.h"
#include "host/wizards/import/Un_MtrImpMerge.h"
#include "host/wizards/import/co_Arrow.h"
#include "host/wizards/import/co_Ruler.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace wizards {

namespace {

// The mapping between characters and pixels rests on this value: PreviewFont forces the advance to
// it, and BreakX, PositionAt, the overlay and the scroll step calculate with it.
constexpr int kCharWidth = 8;   // pixels a character in the previews
constexpr int kTextLeft = 2;    // where the viewer starts its text
// Break lines and arrows are drawn for positions 1 to 81 after the first visible column.
constexpr int kArrowColumns = 82;
// Holds the ruler, 28 pixels high, and below it the arrows from 33 to 43.
constexpr int kStripHeight = 45;

QString StepCaption(int step) { return QString("Text Import Wizard - Step %1 of %2").arg(step).arg(4); }

QFont PreviewFont() {
    QFont f("Courier");
    f.setStyleHint(QFont::TypeWriter);
    f.setFixedPitch(true);
    f.setPixelSize(11);
    // The break editor maps characters to pixels at 8 a character: take the
    // size whose advance is 8 when the family's 11 pixels are not.
    for (int px = 11; QFontMetrics(f).horizontalAdvance('M') != kCharWidth && px > 6;) {
        // Goes one pixel down when the advance is too wide and one up when it is too narrow,
        // starting from 11. The sizes that get set lie between 6 and 16.
        const int adv = QFontMetrics(f).horizontalAdvance('M');
        px += adv > kCharWidth ? -1 : 1;
        if (px > 16) break;
        f.setPixelSize(px);
    }
    // A font whose advance only rounds to 8 (7.8 say) drifts from the
    // break lines and the ruler along the line: spacing makes it 8 exactly.
    const qreal advance = QFontMetricsF(f).horizontalAdvance(QLatin1Char('M'));
    // The spacing may be negative too: an advance of 8.4 gets -0.4.
    if (advance != kCharWidth) f.setLetterSpacing(QFont::AbsoluteSpacing, kCharWidth - advance);
    return f;
}

// The destructor restores the cursor also when reading the file throws.
struct TOverrideCursor {
    TOverrideCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TOverrideCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

// Lines over the preview: the column lines of the delimited step, the break
// lines of the fixed-width step and the guide line of a drag.
class TDiImpTxtWzr::TOverlay : public QWidget {
public:
    TOverlay(TDiImpTxtWzr& wzr, QWidget* parent) : QWidget(parent), wzr_(wzr) {
        // The overlay lies on top of the preview, so without this it would take the clicks that
        // eventFilter expects on the viewer, ruler and arrows. Without a system background the
        // text below stays visible.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QWidget* vp = wzr_.PreviewViewer->viewport();
        if (!wzr_.PreviewViewer->isVisible()) return;
        // The overlay covers its parent exactly, see ShowStep and eventFilter, so positions in the
        // parent are valid for painting here without conversion.
        const QPoint origin = vp->mapTo(parentWidget(), QPoint(0, 0));
        const int top = origin.y(), bottom = origin.y() + vp->height() - 1;
        const int first = wzr_.FirstVisibleColumn();
        p.setPen(Qt::black);
        auto column = [&](int pos) {
            // Position 10 with the first visible column 4 lies 2 + 8 * 6 = 50 pixels right of the
            // viewport's left edge. Lines outside the viewport are left out.
            const int x = origin.x() + kTextLeft + kCharWidth * (pos - first);
            if (x >= origin.x() && x < origin.x() + vp->width()) p.drawLine(x, top, x, bottom);
        };
        if (wzr_.step_ == stDelimited)
            for (const int pos : wzr_.delimitedPreview_.columnEnds)
                if (pos >= first) column(pos);
        if (wzr_.step_ == stFixed) {
            // The same bounds as in UpdateArrows, so a break line and its arrow appear and
            // disappear together. A break at the first visible column itself is not drawn.
            for (const int k : wzr_.breaks_)
                if (k > first && k < first + kArrowColumns) column(k);
            if (wzr_.guideX_) {
                p.setPen(QPen(Qt::darkGray, 1, Qt::DotLine));
                // guideX_ is relative to the viewport. The guide starts at 0 and so crosses the
                // arrow strip as well, while the break lines begin at the text.
                const int x = origin.x() + *wzr_.guideX_;
                p.drawLine(x, 0, x, bottom);
            }
        }
    }

private:
    TDiImpTxtWzr& wzr_;
};

TDiImpTxtWzr::TDiImpTxtWzr(std::unique_ptr<TImpTxtFile> file, QWidget* parent)
    : QDialog(parent), file_(std::move(file)) {
    setObjectName("DiImpTxtWzr");
    setWindowTitle(StepCaption(1));
    // At most the first ten lines serve to guess the layout. A shorter file gives fewer, an empty
    // one none.
    for (int i = 0; i < std::min(file_->LineCount(), 10); ++i) sample_.push_back(file_->Line(i));

    auto* main = new QVBoxLayout(this);
    Pages = new QStackedWidget(this);
    main->addWidget(Pages);

    // Step 1
    auto* basic = new QWidget;
    auto* bl = new QVBoxLayout(basic);
    StateLabel = new QLabel(basic);
    bl->addWidget(StateLabel);
    bl->addWidget(new QLabel("If this is correct, choose Next, or choose the data type that best describes your data."));
    auto* typeBox = new QGroupBox("Original data type", basic);
    auto* tl = new QVBoxLayout(typeBox);
    DelimitedRadio = new QRadioButton("&Delimited - Characters such as commas or tabs separate each field.", typeBox);
    FixedRadio = new QRadioButton("Fixed &width - Fields are aligned in columns with spaces between each field.", typeBox);
    tl->addWidget(DelimitedRadio);
    tl->addWidget(FixedRadio);
    bl->addWidget(typeBox);
    auto* startRow = new QHBoxLayout;
    auto* startLabel = new QLabel("Start import at &row:");
    startRow->addWidget(startLabel);
    StartEdit = new QSpinBox(basic);
    startLabel->setBuddy(StartEdit);
    StartEdit->setRange(1, std::max(1, file_->LineCount()));
    StartEdit->setValue(std::min(2, std::max(1, file_->LineCount())));
    startRow->addWidget(StartEdit);
    startRow->addSpacing(20);
    startRow->addWidget(new QLabel("File:"));
    FileLabel = new TFileLabel(basic);
    FileLabel->setMinimumWidth(200);
    // The label's own width is ignored, so a long file name cannot widen the dialog.
    FileLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    startRow->addWidget(FileLabel, 1);
    bl->addLayout(startRow);
    bl->addStretch();
    // ShowStep uses the step's number as the page index. The pages must therefore be added in the
    // order of TStep: basic, fixed width, delimited, format, table.
    Pages->addWidget(basic);

    // Step 2, fixed width
    FixedWidthPage = new QWidget;
    FixedWidthPage->setObjectName("FixedWidthPage");
    auto* fl = new QVBoxLayout(FixedWidthPage);
    fl->addWidget(new QLabel("This screen lets you set field widths (column breaks)."));
    fl->addWidget(new QLabel("Lines with arrows signify a column break."));
    auto* how = new QLabel("To CREATE a break line, click at the desired position.\n"
                           "To DELETE a break line, double click on the line.\n"
                           "To MOVE a break line, click and drag it.");
    how->setIndent(20);
    fl->addWidget(how);
    fl->addStretch();
    Pages->addWidget(FixedWidthPage);

    // Step 2, delimited
    auto* delimited = new QWidget;
    auto* dl = new QVBoxLayout(delimited);
    dl->addWidget(new QLabel("This screen lets you set the delimiters your data contains. "
                             "You can see how your text is affected in the preview below."));
    auto* delimBox = new QGroupBox("Delimiters", delimited);
    auto* dg = new QHBoxLayout(delimBox);
    TabCheckBox = new QCheckBox("&Tab", delimBox);
    SemicolonCheckBox = new QCheckBox("Se&micolon", delimBox);
    CommaCheckBox = new QCheckBox("&Comma", delimBox);
    SpaceCheckBox = new QCheckBox("&Space", delimBox);
    OtherCheckBox = new QCheckBox("&Other:", delimBox);
    OtherEdit = new QLineEdit(delimBox);
    OtherEdit->setMaxLength(1);
    OtherEdit->setFixedWidth(30);
    for (QWidget* w : std::initializer_list<QWidget*>{TabCheckBox, SemicolonCheckBox, CommaCheckBox, SpaceCheckBox,
                                                      OtherCheckBox, OtherEdit})
        dg->addWidget(w);
    dg->addStretch();
    dl->addWidget(delimBox);
    auto* dr = new QHBoxLayout;
    TreatCheckBox = new QCheckBox("T&reat consecutive delimiters as one", delimited);
    dr->addWidget(TreatCheckBox);
    dr->addSpacing(20);
    auto* qualifierLabel = new QLabel("Text &qualifier:");
    dr->addWidget(qualifierLabel);
    TextComboBox = new QComboBox(delimited);
    qualifierLabel->setBuddy(TextComboBox);
    // Settings() reads the choice by index, 0 and 1 for the two quotes and anything else for none,
    // so the order must not change alone.
    TextComboBox->addItems({"\"", "'", "{none}"});
    dr->addWidget(TextComboBox);
    dr->addStretch();
    dl->addLayout(dr);
    dl->addStretch();
    Pages->addWidget(delimited);

    // Step 3
    auto* format = new QWidget;
    auto* fml = new QHBoxLayout(format);
    auto* fmtText = new QVBoxLayout;
    fmtText->addWidget(new QLabel("This screen lets you select each column and set the Data Format."));
    auto* general = new QLabel("'General' converts numeric values to numbers, date values to dates, and all "
                               "remaining values to text.");
    general->setWordWrap(true);
    fmtText->addWidget(general);
    fmtText->addStretch();
    fml->addLayout(fmtText, 1);
    auto* fmtBox = new QGroupBox("Column data format", format);
    auto* fb = new QGridLayout(fmtBox);
    GeneralRadio = new QRadioButton("&General", fmtBox);
    TextRadio = new QRadioButton("&Text", fmtBox);
    DateRadio = new QRadioButton("&Date:", fmtBox);
    SkipRadio = new QRadioButton("Do not &import column (Skip)", fmtBox);
    DateComboBox = new QComboBox(fmtBox);
    // The index is added to cfDateMDY to form the column format, so this order must match that of
    // the date formats.
    DateComboBox->addItems({"MDY", "DMY", "YMD"});
    fb->addWidget(GeneralRadio, 0, 0);
    fb->addWidget(TextRadio, 1, 0);
    fb->addWidget(DateRadio, 2, 0);
    fb->addWidget(DateComboBox, 2, 1);
    fb->addWidget(SkipRadio, 3, 0, 1, 2);
    fml->addWidget(fmtBox);
    Pages->addWidget(format);

    // Step 4
    auto* table = new QWidget;
    auto* tbl = new QHBoxLayout(table);
    auto* link = new QLabel("Now you can link imported columns with the existing columns.\n"
                            "See the name of existing column on the left\n"
                            "and select the name of the imported column on the right.\n"
                            "See data preview below.");
    tbl->addWidget(link);
    auto* mapCol = new QVBoxLayout;
    auto* heads = new QHBoxLayout;
    heads->addWidget(new QLabel("Existing columns"));
    heads->addWidget(new QLabel("Imported columns"));
    mapCol->addLayout(heads);
    FieldsScrollBox = new QScrollArea(table);
    FieldsScrollBox->setWidgetResizable(true);
    FieldsScrollBox->setMinimumWidth(360);
    FieldsScrollBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mapCol->addWidget(FieldsScrollBox);
    tbl->addLayout(mapCol, 1);
    Pages->addWidget(table);

    // Preview
    auto* panel = new QWidget(this);
    auto* pl = new QVBoxLayout(panel);
    pl->setContentsMargins(0, 0, 0, 0);
    pl->setSpacing(0);
    GroupBoxArrows = new QWidget(panel);
    GroupBoxArrows->setObjectName("GroupBoxArrows");
    GroupBoxArrows->setFixedHeight(kStripHeight);
    PreviewRuler = new TRuler(GroupBoxArrows);
    PreviewRuler->SetBottomSpace(10);
    PreviewRuler->SetColCount(file_->MaxLineLength());
    // Shifted by the same margin as the text, so that the ruler's marks stand over the character
    // gaps.
    PreviewRuler->move(kTextLeft, 0);
    pl->addWidget(GroupBoxArrows);
    PreviewViewer = new ui::TScrollAfLineViewer(panel);
    PreviewViewer->setFrameShape(QFrame::NoFrame);
    PreviewViewer->setFont(PreviewFont());
    PreviewViewer->SetLineCount(file_->LineCount());
    PreviewViewer->SetMaxLineLength(file_->MaxLineLength());
    PreviewViewer->setMinimumHeight(200);
    PreviewViewer->horizontalScrollBar()->setSingleStep(kCharWidth);
    pl->addWidget(PreviewViewer);
    PreviewList = new QTableWidget(panel);
    PreviewList->setMinimumHeight(200);
    PreviewList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    PreviewList->setSelectionMode(QAbstractItemView::NoSelection);
    PreviewList->verticalHeader()->hide();
    PreviewList->hide();
    pl->addWidget(PreviewList);
    main->addWidget(panel, 1);
    // A child of the panel and not of the viewer, since the guide line also runs through the arrow
    // strip. The event filter on the panel keeps its size in step.
    overlay_ = new TOverlay(*this, panel);
    panel->installEventFilter(this);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    CancelButton = new QPushButton("Cancel", this);
    PrevButton = new QPushButton("< &Back", this);
    NextButton = new QPushButton("&Next >", this);
    FinishButton = new QPushButton("&Finish", this);
    for (QPushButton* b : {CancelButton, PrevButton, NextButton, FinishButton}) {
        // Otherwise a focused button would become the default one in a dialog, and Enter would not
        // follow the choice ShowStep makes between Next and Finish.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    NextButton->setDefault(true);
    PrevButton->setEnabled(false);
    main->addLayout(buttons);

    // Settings at start
    TabCheckBox->setChecked(true);
    // Preselects the date order of the system. The first character of the short format that is no
    // letter is the separator, the dot in dd.MM.yyyy; without one the slash stays. An order that
    // is not in the list leaves the first entry selected.
    const QString shortFormat = QLocale::system().dateFormat(QLocale::ShortFormat);
    char separator = '/';
    for (const QChar c : shortFormat)
        if (!c.isLetter()) {
            separator = c.toLatin1();
            break;
        }
    const int preset = DateComboBox->findText(QString::fromStdString(DateOrderOf(shortFormat.toStdString(), separator)));
    if (preset >= 0) DateComboBox->setCurrentIndex(preset);

    const TLayout layout = DetectLayout(sample_, file_->MaxLineLength());
    // Set here directly, because the radio button's handler is connected only further down and the
    // setChecked below does not reach it.
    type_ = layout.type;
    (type_ == TDataType::Delimited ? DelimitedRadio : FixedRadio)->setChecked(true);
    StateLabel->setText(type_ == TDataType::Delimited
                            ? "The Text Wizard has determined that your data is Delimited."
                            : "The Text Wizard has determined that your data is Fixed Width.");
    // AddBreak calls UpdateArrows, which uses the ruler and the overlay, so both must exist by
    // now. The arrows stay hidden until the fixed-width step.
    for (const int k : layout.breaks) AddBreak(k);

    PreviewViewer->OnGetText = [this](int n) {
        ui::TScrollAfLineViewer::TLine line;
        if (step_ == stDelimited) {
            const int i = n - std::max(delimitedFirstLine_, 0);
            if (i >= 0 && i < static_cast<int>(delimitedPreview_.lines.size()))
                line.text = QString::fromStdString(ToUtf8(delimitedPreview_.lines[static_cast<std::size_t>(i)]));
        } else {
            line.text = QString::fromStdString(ToUtf8(file_->Line(n)));
        }
        return line;
    };
    PreviewViewer->OnHorzScroll = [this] {
        QScrollBar* h = PreviewViewer->horizontalScrollBar();
        // Keeps the scroll position on whole characters, 13 becoming 8 for example. The ruler and
        // arrows are only moved for such a value, as FirstVisibleColumn would otherwise round
        // while the text is shifted by part of a character.
        if (h->value() % kCharWidth != 0) {
            h->setValue(h->value() / kCharWidth * kCharWidth);
            return;
        }
        PreviewRuler->SetStartPos(FirstVisibleColumn());
        UpdateArrows();
    };
    PreviewViewer->OnVertScroll = [this] {
        // The delimited preview covers just the lines in view, so a new top line needs a new one.
        // A scroll event with the same top line only repaints.
        if (step_ == stDelimited && PreviewViewer->VScrollBarPosition() != delimitedFirstLine_) BuildDelimitedPreview();
        overlay_->update();
    };
    PreviewViewer->viewport()->installEventFilter(this);
    PreviewViewer->installEventFilter(this);
    PreviewRuler->installEventFilter(this);
    FixedWidthPage->installEventFilter(this);
    GroupBoxArrows->installEventFilter(this);

    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(PrevButton, &QPushButton::clicked, this, &TDiImpTxtWzr::PrevButtonClick);
    connect(NextButton, &QPushButton::clicked, this, &TDiImpTxtWzr::NextButtonClick);
    connect(FinishButton, &QPushButton::clicked, this, &TDiImpTxtWzr::FinishButtonClick);
    // The two radio buttons exclude each other, so this one toggles whichever of them is chosen
    // and the other needs no handler.
    connect(DelimitedRadio, &QRadioButton::toggled, this, [this](bool on) {
        type_ = on ? TDataType::Delimited : TDataType::FixedWidth;
        MarkColumnsStale();
    });
    connect(StartEdit, &QSpinBox::valueChanged, this, [this] { MarkColumnsStale(); });
    for (QCheckBox* c : {TabCheckBox, SpaceCheckBox, CommaCheckBox, SemicolonCheckBox, TreatCheckBox})
        connect(c, &QCheckBox::toggled, this, &TDiImpTxtWzr::DelimiterChanged);
    // The clicked signal comes from the user alone. Ticking the box from code, as typing in the
    // edit does, therefore moves no focus.
    connect(OtherCheckBox, &QCheckBox::clicked, this, [this](bool on) {
        if (on) OtherEdit->setFocus();
    });
    connect(OtherCheckBox, &QCheckBox::toggled, this, &TDiImpTxtWzr::DelimiterChanged);
    // Typing a character ticks the box, which by itself raises toggled. The explicit call covers
    // the case where the box was already ticked and only the character changed, or was deleted.
    connect(OtherEdit, &QLineEdit::textEdited, this, [this](const QString& t) {
        if (!t.isEmpty()) OtherCheckBox->setChecked(true);
        DelimiterChanged();
    });
    connect(OtherEdit, &QLineEdit::editingFinished, this,
            [this] { OtherCheckBox->setChecked(!OtherEdit->text().isEmpty()); });
    connect(TextComboBox, &QComboBox::currentIndexChanged, this, &TDiImpTxtWzr::DelimiterChanged);
    // The format controls use clicked and activated, which code does not raise. SelectColumn can
    // thus show a column's format in them without writing it back.
    connect(GeneralRadio, &QRadioButton::clicked, this, [this] { SetColumnFormat(cfGeneral); });
    connect(TextRadio, &QRadioButton::clicked, this, [this] { SetColumnFormat(cfText); });
    connect(SkipRadio, &QRadioButton::clicked, this, [this] { SetColumnFormat(cfSkip); });
    connect(DateRadio, &QRadioButton::clicked, this,
            [this] { SetColumnFormat(cfDateMDY + DateComboBox->currentIndex()); });
    connect(DateComboBox, &QComboBox::activated, this, [this](int index) {
        DateRadio->setChecked(true);
        SetColumnFormat(cfDateMDY + index);
    });
    connect(PreviewList->horizontalHeader(), &QHeaderView::sectionClicked, this, &TDiImpTxtWzr::SelectColumn);

    resize(720, 560);
    ui::MakeFixedDialog(this);
    ShowStep(stBasic);
}

TDiImpTxtWzr::~TDiImpTxtWzr() = default;

bool TDiImpTxtWzr::Execute(const QString& fileName, engine::TDbConnection& db) {
    std::unique_ptr<TDiImpTxtWzr> wzr;
    {
        // The wait cursor covers reading the file and detecting its layout, and the block ends
        // before the dialog is shown.
        TOverrideCursor cursor;
        wzr = std::make_unique<TDiImpTxtWzr>(std::make_unique<TImpTxtFile>(fileName.toStdString()));
        wzr->FileLabel->SetFileName(fileName);
    }
    if (wzr->exec() != QDialog::Accepted) return false;
    if (!wzr->ImportRows(db)) {
        ui::ShowBox(wzr.get(), ui::TBoxKind::Error, "Error of import");
        return false;
    }
    return true;
}

TArrow* TDiImpTxtWzr::ArrowOf(int k) const {
    const auto it = arrows_.find(k);
    return it == arrows_.end() ? nullptr : it->second;
}

int TDiImpTxtWzr::FirstVisibleColumn() const { return PreviewViewer->HScrollBarPosition() / kCharWidth; }

// The viewport x of the gap before character k, counted from 0. With the first visible column 4,
// gap 10 lies at 2 + 8 * 6 = 50.
int TDiImpTxtWzr::BreakX(int k) const { return kTextLeft + kCharWidth * (k - FirstVisibleColumn()); }

// The inverse of BreakX with rounding. With the first visible column 4, each x from 46 to 53 gives
// gap 10.
int TDiImpTxtWzr::PositionAt(int x) const {
    // The nearest gap between two characters.
    return (x - kTextLeft + kCharWidth / 2) / kCharWidth + FirstVisibleColumn();
}

TImportSettings TDiImpTxtWzr::Settings() const {
    TImportSettings s;
    s.type = type_;
    s.startRow = StartEdit->value();
    s.breaks = breaks_;
    auto& d = s.delimited;
    // The table is indexed by character code: 9 is the tab, 32 the space, 44 the comma and 59 the
    // semicolon.
    d.delimiters[9] = TabCheckBox->isChecked();
    d.delimiters[32] = SpaceCheckBox->isChecked();
    d.delimiters[44] = CommaCheckBox->isChecked();
    d.delimiters[59] = SemicolonCheckBox->isChecked();
    if (OtherCheckBox->isChecked() && !OtherEdit->text().isEmpty()) {
        // The code is tested before it is used as an index, so a character of 256 or above is
        // ignored as a delimiter.
        const char32_t c = OtherEdit->text().toUcs4().front();
        if (c < 256) d.delimiters[c] = true;
    }
    const int q = TextComboBox->currentIndex();
    d.qualifier = q == 0 ? std::optional<char32_t>(U'"') : q == 1 ? std::optional<char32_t>(U'\'') : std::nullopt;
    d.consecutiveAsOne = TreatCheckBox->isChecked();
    s.columnFormats = columnFormats_;
    // The last entry of each list is {None} and becomes -1; the others are 0-based column numbers.
    // With three columns index 2 is the third column and index 3 means not linked.
    for (QComboBox* c : FieldCombos) s.fieldColumns.push_back(c->currentIndex() < c->count() - 1 ? c->currentIndex() : -1);
    return s;
}

void TDiImpTxtWzr::MarkColumnsStale() { columnsStale_ = true; }

void TDiImpTxtWzr::DelimiterChanged() {
    MarkColumnsStale();
    if (step_ == stDelimited) BuildDelimitedPreview();
}

void TDiImpTxtWzr::ShowStep(TStep step) {
    // Set before anything else, because the arrows, the overlay and the viewer's text callback all
    // read step_ to decide what they show.
    step_ = step;
    Pages->setCurrentIndex(step);
    const int number = step == stBasic ? 1 : step == stFormat ? 3 : step == stTable ? 4 : 2;
    setWindowTitle(StepCaption(number));
    const bool list = step == stFormat || step == stTable;
    PreviewViewer->setVisible(!list);
    PreviewList->setVisible(list);
    GroupBoxArrows->setVisible(step == stFixed);
    PrevButton->setEnabled(step != stBasic);
    NextButton->setEnabled(step != stTable);
    FinishButton->setDefault(step == stTable);
    NextButton->setDefault(step != stTable);
    // The delimited step sets the viewer to the length of its own aligned lines. The other steps
    // must put the file's length back, or the scroll range would stay that of the delimited text.
    if (step == stDelimited) {
        BuildDelimitedPreview();
    } else {
        PreviewViewer->SetMaxLineLength(file_->MaxLineLength());
    }
    UpdateArrows();
    PreviewViewer->viewport()->update();
    // Showing and hiding widgets changes the panel's layout, so the overlay is fitted again and
    // put back on top.
    overlay_->setGeometry(overlay_->parentWidget()->rect());
    overlay_->raise();
    overlay_->update();
}

void TDiImpTxtWzr::NextButtonClick() {
    switch (step_) {
    case stBasic: ShowStep(type_ == TDataType::FixedWidth ? stFixed : stDelimited); break;
    case stFixed:
    case stDelimited:
        // Skipped when nothing changed since the last build, because a rebuild sets all column
        // formats back to General.
        if (columnsStale_) BuildColumnPreview();
        ShowStep(stFormat);
        break;
    case stFormat:
        // A rebuild replaces the lists and loses the links already chosen, so it happens only
        // after the columns or their formats have changed.
        if (mappingStale_) BuildFieldMapping();
        ShowStep(stTable);
        break;
    case stTable: break;
    }
}

void TDiImpTxtWzr::PrevButtonClick() {
    switch (step_) {
    case stBasic: break;
    case stFixed:
    case stDelimited: ShowStep(stBasic); break;
    case stFormat: ShowStep(type_ == TDataType::FixedWidth ? stFixed : stDelimited); break;
    case stTable: ShowStep(stFormat); break;
    }
}

void TDiImpTxtWzr::FinishButtonClick() {
    // Finish may come from any step. From the first two the columns are built anew with General
    // formats; later the chosen formats are kept unless the columns are stale. This must precede
    // the mapping, which depends on the number of columns.
    if (step_ == stBasic || step_ == stFixed || step_ == stDelimited || columnsStale_) BuildColumnPreview();
    // Before step 4 the user has not confirmed any links, so the default ones are built: first
    // column to first field and so on.
    if (step_ != stTable || mappingStale_) BuildFieldMapping();
    accept();
}

void TDiImpTxtWzr::BuildDelimitedPreview() {
    const int first = PreviewViewer->VScrollBarPosition();
    std::vector<std::u32string> lines;
    // Twenty lines from the top of the view are split, however long the file is. Column widths can
    // therefore differ from one scroll position to the next.
    for (int i = first; i < std::min(first + 20, file_->LineCount()); ++i) lines.push_back(file_->Line(i));
    // The qualifier is needed, as the plain name would find this method and not the free function.
    delimitedPreview_ = wizards::BuildDelimitedPreview(lines, Settings().delimited);
    // Stored before the viewer is changed, so that a vertical scroll event raised by that finds
    // the top line up to date and does not build again.
    delimitedFirstLine_ = first;
    PreviewViewer->SetMaxLineLength(std::max(1, delimitedPreview_.longestLine));
    PreviewViewer->viewport()->update();
    overlay_->update();
}

void TDiImpTxtWzr::BuildColumnPreview() {
    const TImportSettings s = Settings();
    PreviewList->clear();
    PreviewList->setRowCount(0);
    PreviewList->setColumnCount(0);
    columnFormats_.clear();
    std::vector<std::vector<std::u32string>> rows;
    for (int line = s.startRow; line <= file_->LineCount() && rows.size() < 51; ++line)
        rows.push_back(SplitLine(file_->Line(line - 1), s, file_->MaxLineLength()));
    // Fixed width has one column more than breaks, even if there is no row to show. For delimited
    // text the longest row decides, and shorter rows get empty cells.
    std::size_t columns = type_ == TDataType::FixedWidth ? breaks_.size() + 1 : 0;
    for (const auto& r : rows) columns = std::max(columns, r.size());
    columnFormats_.assign(columns, cfGeneral);
    PreviewList->setColumnCount(static_cast<int>(columns));
    PreviewList->setRowCount(static_cast<int>(rows.size()));
    const QFontMetrics fm(PreviewList->font());
    const QFontMetrics headerFm(PreviewList->horizontalHeader()->font());
    for (std::size_t c = 0; c < columns; ++c) {
        const QString caption = QString("%1-General").arg(c + 1);
        PreviewList->setHorizontalHeaderItem(static_cast<int>(c), new QTableWidgetItem(caption));
        // Each column as wide as its caption ("General" is the longest format)
        // and its widest text, so that no column runs over the next.
        int width = std::max(50, headerFm.horizontalAdvance(caption) + 24);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const QString v = c < rows[r].size() ? QString::fromStdString(ToUtf8(rows[r][c])) : QString();
            width = std::max(width, fm.horizontalAdvance(v) + 16);
            PreviewList->setItem(static_cast<int>(r), static_cast<int>(c), new QTableWidgetItem(v));
        }
        PreviewList->setColumnWidth(static_cast<int>(c), std::min(width, 400));
    }
    columnsStale_ = false;
    mappingStale_ = true;
    // The table's items are new, so no old mark has to be removed, and the old index might lie
    // beyond the new columns. With no columns at all SelectColumn leaves it at -1.
    selected_ = -1;
    SelectColumn(0);
}

void TDiImpTxtWzr::SelectColumn(int column) {
    // An index outside the columns means that none is selected, and SetColumnFormat then does
    // nothing.
    if (column < 0 || column >= ColumnCount()) {
        selected_ = -1;
        return;
    }
    const QBrush plain = PreviewList->palette().base();
    const QBrush marked = PreviewList->palette().highlight();
    const QBrush plainText = PreviewList->palette().text();
    const QBrush markedText = PreviewList->palette().highlightedText();
    for (int r = 0; r < PreviewList->rowCount(); ++r) {
        // The old column is unmarked before the new one is marked. In the other order, selecting
        // the same column again would leave it unmarked.
        if (selected_ >= 0)
            if (auto* item = PreviewList->item(r, selected_)) {
                item->setBackground(plain);
                item->setForeground(plainText);
            }
        if (auto* item = PreviewList->item(r, column)) {
            item->setBackground(marked);
            item->setForeground(markedText);
        }
    }
    selected_ = column;
    const int f = columnFormats_[static_cast<std::size_t>(column)];
    if (f == cfGeneral) GeneralRadio->setChecked(true);
    if (f == cfText) TextRadio->setChecked(true);
    if (f == cfSkip) SkipRadio->setChecked(true);
    // Date formats are numbered from cfDateMDY upwards, so the difference is the index in the date
    // list: cfDateMDY + 1 selects DMY.
    if (f >= cfDateMDY) {
        DateRadio->setChecked(true);
        DateComboBox->setCurrentIndex(f - cfDateMDY);
    }
}

void TDiImpTxtWzr::SetColumnFormat(int format) {
    if (selected_ < 0) return;
    columnFormats_[static_cast<std::size_t>(selected_)] = format;
    PreviewList->horizontalHeaderItem(selected_)->setText(QString("%1-%2").arg(selected_ + 1).arg(ColumnFormatText(format)));
    // Makes the next visit to step 4 build the links anew, which sets them back to their defaults.
    mappingStale_ = true;
}

void TDiImpTxtWzr::BuildFieldMapping() {
    auto* box = new QWidget;
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(3, 3, 3, 3);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(3);
    const auto& fields = WorkImportFields();
    // Emptied before setWidget further down, which deletes the previous box together with the
    // lists these pointers refer to.
    FieldCombos.clear();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const int row = static_cast<int>(i);
        auto* edit = new QLineEdit(QString::fromStdString(fields[i].label), box);
        edit->setObjectName(QString("SEdit%1").arg(i));
        edit->setReadOnly(true);
        QPalette pal = edit->palette();
        pal.setColor(QPalette::Base, pal.color(QPalette::Button));
        edit->setPalette(pal);
        // The column's name whole.
        edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(edit->text()) + 16);
        auto* combo = new QComboBox(box);
        combo->setObjectName(QString("SComboBox%1").arg(i));
        for (int c = 0; c < ColumnCount(); ++c) combo->addItem(QString("Column%1").arg(c + 1));
        combo->addItem("{None}");
        // Field n is linked to column n by default. With three columns the fourth field and those
        // after it start at {None}.
        combo->setCurrentIndex(row < ColumnCount() ? row : combo->count() - 1);
        grid->addWidget(edit, row, 0);
        grid->addWidget(combo, row, 1);
        connect(combo, &QComboBox::activated, this, [this, combo](int index) {
            if (index >= combo->count() - 1) {
                SelectColumn(-1);
                return;
            }
            SelectColumn(index);
            int x = 0;
            for (int c = 0; c < index; ++c) x += PreviewList->columnWidth(c);
            PreviewList->horizontalScrollBar()->setValue(0);
            PreviewList->horizontalScrollBar()->setValue(std::max(0, x - 100));
        });
        FieldCombos.push_back(combo);
    }
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    // The empty row after the last field takes up spare height, so the fields stay together at the
    // top.
    grid->setRowStretch(static_cast<int>(fields.size()), 1);
    FieldsScrollBox->setWidget(box);
    // The horizontal scroll bar is switched off, so the area must be wide enough for its content
    // plus the vertical bar and the frame.
    FieldsScrollBox->setMinimumWidth(
        std::max(360, box->minimumSizeHint().width() + FieldsScrollBox->verticalScrollBar()->sizeHint().width() +
                          2 * FieldsScrollBox->frameWidth()));
    mappingStale_ = false;
}

bool TDiImpTxtWzr::ImportRows(engine::TDbConnection& db) {
    PrepareWorkTable(db);
    const TImportSettings s = Settings();
    // Both ends count: ten lines from row 2 make nine. A start row past the end gives 0.
    const int total = std::max(0, file_->LineCount() - s.startRow + 1);
    ui::TDiProgress::Start(0, total);
    // Ends the progress display on every way out, including an exception from the database. It is
    // declared before the writer and so runs after the writer is destroyed.
    struct TFinish {
        ~TFinish() { ui::TDiProgress::Finish(); }
    } finish;
    TWorkTableWriter writer(db);
    int done = 0;
    TImportCallbacks cb;
    // Also serves as the progress counter: done counts the calls, and the display is updated at
    // every 64th to keep its cost low.
    cb.cancelled = [&] {
        if (++done % 64 == 0) ui::TDiProgress::SetProgress(done, total);
        return ui::TDiProgress::IsCancelled();
    };
    // The user's answer goes back to the import: true continues after the faulty line.
    cb.onError = [&](int line, const std::string& value) {
        return ui::ShowBox(this, ui::TBoxKind::Question,
                           QString("Import error. Error line number : %1. Error value : %2. Continue?")
                               .arg(line)
                               .arg(QString::fromStdString(value)));
    };
    cb.onRow = [&](int line, const TWorkRow& row) { writer.Append(line, row); };
    cb.onIgnored = [&](int line, const std::string& reason) { writer.AppendIgnored(line, reason); };
    const bool ok = ImportLines(*file_, s, WorkImportFields(), cb);
    // Rows already appended stay, as they would in the table.
    writer.Commit();
    return ok;
}

void TDiImpTxtWzr::AddBreak(int k) {
    // Rejects positions outside the allowed line length and ignores a second break at the same
    // place. breaks_ and arrows_ therefore hold the same keys, one arrow for each break.
    if (k < 1 || k > kMaxImpLineLength || breaks_.count(k)) return;
    breaks_.insert(k);
    auto* arrow = new TArrow(GroupBoxArrows);
    arrow->setObjectName(QString("Arrow%1").arg(k));
    arrow->SetDirection(TArrowDirection::adUp);
    arrow->SetFilled(true);
    arrow->SetBrush(Qt::black);
    arrow->SetArrowHeight(4);
    // The box is 8 pixels wide and starts 3 to the left of the break line, so that the arrow is
    // roughly centred on it.
    arrow->setGeometry(BreakX(k) - 3, 33, 8, 10);
    BindArrowEvents(arrow);
    arrows_[k] = arrow;
    UpdateArrows();
}

void TDiImpTxtWzr::RemoveBreak(int k) {
    // Frees the arrow of the previous removal, whose event handling has ended by now. This happens
    // even when there is no break at k.
    removedArrow_.reset();
    if (step_ != stFixed || !breaks_.count(k)) return;
    breaks_.erase(k);
    TArrow* arrow = arrows_[k];
    arrows_.erase(k);
    arrow->hide();
    // Takes the arrow away from its parent, which would otherwise delete it as well. From here
    // removedArrow_ alone owns it.
    arrow->setParent(nullptr);
    // It may be the control whose event is running: freed at the next removal.
    removedArrow_.reset(arrow);
    SetGuide(std::nullopt);
    overlay_->update();
}

void TDiImpTxtWzr::BindArrowEvents(TArrow* arrow) { arrow->installEventFilter(this); }

// Must run after each change of the scroll position, the step, the panel's size or the breaks,
// since the arrows are placed relative to the first visible column.
void TDiImpTxtWzr::UpdateArrows() {
    const int first = FirstVisibleColumn();
    for (auto& [k, arrow] : arrows_) {
        const bool visible = step_ == stFixed && k > first && k < first + kArrowColumns;
        arrow->move(BreakX(k) - 3, 33);
        arrow->setVisible(visible);
    }
    PreviewRuler->resize(GroupBoxArrows->width() - kTextLeft, 28);
    overlay_->update();
}

void TDiImpTxtWzr::SetGuide(std::optional<int> x) {
    guideX_ = x;
    overlay_->update();
}

// The text and the strip above it both count, so a break can be dropped on either.
bool TDiImpTxtWzr::InPreviewArea(const QPoint& global) const {
    for (const QWidget* w : {static_cast<QWidget*>(PreviewViewer->viewport()), GroupBoxArrows})
        if (w->rect().contains(w->mapFromGlobal(global))) return true;
    return false;
}

bool TDiImpTxtWzr::eventFilter(QObject* watched, QEvent* e) {
    // Handled in every step, before the test for the fixed-width step below. Returning false lets
    // the panel process its resize as usual.
    if (watched == overlay_->parentWidget() && e->type() == QEvent::Resize) {
        overlay_->setGeometry(overlay_->parentWidget()->rect());
        UpdateArrows();
        return false;
    }
    if (watched == PreviewViewer && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->matches(QKeySequence::Copy)) {
            PreviewViewer->CopyToClipboard();
            return true;
        }
        return false;
    }
    if (step_ != stFixed) return false;
    const bool viewer = watched == PreviewViewer->viewport();
    const bool ruler = watched == PreviewRuler || watched == GroupBoxArrows;
    const bool arrow = dynamic_cast<TArrow*>(watched) != nullptr;
    const bool page = watched == FixedWidthPage;
    if (!viewer && !ruler && !arrow && !page) return false;
    auto* me = dynamic_cast<QMouseEvent*>(e);
    if (!me) return false;
    const QPoint global = me->globalPosition().toPoint();
    // The event may come from the text, the ruler, an arrow or the page. Going through global
    // coordinates gives the same k for the same spot, whichever of them received it.
    const int x = PreviewViewer->viewport()->mapFromGlobal(global).x();
    const int k = PositionAt(x);
    switch (e->type()) {
    case QEvent::MouseButtonPress:
        if (me->button() != Qt::LeftButton || page) return false;
        columnsStale_ = true;
        // A press on a break picks it up. Anywhere else dragged_ is empty, and the release will
        // create a new break.
        dragged_ = breaks_.count(k) ? std::optional<int>(k) : std::nullopt;
        dragging_ = true;
        return true;
    case QEvent::MouseMove:
        if (!dragging_) return false;
        // The guide jumps from gap to gap, as it is drawn at the position where a release would
        // put the break.
        if (InPreviewArea(global))
            SetGuide(BreakX(k));
        else
            SetGuide(std::nullopt);
        return true;
    case QEvent::MouseButtonRelease:
        if (!dragging_ || me->button() != Qt::LeftButton) return false;
        dragging_ = false;
        SetGuide(std::nullopt);
        if (InPreviewArea(global)) {
            // Released where it was picked up, so the break and its arrow stay untouched. This
            // also keeps a plain click on a break from doing anything.
            if (dragged_ && *dragged_ == k) return true;
            if (dragged_) RemoveBreak(*dragged_);
            // A break at or behind the end of the longest line would split nothing off. AddBreak
            // itself rejects positions below 1, and dropping onto another break merges the two.
            if (k < file_->MaxLineLength()) AddBreak(k);
        } else if (FixedWidthPage->window()->rect().contains(window()->mapFromGlobal(global))) {
            // Dropped inside the dialog but outside the preview, the break is deleted. A release
            // outside the dialog leaves it where it was.
            if (dragged_) RemoveBreak(*dragged_);
        }
        dragged_.reset();
        return true;
    case QEvent::MouseButtonDblClick:
        if (page) return false;
        // The first click of the double click has already been handled as a press and release. On
        // an empty spot it added a break, which this removes again.
        RemoveBreak(k);
        // Another release follows the double click. With dragging_ cleared it is ignored and
        // cannot put the break back.
        dragging_ = false;
        dragged_.reset();
        SetGuide(std::nullopt);
        return true;
    default: return false;
    }
}

}  // namespace wizards
