// The colour settings dialog ("Colors"): the edited copy of the 38 colour
// pairs, the foreground and background boxes, the sample text and the
// buttons that save or reset colours. TDiColors adds the tree of elements.
// Saving writes every pair and reloads the colours, which re-applies the
// styles and notifies every window. Main thread only.
#pragma once

#include "host/ui/common/Un_AMRColors.h"

#include <QComboBox>
#include <QDialog>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QWidget;

namespace ui {

struct TColorClass {
    TColor Fore = clWindowText;
    TColor Back = clWindow;
};

// A box of standard, extended and system colours with their names; a
// colour that has no name shows as its hexadecimal value.
class TColorBox : public QComboBox {
    Q_OBJECT
public:
    explicit TColorBox(QWidget* parent);
    TColor Color() const;
    void SetColor(TColor color);
};

class TDiCommonColors : public QDialog {
    Q_OBJECT
public:
    explicit TDiCommonColors(QWidget* parent = nullptr);
    ~TDiCommonColors() override;

    // Copies every pair from AMRColors and selects the first element.
    virtual void Prepare();
    // Shows element Index in the boxes and the sample.
    virtual void SelectElement(int index);
    int SelectedElement() const { return selected_; }

    void SetDefault(int index);
    void SetAllDefaults();
    // Writes every pair to "Colors" and reloads AMRColors.
    void Save();

    std::vector<TColorClass> Colors;  // 38 edited pairs

    QLabel* LblChoose;
    QLineEdit* EdSample;
    QWidget* PnlColor;
    TColorBox* CBForeground;
    TColorBox* CBBackground;
    QPushButton* BtnOK;
    QPushButton* BtnCancel;
    QPushButton* BtnApply;
    QPushButton* BtnDefault;
    QPushButton* BtnDefaultAll;

protected:
    // Where a descendant puts its element list.
    QWidget* ElementsPlace;

private:
    void ShowBoxes();
    void UpdateSample();
    int selected_ = -1;
};

class TDiColors : public TDiCommonColors {
    Q_OBJECT
public:
    explicit TDiColors(QWidget* parent = nullptr);
    void Prepare() override;
    QTreeWidget* TVElements;  // node index = element index
};

// Creates the dialog, prepares it, shows it modally and releases it.
void ShowColorsDialog(const std::function<std::unique_ptr<TDiCommonColors>()>& makeDialog);
void ShowColorsDialog();

}  // namespace ui
