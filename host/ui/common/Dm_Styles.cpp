/*
 * Keeps the named cell styles, fills them from colour pairs and picks the style for a grid row.
 * The TDmStyles constructor registers its style members by name, gives them the window colours,
 * lays the default pairs over the mapped ones, and then publishes itself through DmStyles and the
 * ApplyColorsToStyles hook. Later calls of the hook rewrite the same TcxStyle objects in place, so
 * pointers handed out by the lookups stay valid as long as the instance lives. Free functions
 * beside it convert colour values and give dialogs a common frame and button row.
 */
#include "host/ui/common/Dm_Styles.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QBoxLayout>
#include <QDialog>
#include <QLayout>
#include <QPalette>
#include <QPushButton>
#include <QStyle>

namespace ui {

TDmStyles* DmStyles = nullptr;

QColor ColorToQColor(TColor color) {
    if ((color & 0xFF000000u) == kSystemColorFlag) {
        // The palette is read at the time of the call and the result is a plain colour, so a style
        // follows a later palette change only when its colours are applied again.
        const QPalette pal = QGuiApplication::palette();
        switch (color & 0xFFu) {
            case 5: return pal.color(QPalette::Base);
            case 8: return pal.color(QPalette::Text);
            case 24: return pal.color(QPalette::ToolTipBase);
            case 23: return pal.color(QPalette::ToolTipText);
            case 13: return pal.color(QPalette::Highlight);
            case 14: return pal.color(QPalette::HighlightedText);
            case 15: return pal.color(QPalette::Button);
            case 18: return pal.color(QPalette::ButtonText);
            case 16: return pal.color(QPalette::Mid);
            case 17: return pal.color(QPalette::Disabled, QPalette::Text);
            // A system colour number without a case of its own takes the window background.
            default: return pal.color(QPalette::Window);
        }
    }
    // Red sits in the lowest byte, then green, then blue: 0x00FF8000 gives red 0, green 128, blue
    // 255.
    return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                  static_cast<int>((color >> 16) & 0xFF));
}

namespace {

// Which styles take the pair of each colour element.
const std::multimap<int, const char*>& ElementStyles() {
    // A multimap, because one element can colour two styles, as 5 does for read and unread
    // readouts. Elements without an entry, such as 0, 6 or 13, colour no style. ApplyColors checks
    // neither side, so each key must be below kColorElementCount and each name must occur in
    // VTR_STYLE_NAMES.
    static const std::multimap<int, const char*> map = {
        {1, "cxStyleMetersActive"},
        {2, "cxStyleMetersInactive"},
        {3, "cxStyleMetersMtrError"},
        {4, "cxStyleMetersChnError"},
        {5, "cxStyleReadouts"},
        {5, "cxStyleReadoutsNonReaded"},
        {7, "cxStyleChannelError"},
        {7, "cxStyleChannelErrorNonReaded"},
        {8, "cxStyleChannelInfo"},
        {8, "cxStyleChannelInfoNonReaded"},
        {9, "cxStyleChannelWarning"},
        {9, "cxStyleChannelWarningNonReaded"},
        {10, "cxStyleMeterError"},
        {10, "cxStyleMeterErrorNonReaded"},
        {11, "cxStyleMeterInfo"},
        {11, "cxStyleMeterInfoNonReaded"},
        {12, "cxStyleMeterWarning"},
        {12, "cxStyleMeterWarningNonReaded"},
        {14, "cxStyleSystemError"},
        {14, "cxStyleSystemErrorNonReaded"},
        {15, "cxStyleSystemInfo"},
        {15, "cxStyleSystemInfoNonReaded"},
        {16, "cxStyleSystemWarning"},
        {16, "cxStyleSystemWarningNonReaded"},
        {17, "cxStyleTaskError"},
        {17, "cxStyleTaskErrorNonReaded"},
        {18, "cxStyleTaskInfo"},
        {18, "cxStyleTaskInfoNonReaded"},
        {19, "cxStyleTaskWarning"},
        {19, "cxStyleTaskWarningNonReaded"},
        {20, "cxStyleReceiverInfo"},
        {20, "cxStyleReceiverInfoNonReaded"},
        {22, "cxStyleChannelsActive"},
        {23, "cxStyleChannelsInactive"},
        {24, "cxStyleChannelsError"},
        {25, "cxStyleGroups"},
        {27, "cxStyleTasksDisabled"},
        {28, "cxStyleTasksIdle"},
        {29, "cxStyleTasksWantRun"},
        {30, "cxStyleTasksRunning"},
        {31, "cxStyleTasksSuspended"},
        {32, "cxStyleTasksSuspending"},
        {34, "cxStyleReceiversRunning"},
        {35, "cxStyleReceiversSuspended"},
        {36, "cxStyleCharts"},
        {37, "cxStyleExports"},
    };
    return map;
}

bool EndsWith(const std::string& s, const std::string& tail) {
    // The length is compared first; for a shorter string the unsigned subtraction would wrap
    // round.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Finds the column by its header text, ignoring case, and the first match wins. A null cell gives
// def, just as a missing column does.
bool CellBool(const QAbstractItemModel& m, int row, const char* column, bool def) {
    for (int c = 0; c < m.columnCount(); ++c)
        if (m.headerData(c, Qt::Horizontal).toString().compare(QLatin1String(column), Qt::CaseInsensitive) == 0) {
            const QVariant v = m.data(m.index(row, c));
            return v.isNull() ? def : v.toBool();
        }
    return def;
}

}  // namespace

TDmStyles::TDmStyles(QObject* parent) : QObject(parent) {
// The macro turns each listed name into a key and the address of the member of that name, so a
// style added to VTR_STYLE_NAMES is declared and registered together.
#define VTR_REGISTER_STYLE(name) byName_[#name] = &name;
    VTR_STYLE_NAMES(VTR_REGISTER_STYLE)
#undef VTR_REGISTER_STYLE
    const QColor window = ColorToQColor(clWindow);
    const QColor text = ColorToQColor(clWindowText);
    for (auto& [name, style] : byName_) {
        style->color = window;
        style->textColor = text;
        // The weight comes from the name alone: cxStyleNonReaded is bold, cxStyleReaded is not.
        style->bold = EndsWith(name, "NonReaded");
    }
    // Has to follow the loop, which would overwrite it. No colour element maps to this style, so
    // ApplyColors leaves the colour in place.
    cxStyleNotNullField.color = ColorToQColor(clInfoBk);
    std::array<TColorPair, kColorElementCount> defaults{};
    for (int i = 0; i < kColorElementCount; ++i)
        defaults[static_cast<std::size_t>(i)] = {ColorElements[static_cast<std::size_t>(i)].defaultFore,
                                                 ColorElements[static_cast<std::size_t>(i)].defaultBack};
    // Gives the mapped styles their default pairs, so they are usable before any settings are
    // loaded.
    ApplyColors(defaults);
    DmStyles = this;
    // The hook captures this, which is why the destructor has to clear it.
    ApplyColorsToStyles = [this](const std::array<TColorPair, kColorElementCount>& pairs) { ApplyColors(pairs); };
}

TDmStyles::~TDmStyles() {
    // When a newer instance has taken over, its pointer and hook must survive the end of this one.
    if (DmStyles == this) {
        DmStyles = nullptr;
        ApplyColorsToStyles = nullptr;
    }
}

TcxStyle* TDmStyles::StyleByName(const std::string& name) {
    const auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : it->second;
}

QIcon TDmStyles::IL(int index) const {
    QStyle* style = QApplication::style();
    // A negative index means no picture; any other index without a case below gets the plain file
    // icon.
    if (!style || index < 0) return {};
    // Folder pictures of the navigation tree and the colour dialog; the
    // platform's standard icons stand in for the program's own pictures.
    switch (index) {
        case 16: return style->standardIcon(QStyle::SP_DriveHDIcon);
        case 75:
        case 76: return style->standardIcon(QStyle::SP_DirClosedIcon);
        case 14:
        case 10:
        case 35:
        case 15:
        case 23:
        case 36:
        case 47:
        case 38: return style->standardIcon(QStyle::SP_DirIcon);
        case 12: return style->standardIcon(QStyle::SP_MessageBoxWarning);
        case 71:
        case 106: return style->standardIcon(QStyle::SP_MessageBoxCritical);
        case 22: return style->standardIcon(QStyle::SP_ComputerIcon);
        case 88: return style->standardIcon(QStyle::SP_DialogApplyButton);   // provided
        case 89: return style->standardIcon(QStyle::SP_DialogCancelButton);  // not provided
        default: return style->standardIcon(QStyle::SP_FileIcon);
    }
}

void TDmStyles::ApplyColors(const std::array<TColorPair, kColorElementCount>& pairs) {
    // Styles outside the map keep their colours from the constructor.
    for (const auto& [element, name] : ElementStyles()) {
        TcxStyle* s = StyleByName(name);
        s->color = ColorToQColor(pairs[static_cast<std::size_t>(element)].back);
        s->textColor = ColorToQColor(pairs[static_cast<std::size_t>(element)].fore);
    }
}

// The first matching state wins: inactive, then channel error, then meter error. An active row
// with both errors gets cxStyleMetersChnError.
TcxStyle* TDmStyles::GetMeterRowStyle(bool active, bool chnError, bool stError, bool rmtVisible) {
    TcxStyle* style = &cxStyleMetersActive;
    if (!active)
        style = &cxStyleMetersInactive;
    else if (chnError)
        style = &cxStyleMetersChnError;
    else if (stError)
        style = &cxStyleMetersMtrError;
    // Comes last so that it overrides even an error style.
    if (!rmtVisible) style = &cxStyleMetersInactive;
    return style;
}

TcxStyle* TDmStyles::GetMeterRowStyle(const QAbstractItemModel& view, int row) {
    // The defaults describe an active, visible row without errors, so a model with none of these
    // columns yields cxStyleMetersActive.
    return GetMeterRowStyle(CellBool(view, row, "ACTIVE", true), CellBool(view, row, "CHN_ERROR", false),
                            CellBool(view, row, "ST_ERROR", false), CellBool(view, row, "RMTVISIBLE", true));
}

// Builds the style's name from its parts and looks it up. Origin 0x82, type 1, unread: 0x82 & 0x7F
// = 2, which gives cxStyleChannelWarningNonReaded. The names in both tables must therefore match
// the spelling in VTR_STYLE_NAMES.
TcxStyle* GetOccurrenceStyle(int origin, int type, bool read) {
    if (!DmStyles) return nullptr;
    static const char* const kOrigins[] = {"System", "Meter", "Channel", "Task"};
    static const char* const kTypes[] = {"Error", "Warning", "Info"};
    // The mask also keeps the index from being negative.
    const int o = origin & 0x7F;
    if (type < 0 || type > 2) return nullptr;
    std::string name;
    if (o <= 3)
        name = std::string("cxStyle") + kOrigins[o] + kTypes[type];
    else if (o == 4 && type == 2)
        name = "cxStyleReceiverInfo";
    else
        return nullptr;
    if (!read) name += "NonReaded";
    return DmStyles->StyleByName(name);
}

// The buttons belong to parent, while the returned layout has no owner until the caller adds it to
// another layout. No signal is connected here, so the caller has to wire both buttons.
QHBoxLayout* MakeButtonRow(QWidget* parent, const QString& defaultText, QPushButton*& defaultButton,
                           QPushButton*& cancel) {
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    defaultButton = new QPushButton(defaultText, parent);
    defaultButton->setDefault(true);
    cancel = new QPushButton("Cancel", parent);
    buttons->addWidget(defaultButton);
    buttons->addWidget(cancel);
    return buttons;
}

// Call it before the dialog is shown, since setWindowFlags hides a visible widget, and after its
// layout is set, since the size is fixed through that layout.
void MakeFixedDialog(QDialog* dialog) {
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint);
    // Equal minimum and maximum sizes mean the dialog has already fixed its own size, which the
    // layout must not replace. Otherwise the dialog is held at the layout's size hint and follows
    // it when the contents change.
    if (dialog->minimumSize() != dialog->maximumSize() && dialog->layout())
        dialog->layout()->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace ui
