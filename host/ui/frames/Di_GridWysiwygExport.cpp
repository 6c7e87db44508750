/*
 * Asks how a grid should be exported, lets the user pick a file and runs the export.
 * ShowGridExportDialog takes the path from stored settings through the dialog and the file choice
 * to the writer, saving the settings once a file is chosen. EditExportFormat uses the same dialog
 * for only the type and delimiter. Radio button positions serve as stored values and as indexes
 * into the export type tables, so the order of the items must stay as it is.
 */
#include "host/ui/frames/Di_GridWysiwygExport.h"

#include "host/ui/common/Un_EntryPoints.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>
#include <QVBoxLayout>

#include "host/engine/gridexport/Un_GridExport.h"
#include "host/engine/settings/Un_Registry.h"
#include "host/ui/frames/Un_GridUtils.h"
#include "host/ui/common/Un_SaveStart.h"
#include "host/ui/common/Un_ShellExecute.h"

namespace ui {

namespace {

// Value names under the caller's section. Renaming one makes the settings already stored under the
// old name fall back to the defaults.
constexpr const char* kSaveAll = "WysiwygGroupSaveAll";
constexpr const char* kExpand = "WysiwygExpand";
constexpr const char* kOpen = "WysiwygOpen";
constexpr const char* kType = "WysiwygGroupType";
constexpr const char* kDelimiter = "xRadioGroupDelimiter";
constexpr const char* kLastDir = "WYSIWYG_LastDir";

QString DefaultChooseFile(QWidget* parent, const QString& title, const QString& folder, const QString& filter,
                          const QString& defaultSuffix) {
    QFileDialog dialog(parent, title, folder, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(defaultSuffix);
    dialog.setSizeGripEnabled(true);
    // An empty string means cancelled, which is how ShowGridExportDialog reads the result.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

// "%s files (*.%s)|*.%s|All Files (*.*)|*.*" in the file dialog's form.
QString ExportFilter(int type) {
    // type indexes both tables directly, so it must be in range; ShowGridExportDialog clamps it
    // first.
    const QString name = engine::ExportTypeNames[type];
    const QString ext = engine::ExportFileExtensions[type];
    return QString("%1 files (*.%2);;All Files (*.*)").arg(name, ext);
}

}  // namespace

std::function<QString(QWidget*, const QString&, const QString&, const QString&, const QString&)>
    ChooseExportFile = DefaultChooseFile;
std::function<void(QWidget*, const QString&)> ShowExportError = [](QWidget* parent, const QString& text) {
    QMessageBox::critical(parent, QApplication::applicationDisplayName(), text);
};

TExportRadioGroup::TExportRadioGroup(const QString& title, const std::vector<QString>& items, QWidget* parent)
    : QGroupBox(title, parent), buttons_(new QButtonGroup(this)) {
    auto* layout = new QVBoxLayout(this);
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto* button = new QRadioButton(items[i], this);
        // The button id is the item's position, so ItemIndex and SetItemIndex work without a
        // lookup table.
        buttons_->addButton(button, static_cast<int>(i));
        layout->addWidget(button);
    }
    // Moving the choice toggles two buttons, the old one off and the new one on. Passing on only
    // the second gives one Changed per move.
    connect(buttons_, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (on) emit Changed(id);
    });
}

// Gives -1 when no button is checked.
int TExportRadioGroup::ItemIndex() const { return buttons_->checkedId(); }

int TExportRadioGroup::Count() const { return static_cast<int>(buttons_->buttons().size()); }

// Choosing the item that is already checked emits nothing, and neither does clearing the group,
// since Changed follows only a button being switched on. Callers that depend on the index have to
// refresh themselves.
void TExportRadioGroup::SetItemIndex(int index) {
    if (QAbstractButton* b = buttons_->button(index)) {
        b->setChecked(true);
        return;
    }
    // An exclusive group keeps one button checked; lift that for "none".
    buttons_->setExclusive(false);
    // Exclusivity has to be off for the whole loop, and back on afterwards so that the next click
    // again leaves a single button checked.
    for (QAbstractButton* b : buttons_->buttons()) b->setChecked(false);
    buttons_->setExclusive(true);
}

TDialogcxGridWysiwygExport::TDialogcxGridWysiwygExport(QWidget* parent) : QDialog(parent) {
    setObjectName("TDialogcxGridWysiwygExport");
    setWindowTitle("WYSIWYG Export");
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    WysiwygGroupSaveAll = new TExportRadioGroup("Rows", {"Only selected rows", "All rows"}, this);
    WysiwygExpand = new QCheckBox(
        "Include hidden rows within collapsed groups. Requires group and master records to be expanded prior "
        "to "
        "exporting data.",
        this);
    WysiwygOpen = new QCheckBox("Open the file after export", this);
    WysiwygGroupType = new TExportRadioGroup("Export Type", {"HTML", "XML", "Excel", "Text"}, this);
    xRadioGroupDelimiter = new TExportRadioGroup(
        "Column delimiter", {"None (fixed width text file)", "Comma [,]", "Semicolon [;]", "Tab"}, this);
    BtnExport = new QPushButton("Export", this);
    BtnExport->setDefault(true);
    BtnCancel = new QPushButton("Cancel", this);

    auto* types = new QHBoxLayout;
    types->addWidget(WysiwygGroupType);
    types->addWidget(xRadioGroupDelimiter);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BtnExport);
    buttons->addWidget(BtnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(WysiwygGroupSaveAll);
    layout->addWidget(WysiwygExpand);
    layout->addWidget(WysiwygOpen);
    layout->addLayout(types);
    layout->addLayout(buttons);
    // Ties the window to the size its contents need, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // These defaults match the fallbacks in LoadSettings, so the dialog starts the same with no
    // store as with an empty one. Change both together.
    WysiwygGroupSaveAll->SetItemIndex(1);
    WysiwygExpand->setChecked(true);
    WysiwygOpen->setChecked(true);
    WysiwygGroupType->SetItemIndex(0);
    xRadioGroupDelimiter->SetItemIndex(1);
    UpdateDelimiterEnabled();

    connect(WysiwygGroupType, &TExportRadioGroup::Changed, this, [this] { UpdateDelimiterEnabled(); });
    connect(BtnExport, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TDialogcxGridWysiwygExport::UpdateDelimiterEnabled() {
    // Index 3 is Text, the only type for which a column delimiter can be chosen.
    xRadioGroupDelimiter->setEnabled(WysiwygGroupType->ItemIndex() == 3);
}

void TDialogcxGridWysiwygExport::SetSettingsOnly() {
    WysiwygGroupSaveAll->setEnabled(false);
    WysiwygExpand->setEnabled(false);
    // Unchecked as well as disabled, because a disabled box would still show its tick.
    WysiwygOpen->setChecked(false);
    WysiwygOpen->setEnabled(false);
    BtnExport->setText("OK");
}

// Missing values take the defaults given here. A stored index outside a group leaves that group
// with nothing checked.
void TDialogcxGridWysiwygExport::LoadSettings(const engine::TRovRegIniFile& store, const std::string& key) {
    WysiwygGroupSaveAll->SetItemIndex(store.ReadInteger(key, kSaveAll, 1));
    WysiwygExpand->setChecked(store.ReadBool(key, kExpand, true));
    WysiwygOpen->setChecked(store.ReadBool(key, kOpen, true));
    WysiwygGroupType->SetItemIndex(store.ReadInteger(key, kType, 0));
    xRadioGroupDelimiter->SetItemIndex(store.ReadInteger(key, kDelimiter, 1));
    lastDir_ = QString::fromStdString(store.ReadString(key, kLastDir, ""));
    // The type may have been set without a Changed signal, for instance when the stored type
    // equals the current one, so the delimiter group is refreshed explicitly.
    UpdateDelimiterEnabled();
}

// The folder comes in as a parameter because it is known only after the file choice; lastDir_
// keeps the value that was loaded.
void TDialogcxGridWysiwygExport::SaveSettings(engine::TRovRegIniFile& store, const std::string& key,
                                              const QString& lastDir) const {
    store.WriteInteger(key, kSaveAll, WysiwygGroupSaveAll->ItemIndex());
    store.WriteBool(key, kExpand, WysiwygExpand->isChecked());
    store.WriteBool(key, kOpen, WysiwygOpen->isChecked());
    store.WriteInteger(key, kType, WysiwygGroupType->ItemIndex());
    store.WriteInteger(key, kDelimiter, xRadioGroupDelimiter->ItemIndex());
    store.WriteString(key, kLastDir, lastDir.toStdString());
}

std::string ExportDelimiterText(int index) {
    switch (index) {
        case 1:
            return ",";
        case 2:
            return ";";
        case 3:
            return "\t";
        // Covers index 0, fixed width, and also -1 from a group with nothing checked.
        default:
            return "";
    }
}

int ExportDelimiterIndex(const std::string& delimiter) {
    if (delimiter == ",") return 1;
    if (delimiter == ";") return 2;
    if (delimiter == "\t") return 3;
    // An unknown delimiter maps to 0, so it comes back from ExportDelimiterText as an empty text.
    return 0;
}

std::string GridExportLastFolder(const engine::TRovRegIniFile& store, const std::string& key) {
    // The key is used as given, whereas ShowGridExportDialog first passes its own through
    // RegistrySection, so it has to name that same section.
    return store.ReadString(key, kLastDir, "");
}

bool ShowGridExportDialog(const engine::IGridExportSource& grid, engine::TRovRegIniFile* store,
                          const std::string& key, QWidget* parent) {
    TDialogcxGridWysiwygExport dialog(parent);
    const std::string section = RegistrySection(key);  // the callers name the key from the root
    if (store != nullptr) dialog.LoadSettings(*store, section);
    // Cancelling here or in the file choice returns before SaveSettings, so the stored settings
    // stay untouched.
    if (dialog.exec() != QDialog::Accepted) return false;

    // With no type checked ItemIndex is -1, which the clamp turns into 0, HTML, before it indexes
    // the tables.
    const int type = std::clamp(dialog.WysiwygGroupType->ItemIndex(), 0, engine::kGridExportTypeCount - 1);
    const QString ext = engine::ExportFileExtensions[type];
    const QString proposed =
        FileNameFromCaption(parent ? parent->window()->windowTitle() : QString(), QStringLiteral("Export"));
    QString file = ChooseExportFile(parent, "Select file to export",
                                    SaveStartPath(dialog.LastDir(), proposed + "." + ext), ExportFilter(type), ext);
    if (file.isEmpty()) return false;
    QFileInfo info(file);
    // A name without a suffix, such as report, gets the type's extension; report.old keeps its
    // own. info is rebuilt because the folder, the title and the opening step below all read from
    // it.
    if (info.suffix().isEmpty()) {
        file += "." + ext;
        info = QFileInfo(file);
    }
    if (store != nullptr)
        dialog.SaveSettings(*store, section, QDir::toNativeSeparators(info.absolutePath()) + QDir::separator());

    engine::TExportOptions options;
    options.selectedOnly = dialog.WysiwygGroupSaveAll->ItemIndex() == 0;
    options.expandGroups = dialog.WysiwygExpand->isChecked();
    // Set for every type, even while the delimiter group is disabled.
    options.delimiter = ExportDelimiterText(dialog.xRadioGroupDelimiter->ItemIndex());
    // Drops only the last suffix: a.b.txt gives the title a.b.
    options.title = info.completeBaseName().toStdString();
    try {
        engine::ExportGridToFile(grid, engine::GridExportFormat(type), file.toStdString(), options);
    } catch (const std::exception& e) {
        ShowExportError(parent, QString::fromStdString(e.what()));
        return false;
    }
    // Lets pending events, such as repaints after the dialogs have closed, run before the file is
    // opened.
    QCoreApplication::processEvents();
    // The result of opening is ignored: the file is already written, so the export still counts as
    // done.
    if (dialog.WysiwygOpen->isChecked()) ShellExecuteInFolder(info.absoluteFilePath().toStdString());
    return true;
}

bool EditExportFormat(QWidget* owner, int& exportType, std::string& delimiter) {
    TDialogcxGridWysiwygExport dialog(owner);
    // Set before the dialog is shown, from the caller's values. They are written back only after
    // OK.
    dialog.WysiwygGroupType->SetItemIndex(exportType);
    dialog.xRadioGroupDelimiter->SetItemIndex(ExportDelimiterIndex(delimiter));
    dialog.SetSettingsOnly();
    // Needed because choosing the type above emits no Changed when it equals the constructor's
    // default or is out of range.
    dialog.xRadioGroupDelimiter->setEnabled(dialog.WysiwygGroupType->ItemIndex() == 3);
    if (dialog.exec() != QDialog::Accepted) return false;
    exportType = dialog.WysiwygGroupType->ItemIndex();
    delimiter = ExportDelimiterText(dialog.xRadioGroupDelimiter->ItemIndex());
    return true;
}

void RegisterGridExportDialog() {
    TEntryPoints::Instance().Register<TGridExportEntry>(
        ep::kGridExport, [](QWidget* owner, const engine::IGridExportSource& grid, const std::string& key) {
            // The registry pointer is fetched at each export rather than at registration, so a
            // registry set up later is used. The result is dropped, since the entry returns
            // nothing.
            ShowGridExportDialog(grid, engine::AppRegistry.get(), key, owner);
        });
}

}  // namespace ui
