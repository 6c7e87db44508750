// "Additional customization": the check list of the driver setup parameter
// names a list can show as additional columns. Apply hands the checked
// names, in list order, to the list frame's apply operation; closing the
// window otherwise changes nothing. Main thread only.
#pragma once

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QListWidget;
class QPushButton;

namespace ui {

class TDbGridView;

class TDiAddColSel : public QDialog {
    Q_OBJECT
public:
    using TApply = std::function<void(QWidget* frame, const std::vector<std::string>& names)>;

    // Shows the window beside the frame's bottom right corner, modal.
    static void Execute(QWidget* frame, const TDbGridView& view, const TApply& apply, const std::string& commaText);

    TDiAddColSel(QWidget* frame, const TDbGridView& view, const std::string& commaText);
    // The checked names in list order.
    std::vector<std::string> CheckedNames() const;

    QListWidget* LBColumns;
    QPushButton* BtnApply;
};

}  // namespace ui
