// The export dialog of a grid ("WYSIWYG Export"): which rows, whether the
// members of collapsed groups go too, the file type and the text delimiter,
// then the file, written by the grid export writers from the grid's rows.
// With a settings store its six settings live under the caller's key; the
// settings-only form (EditExportFormat) edits a type and a delimiter for a
// caller and touches no settings. Main thread only.
#pragma once

#include <QDialog>
#include <QGroupBox>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "host/engine/gridexport/Un_GridExportSource.h"

class QButtonGroup;
class QCheckBox;
class QPushButton;
class QUrl;

namespace engine {
class TRovRegIniFile;
}

namespace ui {

// A titled group of radio buttons with an item index.
class TExportRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    TExportRadioGroup(const QString& title, const std::vector<QString>& items, QWidget* parent);
    int ItemIndex() const;
    void SetItemIndex(int index);  // out of range: none checked
    int Count() const;
signals:
    void Changed(int index);

private:
    QButtonGroup* buttons_;
};

class TDialogcxGridWysiwygExport : public QDialog {
    Q_OBJECT
public:
    explicit TDialogcxGridWysiwygExport(QWidget* parent = nullptr);

    TExportRadioGroup* WysiwygGroupSaveAll;  // 0 "Only selected rows", 1 "All rows"
    QCheckBox* WysiwygExpand;
    QCheckBox* WysiwygOpen;
    TExportRadioGroup* WysiwygGroupType;  // 0 HTML, 1 XML, 2 Excel, 3 Text
    TExportRadioGroup* xRadioGroupDelimiter;
    QPushButton* BtnExport;
    QPushButton* BtnCancel;

    // Settings-only mode: rows and expansion fixed, no opening, "OK".
    void SetSettingsOnly();
    void LoadSettings(const engine::TRovRegIniFile& store, const std::string& key);
    void SaveSettings(engine::TRovRegIniFile& store, const std::string& key, const QString& lastDir) const;
    QString LastDir() const { return lastDir_; }

private:
    void UpdateDelimiterEnabled();
    QString lastDir_;
};

// The delimiter text of a delimiter index (0 none, 1 ",", 2 ";", 3 tab) and back.
std::string ExportDelimiterText(int index);
int ExportDelimiterIndex(const std::string& delimiter);

// The folder of the last grid export saved under key.
std::string GridExportLastFolder(const engine::TRovRegIniFile& store, const std::string& key);

// Modal export of a grid. store may be null (no settings read or written).
// True when a file was written.
bool ShowGridExportDialog(const engine::IGridExportSource& grid, engine::TRovRegIniFile* store,
                          const std::string& key, QWidget* parent = nullptr);

// The same dialog in settings-only mode; after OK type and delimiter hold
// the choice and the result is true, otherwise nothing changes.
bool EditExportFormat(QWidget* owner, int& exportType, std::string& delimiter);

// Registers ShowGridExportDialog as the grids' export entry point, with the
// user's settings store; the lists' "Export..." commands go live with it.
void RegisterGridExportDialog();

// The file choice: title, initial path (folder and proposed name), filter
// and default extension; an
// empty answer cancels. Tests replace it.
extern std::function<QString(QWidget* parent, const QString& title, const QString& folder,
                             const QString& filter, const QString& defaultSuffix)>
    ChooseExportFile;
// Shows a failed export's message. Tests replace it.
extern std::function<void(QWidget* parent, const QString& text)> ShowExportError;

}  // namespace ui
