/*
 * Lets the user edit a foreground and a background color for each element of a fixed list. All
 * edits go to the working copy in Colors, which Prepare fills and Save writes out through
 * AMRColors, so Prepare has to run before the dialog is shown. The index in selected_ ties the
 * color boxes, the sample text and the default button to one element. The base dialog leaves
 * ElementsPlace empty, and the derived one puts a tree there whose current item drives
 * SelectElement.
 */
#include "host/ui/common/Di_CommonColors.h"

#include "host/ui/common/Dm_Styles.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace ui {

namespace {

struct TNamedColor {
    TColor color;
    const char* name;
};

// The order here is the order in the drop-down list. Plain values hold blue in the high byte and
// red in the low one: 0xF0CAA6 is red A6, green CA, blue F0. Entries with kSystemColorFlag carry a
// system color index instead of a fixed color.
const TNamedColor kColorNames[] = {
    {clBlack, "Black"},       {clMaroon, "Maroon"},        {clGreen, "Green"},
    {clOlive, "Olive"},       {clNavy, "Navy"},            {clPurple, "Purple"},
    {clTeal, "Teal"},         {clGray, "Gray"},            {clSilver, "Silver"},
    {clRed, "Red"},           {clLime, "Lime"},            {clYellow, "Yellow"},
    {clBlue, "Blue"},         {clFuchsia, "Fuchsia"},      {clAqua, "Aqua"},
    {clWhite, "White"},       {0xC0DCC0, "Money Green"},   {0xF0CAA6, "Sky Blue"},
    {0xF0FBFF, "Cream"},      {0xA4A0A0, "Medium Gray"},   {kSystemColorFlag | 0, "Scroll Bar"},
    {kSystemColorFlag | 1, "Background"},                  {kSystemColorFlag | 2, "Active Caption"},
    {kSystemColorFlag | 3, "Inactive Caption"},            {kSystemColorFlag | 4, "Menu"},
    {clWindow, "Window"},     {kSystemColorFlag | 6, "Window Frame"},
    {kSystemColorFlag | 7, "Menu Text"},                   {clWindowText, "Window Text"},
    {kSystemColorFlag | 9, "Caption Text"},                {kSystemColorFlag | 13, "Highlight"},
    {kSystemColorFlag | 14, "Highlight Text"},             {kSystemColorFlag | 15, "Button Face"},
    {kSystemColorFlag | 16, "Button Shadow"},              {kSystemColorFlag | 17, "Gray Text"},
    {kSystemColorFlag | 18, "Button Text"},                {kSystemColorFlag | 23, "Info Text"},
    {clInfoBk, "Info Background"},
};

QIcon Swatch(TColor c) {
    QPixmap pm(16, 12);
    pm.fill(ColorToQColor(c));
    return QIcon(pm);
}

// The folder picture of each parent element in the tree.
int ElementImage(int index) {
    // The cases are positions in ColorElements, so they must be adjusted when elements are
    // inserted or moved. The result -1 means no picture.
    switch (index) {
        case 0: return 14;
        case 5: return 10;
        case 6: return 35;
        case 21: return 15;
        case 25: return 23;
        case 26: return 36;
        case 33: return 36;
        case 36: return 47;
        case 37: return 38;
        default: return -1;
    }
}

}  // namespace

TColorBox::TColorBox(QWidget* parent) : QComboBox(parent) {
    // The color is stored as uint item data, the same type that SetColor searches for and Color
    // reads back.
    for (const TNamedColor& n : kColorNames) addItem(Swatch(n.color), n.name, QVariant::fromValue<uint>(n.color));
}

TColor TColorBox::Color() const { return static_cast<TColor>(currentData().toUInt()); }

void TColorBox::SetColor(TColor c) {
    int i = findData(QVariant::fromValue<uint>(c));
    if (i < 0) {
        // A color without a name gets its own entry, labeled in hex with 8 digits: 0x12ABCD
        // becomes $0012ABCD. The entry stays in the list, so the next search for that color finds
        // it.
        addItem(Swatch(c), QString("$%1").arg(c, 8, 16, QChar('0')).toUpper(), QVariant::fromValue<uint>(c));
        i = count() - 1;
    }
    setCurrentIndex(i);
}

TDiCommonColors::TDiCommonColors(QWidget* parent) : QDialog(parent), Colors(kColorElementCount) {
    setWindowTitle("Colors");
    auto* main = new QVBoxLayout(this);
    auto* body = new QHBoxLayout;
    ElementsPlace = new QWidget(this);
    // Derived dialogs add their element view through this layout.
    new QVBoxLayout(ElementsPlace);
    ElementsPlace->layout()->setContentsMargins(0, 0, 0, 0);
    body->addWidget(ElementsPlace, 1);

    auto* right = new QVBoxLayout;
    LblChoose = new QLabel("Choose subelement.", this);
    EdSample = new QLineEdit("This is a short sample text.", this);
    EdSample->setReadOnly(true);
    PnlColor = new QWidget(this);
    auto* grid = new QGridLayout(PnlColor);
    CBForeground = new TColorBox(PnlColor);
    CBBackground = new TColorBox(PnlColor);
    auto* lf = new QLabel("&Foreground:", PnlColor);
    lf->setBuddy(CBForeground);
    auto* lb = new QLabel("&Background:", PnlColor);
    lb->setBuddy(CBBackground);
    grid->addWidget(lf, 0, 0);
    grid->addWidget(CBForeground, 0, 1);
    grid->addWidget(lb, 1, 0);
    grid->addWidget(CBBackground, 1, 1);
    BtnDefault = new QPushButton("Default value for this element", this);
    BtnDefaultAll = new QPushButton("Default value for all elements", this);
    right->addWidget(LblChoose);
    right->addWidget(EdSample);
    right->addWidget(PnlColor);
    right->addWidget(BtnDefault);
    right->addWidget(BtnDefaultAll);
    right->addStretch();
    body->addLayout(right, 1);
    main->addLayout(body);

    QHBoxLayout* buttons = MakeButtonRow(this, "OK", BtnOK, BtnCancel);
    BtnApply = new QPushButton("&Apply", this);
    BtnApply->setEnabled(false);
    buttons->addWidget(BtnApply);
    main->addLayout(buttons);

    // Copies the changed box into the selected element. This changes only the working copy; Save
    // makes it permanent.
    auto boxChanged = [this](bool fore) {
        if (selected_ < 0) return;
        TColorClass& c = Colors[static_cast<std::size_t>(selected_)];
        (fore ? c.Fore : c.Back) = fore ? CBForeground->Color() : CBBackground->Color();
        BtnApply->setEnabled(true);
        UpdateSample();
    };
    // Connected after the boxes were filled, so filling them does not count as an edit.
    connect(CBForeground, &QComboBox::currentIndexChanged, this, [boxChanged] { boxChanged(true); });
    connect(CBBackground, &QComboBox::currentIndexChanged, this, [boxChanged] { boxChanged(false); });
    connect(BtnDefault, &QPushButton::clicked, this, [this] { SetDefault(selected_); });
    connect(BtnDefaultAll, &QPushButton::clicked, this, [this] { SetAllDefaults(); });
    connect(BtnApply, &QPushButton::clicked, this, [this] { Save(); });
    connect(BtnOK, &QPushButton::clicked, this, [this] {
        Save();
        accept();
    });
    // Cancel drops the working copy, but changes already stored with Apply remain.
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    MakeFixedDialog(this);
}

TDiCommonColors::~TDiCommonColors() = default;

void TDiCommonColors::Prepare() {
    for (int i = 0; i < kColorElementCount; ++i) {
        TColorPair p{ColorElements[static_cast<std::size_t>(i)].defaultFore,
                     ColorElements[static_cast<std::size_t>(i)].defaultBack};
        // The stored pair replaces the built-in defaults, which remain in use when there is no
        // AMRColors.
        if (AMRColors) p = AMRColors->GetColorPair(i);
        Colors[static_cast<std::size_t>(i)] = {p.fore, p.back};
    }
    SelectElement(0);
}

// Needs a valid selected_, since the index is not checked here.
void TDiCommonColors::ShowBoxes() {
    // Without the blockers, setting the boxes would run boxChanged and enable Apply although the
    // user changed nothing.
    const QSignalBlocker bf(CBForeground);
    const QSignalBlocker bb(CBBackground);
    const TColorClass& c = Colors[static_cast<std::size_t>(selected_)];
    CBForeground->SetColor(c.Fore);
    CBBackground->SetColor(c.Back);
}

void TDiCommonColors::SelectElement(int index) {
    // An index out of range leaves the previous selection in place.
    if (index < 0 || index >= kColorElementCount) return;
    selected_ = index;
    // Elements that are not editable hide both color boxes but still show their sample.
    PnlColor->setVisible(ColorElements[static_cast<std::size_t>(index)].editable);
    ShowBoxes();
    UpdateSample();
}

void TDiCommonColors::UpdateSample() {
    if (selected_ < 0) return;
    const TColorClass& c = Colors[static_cast<std::size_t>(selected_)];
    QPalette pal = EdSample->palette();
    // Base and Text are the palette roles a line edit uses for its background and its characters.
    pal.setColor(QPalette::Base, ColorToQColor(c.Back));
    pal.setColor(QPalette::Text, ColorToQColor(c.Fore));
    EdSample->setPalette(pal);
}

// Resets one element in the working copy. Apply is enabled only on a real difference and is never
// disabled here, because earlier edits may still be unsaved.
void TDiCommonColors::SetDefault(int index) {
    if (index < 0 || index >= kColorElementCount) return;
    const TColorElement& e = ColorElements[static_cast<std::size_t>(index)];
    TColorClass& c = Colors[static_cast<std::size_t>(index)];
    bool changed = false;
    if (c.Fore != e.defaultFore) {
        c.Fore = e.defaultFore;
        changed = true;
    }
    if (c.Back != e.defaultBack) {
        c.Back = e.defaultBack;
        changed = true;
    }
    if (changed) BtnApply->setEnabled(true);
    // The boxes show the selected element only, so resetting another one must not touch them.
    if (index == selected_) ShowBoxes();
    UpdateSample();
}

void TDiCommonColors::SetAllDefaults() {
    for (int i = 0; i < kColorElementCount; ++i) SetDefault(i);
    SelectElement(selected_);
}

void TDiCommonColors::Save() {
    // The position in the array is the element index, as in Colors.
    std::array<TColorPair, kColorElementCount> pairs{};
    for (int i = 0; i < kColorElementCount; ++i)
        pairs[static_cast<std::size_t>(i)] = {Colors[static_cast<std::size_t>(i)].Fore,
                                              Colors[static_cast<std::size_t>(i)].Back};
    // Without AMRColors nothing is stored and the values live only in this dialog.
    if (AMRColors) {
        AMRColors->Save(pairs);
        AMRColors->Load();
    }
    BtnApply->setEnabled(false);
}

TDiColors::TDiColors(QWidget* parent) : TDiCommonColors(parent) {
    TVElements = new QTreeWidget(ElementsPlace);
    TVElements->setHeaderHidden(true);
    ElementsPlace->layout()->addWidget(TVElements);
    // Holds the item of each element under its element index. A parent must therefore come before
    // its children in ColorElements, or items[e.parent] would not exist yet.
    std::vector<QTreeWidgetItem*> items;
    for (int i = 0; i < kColorElementCount; ++i) {
        const TColorElement& e = ColorElements[static_cast<std::size_t>(i)];
        auto* item = new QTreeWidgetItem(QStringList{QString::fromUtf8(e.caption)});
        // The element index travels with the item, because its place in the tree says nothing
        // about its place in ColorElements.
        item->setData(0, Qt::UserRole, i);
        if (DmStyles && ElementImage(i) >= 0) item->setIcon(0, DmStyles->IL(ElementImage(i)));
        if (e.parent < 0)
            TVElements->addTopLevelItem(item);
        else
            items[static_cast<std::size_t>(e.parent)]->addChild(item);
        items.push_back(item);
    }
    TVElements->expandAll();
    connect(TVElements, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* cur) {
        // The current item can be null, for example when the tree is cleared.
        if (cur) SelectElement(cur->data(0, Qt::UserRole).toInt());
    });
}

void TDiColors::Prepare() {
    TDiCommonColors::Prepare();
    // Colors must be loaded by the base call first, because changing the current item runs
    // SelectElement, which reads them. If the first item is already current no signal comes, but
    // the base call has selected element 0 anyway.
    if (QTreeWidgetItem* first = TVElements->topLevelItem(0)) TVElements->setCurrentItem(first);
}

// The caller's factory decides which dialog is built. The dialog is destroyed on return, after the
// modal exec has ended.
void ShowColorsDialog(const std::function<std::unique_ptr<TDiCommonColors>()>& makeDialog) {
    std::unique_ptr<TDiCommonColors> dlg = makeDialog();
    dlg->Prepare();
    dlg->exec();
}

void ShowColorsDialog() {
    ShowColorsDialog([] { return std::make_unique<TDiColors>(); });
}

}  // namespace ui
