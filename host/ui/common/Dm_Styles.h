// The shared styles and images of every grid, menu, tree and toolbar.
//
// One instance, DmStyles, lives from before the main form until the end of
// the application. A style is a background colour, a text colour and a
// weight; the user's colour pairs (TAMRColors) are applied to the styles
// whenever they are loaded. Main thread only.
#pragma once

#include "host/ui/common/Un_AMRColors.h"

#include <QColor>
#include <QIcon>
#include <QObject>
#include <QString>

#include <map>
#include <string>

class QAbstractItemModel;
class QDialog;
class QHBoxLayout;
class QPushButton;

namespace ui {

// A colour value of the settings as the widgets paint it (system colours
// from the application palette).
QColor ColorToQColor(TColor color);

struct TcxStyle {
    QColor color;      // background
    QColor textColor;  // text
    bool bold = false;
};

#define VTR_STYLE_NAMES(X)                                                                               \
    X(cxStyleReaded) X(cxStyleNonReaded)                                                                 \
    X(cxStyleChannelError) X(cxStyleChannelErrorNonReaded) X(cxStyleChannelInfo)                        \
    X(cxStyleChannelInfoNonReaded) X(cxStyleChannelWarning) X(cxStyleChannelWarningNonReaded)            \
    X(cxStyleMeterError) X(cxStyleMeterErrorNonReaded) X(cxStyleMeterInfo) X(cxStyleMeterInfoNonReaded)  \
    X(cxStyleMeterWarning) X(cxStyleMeterWarningNonReaded) X(cxStyleSystemError)                         \
    X(cxStyleSystemErrorNonReaded) X(cxStyleSystemInfo) X(cxStyleSystemInfoNonReaded)                    \
    X(cxStyleSystemWarning) X(cxStyleSystemWarningNonReaded) X(cxStyleTaskError)                         \
    X(cxStyleTaskErrorNonReaded) X(cxStyleTaskInfo) X(cxStyleTaskInfoNonReaded) X(cxStyleTaskWarning)    \
    X(cxStyleTaskWarningNonReaded) X(cxStyleReceiverInfo) X(cxStyleReceiverInfoNonReaded)                \
    X(cxStyleReadouts) X(cxStyleReadoutsNonReaded) X(cxStyleCharts) X(cxStyleExports)                    \
    X(cxStyleChannelsActive) X(cxStyleChannelsInactive) X(cxStyleChannelsError) X(cxStyleMetersActive)   \
    X(cxStyleMetersInactive) X(cxStyleMetersMtrError) X(cxStyleMetersChnError) X(cxStyleGroups)          \
    X(cxStyleTasksDisabled) X(cxStyleTasksIdle) X(cxStyleTasksWantRun) X(cxStyleTasksRunning)            \
    X(cxStyleTasksSuspended) X(cxStyleTasksSuspending) X(cxStyleReceivers) X(cxStyleReceiversRunning)    \
    X(cxStyleReceiversSuspended) X(cxStyleMetersNotRead) X(cxStyleMetersReadButNoValue)                  \
    X(cxStyleMetersReadWithValueAndComment) X(cxStyleMetersReadWithValueAndWithoutComment)               \
    X(cxStyleMetersMeterIDIsDifferent) X(cxStyleMetersCustomerIDIsDifferent)                             \
    X(cxStyleMetersReadAndCheckFail) X(cxStyleToursNotRead) X(cxStyleToursRunning) X(cxStyleToursRead)   \
    X(cxStyleFreeReadouts) X(cxStyleNotNullField)

class TDmStyles : public QObject {
    Q_OBJECT
public:
    explicit TDmStyles(QObject* parent = nullptr);
    ~TDmStyles() override;

#define VTR_DECLARE_STYLE(name) TcxStyle name;
    VTR_STYLE_NAMES(VTR_DECLARE_STYLE)
#undef VTR_DECLARE_STYLE

    // The style of that name; nullptr for an unknown name.
    TcxStyle* StyleByName(const std::string& name);

    // The picture of image index i of the shared image list (an empty icon
    // for an index without picture).
    QIcon IL(int index) const;

    // Sets background := Back and text := Fore of every style that takes a
    // pair; the weights stay.
    void ApplyColors(const std::array<TColorPair, kColorElementCount>& pairs);

    // The row style of a metering point.
    TcxStyle* GetMeterRowStyle(bool active, bool chnError, bool stError, bool rmtVisible);
    // The same for row Row of a model whose header names the columns ACTIVE,
    // CHN_ERROR, ST_ERROR and RMTVISIBLE (a missing column counts as its
    // neutral value).
    TcxStyle* GetMeterRowStyle(const QAbstractItemModel& view, int row);

private:
    std::map<std::string, TcxStyle*> byName_;
};

// Origin 0 system, 1 meter, 2 channel, 3 task, 4 receiver (low 7 bits);
// type 0 error, 1 warning, 2 info. nullptr: the grid's default.
TcxStyle* GetOccurrenceStyle(int origin, int type, bool read);

extern TDmStyles* DmStyles;

// The program's dialogs: a title and a close button, no minimise or
// maximise button, and a size that the user cannot change (the layout's
// size, unless the dialog fixed its own).
void MakeFixedDialog(QDialog* dialog);

// A dialog's row of buttons, right-aligned: the default button with its text,
// then Cancel; further buttons go at the row's end.
QHBoxLayout* MakeButtonRow(QWidget* parent, const QString& defaultText, QPushButton*& defaultButton,
                           QPushButton*& cancel);

}  // namespace ui
