/*
 * Drives one meter driver by hand: the window loads it, edits its channel and meter setups, and
 * runs readings, scans, receives and extended functions. Commands reach the driver through the
 * engine calls; output comes back through static callbacks or the readout worker into two line
 * lists, and posted events make the panes redraw on the window's thread. The running flags keep
 * readings, scans and receives from overlapping and decide which actions are enabled. A module
 * acquired for such an operation has to be released when it ends, and Shutdown ends whatever still
 * runs before the drivers are unloaded.
 */
#include "tester/Fo_Main.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QRadioButton>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdio>
#include <exception>

#include "framework/Un_MrapiErrors.h"
#include "framework/Un_MrapiStrings.h"
#include "framework/Un_ParamsDescription.h"
#include "host/engine/drivers/Un_MrapiFunctions.h"
#include "host/engine/settings/Un_Registry.h"
#include "host/engine/settings/Unit_PlxUtils.h"
#include "platform/Pl_Event.h"
#include "platform/Pl_Library.h"
#include "platform/Pl_Process.h"
#include "platform/Pl_Utf.h"
#include "tester/Un_ReadoutTestThread.h"

namespace tester {

namespace {

constexpr const char* kProduct = "Vantor Driver Tester";
constexpr const char* kFormStorage = "Form Storage\\TFoMain";
constexpr const char* kToolbarStorage = "TFoMain\\Toolbars";

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Pads to at least four hexadecimal digits, so 0x1F becomes "$001f"; a larger id simply takes more
// digits.
std::string HexId(std::int32_t id) {
    char text[32];
    std::snprintf(text, sizeof text, "$%.4x", static_cast<unsigned>(id));
    return text;
}

// Red sits in the lowest byte, so 0x0000FF gives pure red. clWindowText is tested first because it
// stands for the palette's text colour, not for three colour bytes.
QColor ToQColor(TLineColor colour, const QPalette& palette) {
    if (colour == clWindowText) return palette.color(QPalette::Text);
    return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

// The pane as an export source: the header lines, then the pane's lines.
class TPaneExportSource : public engine::IGridExportSource {
public:
    TPaneExportSource(std::string caption, std::vector<std::string> lines)
        : caption_(std::move(caption)), lines_(std::move(lines)) {}
    std::vector<engine::TGridExportColumn> Columns() const override { return {{caption_, 0, false}}; }
    // A false result from the callback ends the walk early. The two flags have no influence on a
    // pane, whose rows are plain lines.
    void ForEachRow(bool, bool,
                    const std::function<bool(const engine::TGridExportRow&)>& row) const override {
        for (const auto& line : lines_)
            if (!row({0, false, {line}})) return;
    }

private:
    std::string caption_;
    std::vector<std::string> lines_;
};

// Returns no choice when the dialog is cancelled, when no format is selected, or when the file
// dialog after it is cancelled; Export then does nothing.
std::optional<TTesterExportChoice> DefaultAskExport(QWidget* parent) {
    QDialog dialog(parent);
    dialog.setWindowTitle("Export");
    auto* list = new QListWidget(&dialog);
    for (const auto& f : TesterExportFormats()) list->addItem(f.caption);
    list->setCurrentRow(1);
    auto* view = new QRadioButton("View on screen", &dialog);
    auto* save = new QRadioButton("Save to file", &dialog);
    save->setChecked(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(list);
    layout->addWidget(view);
    layout->addWidget(save);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted || list->currentRow() < 0) return std::nullopt;
    TTesterExportChoice choice;
    // The list was filled in the order of TesterExportFormats, so the row number is also the index
    // into that table.
    choice.format = list->currentRow();
    const auto& format = TesterExportFormats()[static_cast<std::size_t>(choice.format)];
    choice.view = view->isChecked();
    // A format with an empty extension goes to the clipboard, and a view goes to a temporary file,
    // so neither asks for a file name.
    if (!choice.view && format.extension[0] != '\0') {
        const QString ext = format.extension;
        // The folder used last (the documents folder at first), with a
        // proposed name.
        static QString lastFolder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        const QString file = QFileDialog::getSaveFileName(parent, "Export", QDir(lastFolder).filePath("Export." + ext),
                                                          QString("%1 (*.%2)").arg(format.caption, ext));
        if (file.isEmpty()) return std::nullopt;
        // Kept in a static variable, so the next export in this run starts in the same folder.
        lastFolder = QFileInfo(file).absolutePath();
        choice.file = file.toStdString();
        // With HTML selected, "log" becomes "log.html", while "log.txt" stays as typed.
        if (choice.file.extension().empty()) choice.file += "." + ext.toStdString();
    }
    return choice;
}

}  // namespace

// The order of the rows matters: an index into this table is what AskExport hands to Export. The
// empty extension of the last row marks the clipboard, and both the dialog and Export test for it.
const std::vector<TTesterExportFormat>& TesterExportFormats() {
    static const std::vector<TTesterExportFormat> formats = {
        {"HTML", "html", engine::TExportFormat::Html},
        {"Microsoft Word", "docx", engine::TExportFormat::Docx},
        {"Microsoft Excel", "xlsx", engine::TExportFormat::Xlsx},
        {"Text", "txt", engine::TExportFormat::Text},
        {"Rich text", "rtf", engine::TExportFormat::Rtf},
        {"Comma-delimited text", "csv", engine::TExportFormat::Csv},
        {"Tab-delimited text", "tsv", engine::TExportFormat::Tsv},
        {"DIF", "dif", engine::TExportFormat::Dif},
        {"SYLK", "slk", engine::TExportFormat::Sylk},
        {"Clipboard", "", engine::TExportFormat::Tsv},
    };
    return formats;
}

// The three dialogs of this window that face the user are function objects, so a caller can put
// its own in their place and run the window without anybody answering. Warn, Inform and Guarded
// all end here.
std::function<void(QWidget*, const QString&, const QString&, bool)> TFoMain::ShowMessage =
    [](QWidget* parent, const QString& title, const QString& text, bool warning) {
        if (warning)
            QMessageBox::warning(parent, title, text, QMessageBox::Ok);
        else
            QMessageBox::information(parent, title, text, QMessageBox::Ok);
    };
std::function<std::optional<TTesterExportChoice>(QWidget*)> TFoMain::AskExport = DefaultAskExport;
std::function<bool(const std::filesystem::path&)> TFoMain::OpenFile = [](const std::filesystem::path& file) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(Q(file.string())));
};

// ---------------------------------------------------------------------------
// Panes

TLinePaneModel::TLinePaneModel(const TLineList& lines, QObject* parent)
    : QAbstractListModel(parent), lines_(lines) {}

// Answers from the count taken at the last Refresh and not from the live list. A view must not see
// rows appear without a model reset, and lines can be added between two refreshes.
int TLinePaneModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

QVariant TLinePaneModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole) return Q(lines_.Line(static_cast<std::size_t>(index.row())).text);
    // Covers the longest line plus one character, capped at 4096 characters. With a longest line
    // of 80 and a character width of 8 pixels, each row is 81 * 8 = 648 pixels wide.
    if (role == Qt::SizeHintRole) {
        // Every row as wide as the longest line seen: the pane scrolls to it.
        const int chars = static_cast<int>(std::min<std::size_t>(lines_.MaxLength(), 4096)) + 1;
        return QSize(chars * charWidth_, lineHeight_);
    }
    if (role == Qt::ForegroundRole) {
        // Read at each request, so lines in the window text colour follow a change of the palette.
        const QPalette palette = QApplication::palette();
        return ToQColor(lines_.Line(static_cast<std::size_t>(index.row())).colour, palette);
    }
    return {};
}

// The count has to change between the two reset calls. The reset makes attached views drop their
// selection and current row, which is why TLinePane::Refresh sets a current row again.
void TLinePaneModel::Refresh() {
    beginResetModel();
    rows_ = static_cast<int>(lines_.Count());
    endResetModel();
}

// The pane keeps a reference to the list, which must therefore outlive it; the model is a child of
// the pane and is destroyed with it.
TLinePane::TLinePane(const QString& caption, TLineList& lines, QWidget* parent)
    : QListView(parent), caption_(caption), lines_(lines), model_(new TLinePaneModel(lines, this)) {
    setObjectName(caption);
    setModel(model_);
    // Lets the view measure one row and use that for the rest, which holds because the model's
    // size hint does not depend on the row.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QFont font("Courier");
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    setFont(font);
    setTextElideMode(Qt::ElideNone);
    // The row height the delegate gives a line of this font; the width follows the longest line.
    QStyleOptionViewItem option;
    option.initFrom(this);
    option.font = font;
    option.fontMetrics = QFontMetrics(font);
    option.text = "M";
    option.features = QStyleOptionViewItem::HasDisplay;
    // Asks the style for the height of an item with sample text, so that the fixed size hint
    // agrees with what the delegate draws. SetMetrics must have run before the model's size hints
    // are of use.
    const int height = style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this).height();
    model_->SetMetrics(option.fontMetrics.horizontalAdvance(QLatin1Char('M')), height);
    QPalette p = palette();
    p.setColor(QPalette::Base, p.color(QPalette::Window));
    setPalette(p);
}

// Shows the lines as they are now and moves to the newest. An empty list has no row to make
// current, so that step is skipped and only the viewport is redrawn.
void TLinePane::Refresh() {
    model_->Refresh();
    const int rows = model_->rowCount();
    if (rows > 0) {
        setCurrentIndex(model_->index(rows - 1));
        scrollToBottom();
    }
    viewport()->update();
}

void TLinePane::CopySelection() {
    QModelIndexList rows = selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList text;
    for (const auto& index : rows) text << index.data().toString();
    QApplication::clipboard()->setText(text.join('\n'));
}

// Empties the list itself and not just the view, so a later export of this pane no longer contains
// the lines.
void TLinePane::ClearLines() {
    lines_.Clear();
    Refresh();
}

// Copy and Delete are handled here because CreateActions limits the shortcuts of the matching
// actions to widget scope. Both return without passing the key on; other keys keep the list view's
// own behaviour.
void TLinePane::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        CopySelection();
        return;
    }
    if (event->key() == Qt::Key_Delete) {
        ClearLines();
        return;
    }
    QListView::keyPressEvent(event);
}

// ---------------------------------------------------------------------------
// Start-up

TFoMain::TFoMain(const TTesterCommandLine& commandLine, QWidget* parent) : QMainWindow(parent) {
    setObjectName("TFoMain");
    // A bare desktop names no icon theme; the toolbars then take the one install-deps provides.
    if (!QIcon::hasThemeIcon("media-playback-start")) QIcon::setThemeName("Adwaita");
    // Must come before CreateLayout, which finds the actions by caption to put them into menus and
    // toolbars.
    CreateActions();
    CreateLayout();
    // The handler captures this window, so Shutdown has to remove it before the window is gone.
    engine::SetUserMessageHandler(
        [this](const std::string& text) { ShowMessage(this, windowTitle(), Q(text), false); });
    engine::SetApplicationWindowHandle(reinterpret_cast<std::intptr_t>(this));
    // Needs the finished layout: it fills the setup labels, adds result lines and restores the
    // toolbars.
    StartUp(commandLine);
    // Sets the enabled states now instead of at the first timer tick, half a second later.
    UpdateActions();
}

// Runs the start-up in a fixed order, mostly in guarded steps, so that one failing step shows its
// message and the next still runs. A driver that cannot be identified is the exception: it ends
// the start-up, and the commands that need a driver then refuse through CheckDriver.
void TFoMain::StartUp(const TTesterCommandLine& commandLine) {
    // 1, 2: identity, settings and the window's placement.
    Guarded([] { engine::InitApplicationInfo(platform::ExecutablePath()); });
    engine::AppFileDescription = kProduct;
    setWindowTitle(kProduct);
    QApplication::setApplicationDisplayName(kProduct);
    Guarded([] { engine::AppRegistry = std::make_unique<engine::TRovRegCurrentUser>(); });
    // The guarded step above leaves the pointer empty when it raises. Later steps use AppRegistry
    // without testing it, so something has to be put in place here.
    if (!engine::AppRegistry) {
        // Settings that cannot be opened must not keep the driver from being tested.
        const auto fallback = platform::PrivateTemporaryFolder() / "vtr_tstr.ini";
        engine::AppRegistry = std::make_unique<engine::TRovRegCurrentUser>(fallback);
    }
    const std::string geometry = engine::AppRegistry->ReadString(kFormStorage, "Geometry", "");
    // Shutdown stores the placement as Base64 text, because a settings string cannot be relied on
    // to hold raw bytes.
    if (!geometry.empty()) restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(geometry)));

    // 3: the 500 ms enabling.
    actionTimer_ = new QTimer(this);
    // The timer picks up changes that announce nothing themselves, such as a move of the keyboard
    // focus or the readout worker clearing its flag. It exists before the driver is identified, so
    // Shutdown can stop it even after an early return.
    connect(actionTimer_, &QTimer::timeout, this, &TFoMain::UpdateActions);
    actionTimer_->start(500);

    // 4, 5: the data folder and the driver.
    engine::SetDriverDataFolder(GetDriverDataFolder());
    try {
        driverId_ = IdentifyDriver(commandLine.driverFile);
    } catch (const std::exception& e) {
        ShowMessage(this, windowTitle(), Q(e.what()), false);
        return;
    }

    // 6: the setups; the mode query loads and initialises the driver.
    Guarded([&] {
        // An ini file named on the command line replaces the stored setups for this run. A refusal
        // is shown in red, and the values that came back are applied all the same.
        if (commandLine.iniFile) {
            std::string refusal;
            const TTesterSetupValues values =
                LoadSetupsFromIniFile(*commandLine.iniFile, DriverName(), refusal);
            if (!refusal.empty()) AddResultsLine(refusal, clRed);
            ApplySetups(values);
        } else {
            ApplySetups(LoadSetupsFromRegistry(*engine::AppRegistry, DriverName()));
        }
    });

    // 7: the toolbars.
    const std::string state = engine::AppRegistry->ReadString(kToolbarStorage, "State", "");
    // Qt matches the saved state to toolbars and docks by object name, so this works only after
    // CreateLayout has created and named them.
    if (!state.empty()) restoreState(QByteArray::fromBase64(QByteArray::fromStdString(state)));

    // 8: the caption and the extended functions.
    Guarded([&] {
        std::string name, description;
        // Just the name goes into the caption; the DescribeDriver command shows the description
        // too.
        engine::MrapiDescribeDriver(driverId_, 0, name, description);
        setWindowTitle(Q(std::string(kProduct) + ": " + name));
        QApplication::setApplicationDisplayName(windowTitle());
        BuildExtendedFunctions();
    });
}

// Takes over a setup as a pair: the list that is handed to the driver and the short text shown in
// the panel. Other commands test the short text to learn whether a setup exists, so the two must
// change together.
void TFoMain::ApplySetups(const TTesterSetupValues& values) {
    channelSetupList_ = values.channelSetup;
    channelSetupLine_ = values.channelSetupText;
    channelLine_->setText(Q(channelSetupLine_));
    Guarded([&] { QueryChannelModes(); });  // a setup the driver refuses still leaves the meter's
    meterSetupList_ = values.meterSetup;
    meterSetupLine_ = values.meterSetupText;
    meterLine_->setText(Q(meterSetupLine_));
}

void TFoMain::QueryChannelModes() {
    // Both flags are cleared first, so a query that raises leaves reading and receiving disabled
    // instead of keeping the modes of the previous setup.
    channelActiveMode_ = false;
    channelPassiveMode_ = false;
    const auto setup = SetupBuffer(channelSetupList_);
    // Queries 7 and 8 are the active and passive mode, the same numbers that index the captions in
    // ChannelFeatures.
    channelActiveMode_ = engine::MrapiGetChannelInfo(driverId_, 0, setup.data(), 7);
    channelPassiveMode_ = engine::MrapiGetChannelInfo(driverId_, 0, setup.data(), 8);
}

// Rebuilds the extended function entries in the Driver menu and under the toolbar button from what
// the driver reports for groups 0 to 2. Both menus are emptied first, so a second call does not
// double them.
void TFoMain::BuildExtendedFunctions() {
    extendedMenu_->clear();
    extendedButton_->menu()->clear();
    extendedItemCount_ = 0;
    for (std::uint8_t group = 0; group <= 2; ++group) {
        std::vector<char16_t> buffer(kMrapiExtendedListUnits, 0);
        // A refusal ends the loop with a warning; entries of earlier groups stay in the menus.
        if (!engine::MrapiGetExtendedFunctions(driverId_, 0, group, buffer.data())) {
            Warn("MRAPI_GET_EXTENDED_FUNCTION must be supported.");
            break;
        }
        const auto items = mrapi::ReadCommaText(mrapi::ReadSetupText(buffer.data(), kMrapiExtendedListUnits));
        // The text is a flat list of caption and export name in turn. The test on i + 1 leaves out
        // a last caption without a name: five items give the pairs (0, 1) and (2, 3).
        for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
            // A separator goes in before the first entry of a group, and only if something already
            // stands above it, so empty groups leave no stray lines. It raises the count too,
            // which does no harm because the count is compared with zero and nothing else.
            if (i == 0 && extendedItemCount_ > 0) {
                extendedMenu_->addSeparator();
                extendedButton_->menu()->addSeparator();
                ++extendedItemCount_;
            }
            // Copied for the lambda, because items is gone long before the entry is clicked.
            const std::string caption = items[i], exportName = items[i + 1];
            for (QMenu* menu : {extendedMenu_, extendedButton_->menu()})
                menu->addAction(Q(caption), this, [this, caption, exportName] {
                    Guarded([&] { RunExtendedFunction(caption, exportName); });
                });
            ++extendedItemCount_;
        }
    }
    extendedMenu_->menuAction()->setEnabled(extendedItemCount_ > 0);
    extendedButton_->setEnabled(extendedItemCount_ > 0);
}

// ---------------------------------------------------------------------------
// Window

QAction* TFoMain::Action(const QString& caption) const {
    // Captions are compared without their mnemonic marks, so "Exit" finds "E&xit". An unknown
    // caption gives a null pointer, which callers such as UpdateActions do not test for: renaming
    // an action means renaming it wherever its caption is used.
    for (QAction* a : actions_)
        if (a->text().remove('&') == caption) return a;
    return nullptr;
}

void TFoMain::CreateActions() {
    // Each command is run through Guarded, so an exception ends in a message and does not travel
    // up into Qt's event dispatch.
    const auto add = [this](const QString& caption, const char* icon, std::function<void()> run,
                            const QKeySequence& key = {}) {
        auto* a = new QAction(QIcon::fromTheme(icon), caption, this);
        if (!key.isEmpty()) a->setShortcut(key);
        connect(a, &QAction::triggered, this, [this, run] { Guarded(run); });
        actions_.push_back(a);
        return a;
    };
    // The number selects the kind of reading: 1 current values, 2 the latest buffered reading, 3
    // all buffered readings. StartReading may fall back from 2 or 3 to 1.
    add("Start reading", "media-playback-start", [this] { StartReading(1); });
    add("Start reading of buffered values", "media-seek-forward", [this] { StartReading(2); });
    add("Start reading of logged values", "media-skip-forward", [this] { StartReading(3); });
    add("Stop reading", "media-playback-stop", [this] { StopReading(); });
    add("Start receive", "network-receive", [this] { StartReceive(); });
    add("Stop receive", "process-stop", [this] { StopReceive(); });
    add("Channel setup", "preferences-system", [this] { ChannelSetup(); });
    add("Meter setup", "document-properties", [this] { MeterSetup(); });
    add("Get counter names", "x-office-spreadsheet", [this] { GetCounterNames(); });
    add("Get recommended channels", "network-wired", [this] { StartChannelSearch(); });
    add("Stop get recommended channels", "process-stop", [this] { StopChannelSearch(); });
    add("Start meter scan", "edit-find", [this] { StartMeterScan(); });
    add("Stop scan meters", "process-stop", [this] { StopMeterScan(); });
    add("Driver features...", "dialog-information", [this] { DriverFeatures(); });
    add("Channel features...", "dialog-information", [this] { ChannelFeatures(); });
    add("Meter features...", "dialog-information", [this] { MeterFeatures(); });
    add(
        "&Print", "document-print", [] {}, QKeySequence("Ctrl+P"));
    add("Export", "document-save-as", [this] { Export(); });
    add("E&xit", "application-exit", [this] { close(); });
    add(
        "Cu&t", "edit-cut", [] {}, QKeySequence("Ctrl+X"));
    add(
        "&Copy", "edit-copy", [this] { CopyFocused(); }, QKeySequence("Ctrl+C"));
    add(
        "&Paste", "edit-paste", [] {}, QKeySequence("Ctrl+V"));
    QAction* clear = add(
        "&Clear", "edit-clear", [this] { ClearFocused(); }, QKeySequence(Qt::Key_Delete));
    clear->setStatusTip("Erases whole log");
    clear->setToolTip("Clear");
    add("Language", "preferences-desktop-locale", [] {});
    add("Contents", "help-contents", [] {});
    add("Driver version", "help-about", [this] { DriverVersion(); });
    add("Identify driver", "help-about", [this] { IdentifyDriverCommand(); });
    add("Describe driver", "help-about", [this] { DescribeDriver(); });
    add("About driver", "help-about", [this] { AboutDriver(); });
    // The panes take Ctrl+C and Delete themselves.
    for (const char* caption : {"Copy", "Clear"}) Action(caption)->setShortcutContext(Qt::WidgetShortcut);
}

// Builds menus, toolbars, the setup panel and the two docks from the existing actions. An action
// shared by a menu and a toolbar is one object, so enabling it in UpdateActions changes both
// places.
void TFoMain::CreateLayout() {
    const auto a = [this](const char* caption) { return Action(caption); };
    QMenu* driver = menuBar()->addMenu("&Driver");
    for (const char* c : {"Start reading", "Start reading of buffered values",
                          "Start reading of logged values", "Stop reading"})
        driver->addAction(a(c));
    driver->addSeparator();
    driver->addAction(a("Start receive"));
    driver->addAction(a("Stop receive"));
    driver->addSeparator();
    for (const char* c : {"Channel setup", "Meter setup", "Get counter names"}) driver->addAction(a(c));
    driver->addSeparator();
    for (const char* c : {"Get recommended channels", "Stop get recommended channels", "Start meter scan",
                          "Stop scan meters"})
        driver->addAction(a(c));
    driver->addSeparator();
    extendedMenu_ = driver->addMenu(QIcon::fromTheme("system-run"), "Extended functions");
    // Stays off until BuildExtendedFunctions has found at least one entry.
    extendedMenu_->menuAction()->setEnabled(false);
    driver->addSeparator();
    for (const char* c : {"Driver features...", "Channel features...", "Meter features..."})
        driver->addAction(a(c));
    driver->addSeparator();
    driver->addAction(a("Print"));
    driver->addAction(a("Export"));
    driver->addSeparator();
    driver->addAction(a("Exit"));

    QMenu* edit = menuBar()->addMenu("&Edit");
    for (const char* c : {"Cut", "Copy", "Paste", "Clear"}) edit->addAction(a(c));
    QMenu* view = menuBar()->addMenu("&View");
    QMenu* tools = menuBar()->addMenu("&Tools");
    tools->addAction(a("Language"));
    QMenu* help = menuBar()->addMenu("&Help");
    for (const char* c :
         {"Contents", "Driver version", "Identify driver", "Describe driver", "About driver"})
        help->addAction(a(c));

    const auto bar = [this](const char* name, const char* caption) {
        QToolBar* t = addToolBar(caption);
        // The object name is the key under which Qt saves and restores this bar. Changing it makes
        // the stored toolbar state miss the bar.
        t->setObjectName(name);
        toolbars_.push_back(t);
        return t;
    };
    QToolBar* driverBar = bar("TBDriver", "Driver toolbar");
    for (const char* c : {"Start reading", "Start reading of buffered values",
                          "Start reading of logged values", "Stop reading", "Start receive", "Stop receive",
                          "Channel setup", "Meter setup", "Get counter names", "Get recommended channels",
                          "Stop get recommended channels", "Start meter scan", "Stop scan meters"})
        driverBar->addAction(a(c));
    extendedButton_ = new QToolButton(driverBar);
    extendedButton_->setIcon(QIcon::fromTheme("system-run"));
    extendedButton_->setToolTip("Extended functions");
    // The button has a menu of its own, separate from the one in the Driver menu, so each entry
    // has to be added to both.
    extendedButton_->setMenu(new QMenu(extendedButton_));
    extendedButton_->setPopupMode(QToolButton::InstantPopup);
    extendedButton_->setEnabled(false);
    driverBar->addWidget(extendedButton_);
    driverBar->addAction(a("Export"));
    driverBar->addAction(a("Print"));
    QToolBar* editBar = bar("TBEdit", "Edit toolbar");
    for (const char* c : {"Cut", "Copy", "Paste", "Clear"}) editBar->addAction(a(c));
    QToolBar* toolsBar = bar("TBTools", "Tools toolbar");
    toolsBar->addAction(a("Language"));
    QToolBar* helpBar = bar("TBHelp", "Help toolbar");
    helpBar->addAction(a("Contents"));
    helpBar->addAction(a("About driver"));
    for (QToolBar* t : toolbars_) view->addAction(t->toggleViewAction());
    QAction* menuToggle = view->addAction("Menu");
    menuToggle->setCheckable(true);
    menuToggle->setChecked(true);
    connect(menuToggle, &QAction::toggled, menuBar(), &QMenuBar::setVisible);
    setContextMenuPolicy(Qt::DefaultContextMenu);

    // The setup panel.
    auto* panel = new QWidget(this);
    auto* grid = new QGridLayout(panel);
    const auto caption = [panel](const char* text) {
        auto* l = new QLabel(text, panel);
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
        return l;
    };
    QLabel* channelCaption = caption("Channel Setup");
    QLabel* meterCaption = caption("Meter Setup");
    channelLine_ = new QLabel(panel);
    meterLine_ = new QLabel(panel);
    statusLine_ = new QLabel(panel);
    statusLine_->setStyleSheet("color: red;");
    for (QLabel* l : {channelCaption, channelLine_}) {
        l->setCursor(Qt::PointingHandCursor);
        // Labels emit no click signal, so the window watches their events. eventFilter reads the
        // property set on the next line and triggers the action with that caption, so the text
        // must match an action exactly.
        l->installEventFilter(this);
        l->setProperty("setupCommand", "Channel setup");
    }
    for (QLabel* l : {meterCaption, meterLine_}) {
        l->setCursor(Qt::PointingHandCursor);
        l->installEventFilter(this);
        l->setProperty("setupCommand", "Meter setup");
    }
    grid->addWidget(channelCaption, 0, 0);
    grid->addWidget(channelLine_, 0, 1);
    grid->addWidget(meterCaption, 1, 0);
    grid->addWidget(meterLine_, 1, 1);
    grid->addWidget(caption("Reading status"), 2, 0);
    grid->addWidget(statusLine_, 2, 1);
    grid->setColumnStretch(1, 1);
    // The panel keeps its lines' height; the panes take the rest.
    panel->setMaximumHeight(panel->sizeHint().height());
    setCentralWidget(panel);

    resultsPane_ = new TLinePane("Results", resultsLines_, this);
    detailsPane_ = new TLinePane("Details", detailsLines_, this);
    const auto dock = [this](TLinePane* pane) {
        auto* d = new QDockWidget(pane->Caption(), this);
        // Derived from the pane's caption, giving "DockResults" and "DockDetails". The saved
        // window state finds the docks by these names.
        d->setObjectName("Dock" + pane->Caption());
        d->setWidget(pane);
        d->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                       QDockWidget::DockWidgetFloatable);
        addDockWidget(Qt::BottomDockWidgetArea, d);
        return d;
    };
    resultsDock_ = dock(resultsPane_);
    detailsDock_ = dock(detailsPane_);
    // Both docks must already be in the window; this call puts Details to the right of Results.
    splitDockWidget(resultsDock_, detailsDock_, Qt::Horizontal);
    for (QDockWidget* d : {resultsDock_, detailsDock_}) view->addAction(d->toggleViewAction());
    resize(1100, 700);
}

// ---------------------------------------------------------------------------
// Helpers

bool TFoMain::HasDriver() const { return engine::DriverList().GetCount() > 0; }

// Tells the user why a command cannot run. Commands that use the driver id call this first and
// return quietly on false.
bool TFoMain::CheckDriver() {
    if (HasDriver()) return true;
    Warn("No driver is loaded: the driver named on the command line could not be identified.");
    return false;
}

// The tester works with the first entry of the driver list. The list must not be empty here;
// DriverName checks that before it calls.
const engine::TDriverItem TFoMain::DriverItem() const { return engine::DriverList().GetItem(0); }

std::string TFoMain::DriverName() const { return HasDriver() ? DriverItem().name : std::string(); }

// Makes a zero-filled buffer of the full setup size, however short the text is. The driver may
// write a longer setup back into it, as ChannelSetup and MeterSetup expect when they read the
// buffer after the call.
std::vector<char16_t> TFoMain::SetupBuffer(const std::string& text) const {
    std::vector<char16_t> buffer(kMrapiSetupBufferUnits, 0);
    mrapi::WriteSetupText(buffer.data(), text);
    return buffer;
}

void TFoMain::Warn(const QString& text) { ShowMessage(this, windowTitle(), text, true); }

void TFoMain::Inform(const QString& title, const QString& text) { ShowMessage(this, title, text, false); }

// Runs a command and turns a standard exception into a message box. The rest of the command is
// skipped, so a command that holds a driver module must release it itself before the exception
// gets here.
void TFoMain::Guarded(const std::function<void()>& command) {
    try {
        command();
    } catch (const std::exception& e) {
        ShowMessage(this, windowTitle(), Q(e.what()), false);
    }
}

QString TFoMain::ChannelSetupLine() const { return channelLine_->text(); }
QString TFoMain::MeterSetupLine() const { return meterLine_->text(); }
QString TFoMain::ReadingStatus() const { return statusLine_->text(); }

// Stores the line first and then posts an event instead of refreshing directly. Driver callbacks
// and the readout worker also add lines this way, and widgets may be touched only on the window's
// own thread.
void TFoMain::AddResultsLine(const std::string& text, TLineColor colour) {
    resultsLines_.Add(text, colour);
    QCoreApplication::postEvent(this, new TTesterEvent(WM_TESTER_RESULTS_CHANGED, 0));
}

void TFoMain::AddDetailsLine(const std::string& text, TLineColor colour) {
    detailsLines_.Add(text, colour);
    QCoreApplication::postEvent(this, new TTesterEvent(WM_TESTER_DETAILS_CHANGED, 0));
}

bool TFoMain::event(QEvent* e) {
    // The range test relies on the order of the message constants: the meter scan message is the
    // lowest and the results message the highest. A new message needs a value between them and a
    // case below.
    if (e->type() >= QEvent::User + WM_TESTER_METER_SCAN &&
        e->type() <= QEvent::User + WM_TESTER_RESULTS_CHANGED) {
        auto* te = static_cast<TTesterEvent*>(e);
        switch (te->Message()) {
            case WM_TESTER_RESULTS_CHANGED:
                // Drops further refresh requests still in the queue. After a burst of 200 added
                // lines one refresh is enough, because every line was stored before its event was
                // posted.
                QCoreApplication::removePostedEvents(this, e->type());
                resultsPane_->Refresh();
                break;
            case WM_TESTER_DETAILS_CHANGED:
                QCoreApplication::removePostedEvents(this, e->type());
                detailsPane_->Refresh();
                break;
            case WM_TESTER_METER_SCAN:
                // Scan messages carry a request or a driver state in the parameter, and
                // OnMeterScan sorts them out.
                Guarded([&] { OnMeterScan(te->WParam()); });
                break;
            case WM_TESTER_CHANNEL_SCAN:
                Guarded([&] { OnChannelScan(te->WParam()); });
                break;
        }
        return true;
    }
    return QMainWindow::event(e);
}

bool TFoMain::eventFilter(QObject* watched, QEvent* e) {
    // Clicking a setup's caption or line runs its setup command.
    if (e->type() == QEvent::MouseButtonRelease) {
        const QVariant command = watched->property("setupCommand");
        if (command.isValid()) {
            // trigger() has no effect on a disabled action, so a click obeys the same rules as the
            // menu. The release is consumed either way.
            if (QAction* a = Action(command.toString())) a->trigger();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, e);
}

// Derives the enabled states afresh from the running flags, the channel modes and the focus. It
// changes nothing else, so it can be called at any time; the timer does so every 500 ms, and
// commands call it to show their effect at once.
void TFoMain::UpdateActions() {
    const bool idle = !readingRunning_ && !meterScanRunning_ && !channelScanRunning_ && !receiveRunning_;
    QWidget* focus = QApplication::focusWidget();
    // Copy, Clear, Print and Export act on a pane, so they are available only while one of the two
    // has the keyboard focus.
    const bool focused = focus != nullptr && (focus == resultsPane_ || focus == detailsPane_);
    const auto set = [this](const char* caption, bool on) { Action(caption)->setEnabled(on); };
    for (const char* c :
         {"Start reading", "Start reading of buffered values", "Start reading of logged values"})
        set(c, channelActiveMode_ && idle);
    set("Stop reading", channelActiveMode_ && readingRunning_);
    set("Start receive", channelPassiveMode_ && idle);
    set("Stop receive", channelPassiveMode_ && receiveRunning_);
    for (const char* c : {"Get recommended channels", "Start meter scan", "Language"}) set(c, idle);
    set("Stop get recommended channels", channelScanRunning_);
    set("Stop scan meters", meterScanRunning_);
    // Repeats the test on the count, since an idle tester may still have a driver without extended
    // functions.
    extendedMenu_->menuAction()->setEnabled(idle && extendedItemCount_ > 0);
    extendedButton_->setEnabled(idle && extendedItemCount_ > 0);
    set("Print", idle && focused);
    set("Export", idle && focused);
    set("Copy", focused);
    set("Clear", focused);
}

// ---------------------------------------------------------------------------
// Setups, counters, features, information

void TFoMain::ChannelSetup() {
    // The driver edits a copy of the setup in a buffer. When the call returns false, nothing has
    // been taken over and the old setup stays in force.
    if (!CheckDriver()) return;
    auto setup = SetupBuffer(channelSetupList_);
    std::vector<char16_t> description(kMrapiSetupBufferUnits, 0);
    TMrapiShortString<127> summary{};
    if (!engine::MrapiSetupChannel(driverId_, 0, setup.data(), description.data(), &summary)) return;
    channelSetupList_ = mrapi::ReadSetupText(setup.data());
    channelSetupLine_ = mrapi::ReadShortString(summary);
    channelLine_->setText(Q(channelSetupLine_));
    // A different channel setup can support different modes, so they are asked for again before
    // the actions are updated.
    QueryChannelModes();
    // Stored under the driver's name, so setups of different drivers do not overwrite each other.
    // List and short text are written together, as start-up reads them as a pair.
    engine::AppRegistry->WriteString(DriverName(), kChannelSetupValue, channelSetupList_);
    engine::AppRegistry->WriteString(DriverName(), kChannelSetupTextValue, channelSetupLine_);
    UpdateActions();
}

// Works like ChannelSetup but asks for no modes, because the active and passive modes are queried
// with the channel setup alone.
void TFoMain::MeterSetup() {
    if (!CheckDriver()) return;
    auto setup = SetupBuffer(meterSetupList_);
    std::vector<char16_t> description(kMrapiSetupBufferUnits, 0);
    TMrapiShortString<127> summary{};
    std::int32_t meterType = 0;
    if (!engine::MrapiSetupMeter(driverId_, 0, setup.data(), description.data(), &meterType, &summary))
        return;
    meterSetupList_ = mrapi::ReadSetupText(setup.data());
    meterSetupLine_ = mrapi::ReadShortString(summary);
    meterLine_->setText(Q(meterSetupLine_));
    engine::AppRegistry->WriteString(DriverName(), kMeterSetupValue, meterSetupList_);
    engine::AppRegistry->WriteString(DriverName(), kMeterSetupTextValue, meterSetupLine_);
}

void TFoMain::GetCounterNames() {
    if (!CheckDriver()) return;
    if (meterSetupLine_.empty()) {
        Warn("Unable to get counter names. It's necessary to set up the meter.");
        return;
    }
    // Sized for the largest number of counters before the call, because the driver fills the array
    // directly.
    std::vector<TMrapiCounterInfo> items(kMrapiMaxCounters);
    std::int32_t count = 0;
    const auto setup = SetupBuffer(meterSetupList_);
    if (!engine::MrapiGetCounterList(driverId_, 0, setup.data(), items.data(), &count)) {
        Warn("Unable to get counter names. Driver does not support scan function.");
        return;
    }
    AddResultsLine("Meter: " + meterSetupLine_, clWindowText);
    // The count comes from the driver and is limited before it is used as a bound: -1 lists
    // nothing, and a number above kMrapiMaxCounters lists just the entries that the array holds.
    const int shown = std::clamp<int>(count, 0, static_cast<int>(kMrapiMaxCounters));
    for (int i = 0; i < shown; ++i)
        AddResultsLine(CounterListLine(i, items[static_cast<std::size_t>(i)]), clWindowText);
    AddResultsLine(Dashes(54), clWindowText);
    AddResultsLine("", clWindowText);
}

namespace {
QString FeatureLines(const std::vector<std::pair<const char*, bool>>& lines) {
    QString text;
    for (const auto& [caption, on] : lines) text += QString("%1: %2\n").arg(caption, on ? "Yes" : "No");
    return text;
}
}  // namespace

void TFoMain::DriverFeatures() {
    if (!CheckDriver()) return;
    const char* captions[] = {"Channel scanning", "Active (transmitter) mode supported",
                              "Passive (receiver) mode supported"};
    std::vector<std::pair<const char*, bool>> lines;
    // The number is both the query sent to the driver and the index of its caption, so the order
    // of the captions must follow the query numbers.
    for (std::uint8_t q = 0; q < 3; ++q)
        lines.emplace_back(captions[q], engine::MrapiGetDriverInfo(driverId_, 0, q));
    Inform("Driver features", FeatureLines(lines));
}

void TFoMain::ChannelFeatures() {
    if (!CheckDriver()) return;
    const char* captions[] = {"Setup is valid",
                              "Meter scanning",
                              "Collecting of current meter reading supported",
                              "Collecting of latest buffered reading supported",
                              "Collecting of all buffered readings supported",
                              "Standard (one-off) run mode supported",
                              "Complete run mode supported",
                              "Active (transmitter) mode supported",
                              "Passive (receiver) mode supported"};
    // The current channel setup goes with each query, so the answers describe this setup and not
    // the driver in general.
    const auto setup = SetupBuffer(channelSetupList_);
    std::vector<std::pair<const char*, bool>> lines;
    // Other commands depend on the same numbers: OnMeterScan asks query 1, StartReading asks 3 or
    // 4, and QueryChannelModes asks 7 and 8.
    for (std::uint8_t q = 0; q < 9; ++q)
        lines.emplace_back(captions[q], engine::MrapiGetChannelInfo(driverId_, 0, setup.data(), q));
    Inform("Channel features", FeatureLines(lines));
}

void TFoMain::MeterFeatures() {
    if (!CheckDriver()) return;
    const auto setup = SetupBuffer(meterSetupList_);
    Inform("Meter features",
           FeatureLines({{"Setup is valid", engine::MrapiGetMeterInfo(driverId_, 0, setup.data(), 0)}}));
}

void TFoMain::DriverVersion() {
    if (!CheckDriver()) return;
    Inform(windowTitle(), "Version " + QString::number(engine::MrapiDriverVersion(driverId_, 0)));
}

void TFoMain::IdentifyDriverCommand() {
    if (!CheckDriver()) return;
    // Uses the id and name already held since start-up, whereas DescribeDriver asks the driver
    // again.
    Inform(windowTitle(), Q("Driver: " + HexId(driverId_) + " - " + DriverName()));
}

void TFoMain::DescribeDriver() {
    if (!CheckDriver()) return;
    std::string name, description;
    engine::MrapiDescribeDriver(driverId_, 0, name, description);
    Inform(windowTitle(), Q("Driver: " + name + ". " + description));
}

void TFoMain::AboutDriver() {
    if (!CheckDriver()) return;
    engine::MrapiAboutDriver(driverId_, 0);
}

// Needs both setups, which it recognises by their short texts. The call runs on the window's
// thread and returns with the result; meanwhile the driver's log text arrives through
// DriverLogCallback and lands in the details pane between the opening and closing lines.
void TFoMain::RunExtendedFunction(const std::string& caption, const std::string& exportName) {
    if (!CheckDriver()) return;
    if (channelSetupLine_.empty()) {
        Warn("Unable to start extended function. It's necessary to set up the channel.");
        return;
    }
    if (meterSetupLine_.empty()) {
        Warn("Unable to start extended function. It's necessary to set up the meter.");
        return;
    }
    AddResultsLine("Starting extended function", clWindowText);
    AddDetailsLine("Starting extended function", clWindowText);
    AddDetailsLine(caption + " [" + exportName + "].", clWindowText);
    // Named variables keep the buffers alive until the call below has returned.
    const auto channel = SetupBuffer(channelSetupList_), meter = SetupBuffer(meterSetupList_);
    const bool ok = engine::MrapiCallExtendedFunction(driverId_, 0, exportName, channel.data(), meter.data(),
                                                      {&TFoMain::DriverLogCallback, this});
    const std::string result = ok ? "Extended function successfully finished" : "Extended function failure";
    AddDetailsLine(result, clWindowText);
    AddResultsLine(result, clWindowText);
    AddResultsLine(Dashes(54), clWindowText);
    AddDetailsLine(Dashes(54), clWindowText);
}

// ---------------------------------------------------------------------------
// Panes: clear, copy, export

void TFoMain::ClearFocused() {
    // The pane with the keyboard focus decides what is cleared; if neither has it, nothing
    // happens.
    QWidget* focus = QApplication::focusWidget();
    if (focus == resultsPane_) resultsPane_->ClearLines();
    if (focus == detailsPane_) detailsPane_->ClearLines();
}

void TFoMain::CopyFocused() {
    QWidget* focus = QApplication::focusWidget();
    if (focus == resultsPane_) resultsPane_->CopySelection();
    if (focus == detailsPane_) detailsPane_->CopySelection();
}

// Exports the focused pane. A chosen format leads to one of three ends: text on the clipboard, a
// file the user named, or a temporary file that the desktop is asked to open.
void TFoMain::Export() {
    QWidget* focus = QApplication::focusWidget();
    TLinePane* pane = focus == detailsPane_ ? detailsPane_ : focus == resultsPane_ ? resultsPane_ : nullptr;
    if (pane == nullptr) return;
    const auto choice = AskExport(this);
    // AskExport can be replaced from outside, so its index is checked here before it is used on
    // the table.
    if (!choice || choice->format < 0 || choice->format >= static_cast<int>(TesterExportFormats().size()))
        return;
    const TTesterExportFormat& format = TesterExportFormats()[static_cast<std::size_t>(choice->format)];

    const std::string caption = pane->Caption().toStdString();
    std::vector<std::string> lines = {caption, "", "Channel Setup" + channelSetupLine_,
                                      "Meter Setup" + meterSetupLine_, ""};
    // Reads from the line list and not from the view, so lines added since the last refresh are
    // included.
    for (const auto& line : (pane == detailsPane_ ? detailsLines_ : resultsLines_).Copy())
        lines.push_back(line.text);
    const TPaneExportSource source(caption, std::move(lines));

    engine::TExportOptions options;
    options.columnHeaders = false;
    options.title = caption;
    options.alternateRows = true;
    options.autoLinks = true;
    options.pageFooter = "Page &P of &N";
    options.marginTwips = 1000;
    // The clipboard row has no file, so the grid is turned into text and the function ends before
    // any path is used.
    if (format.extension[0] == '\0') {
        QApplication::clipboard()->setText(Q(engine::ExportGridToText(source, options)));
        return;
    }
    std::filesystem::path file = choice->file;
    // The path is built from caption and extension, for example "Results.html" for the results
    // pane in HTML.
    if (choice->view) file = platform::PrivateTemporaryFolder() / (caption + "." + format.extension);
    engine::ExportGridToFile(source, format.format, file, options);
    // The file exists by now, so if no program opens it the message tells the user where to find
    // it.
    if (choice->view && !OpenFile(file))
        ShowMessage(this, "Export",
                    QString("No program of this desktop opens the file. It was written to %1.").arg(Q(file.string())),
                    false);
}

// ---------------------------------------------------------------------------
// Readings

void TFoMain::StartReading(int mode) {
    // For the two buffered kinds it first asks whether the channel supports them. If not, it notes
    // that in red and carries on with an ordinary reading, so the command still yields values.
    if (!CheckDriver()) return;
    if (mode == 2 || mode == 3) {
        const auto setup = SetupBuffer(channelSetupList_);
        // Kind 2 asks query 3 and kind 3 asks query 4, which are the two entries on buffered
        // readings in ChannelFeatures.
        if (!engine::MrapiGetChannelInfo(driverId_, 0, setup.data(), mode == 2 ? 3 : 4)) {
            AddResultsLine(mode == 2 ? "Collecting of latest buffered reading isn't supported"
                                     : "Collecting of all buffered readings isn't supported",
                           clRed);
            AddResultsLine(Dashes(36), clWindowText);
            StartReadingMode(1);
            return;
        }
    }
    StartReadingMode(mode);
}

void TFoMain::StartReadingMode(int mode) {
    // Starts a reading in steps: check that nothing else runs, acquire the driver, place a channel
    // and a meter request, then hand everything to a worker thread. Until that hand-over this
    // function must undo what it did; afterwards the worker is responsible for the module and the
    // flag.
    if (channelSetupLine_.empty())
        return Warn("Unable to start reading. It's necessary to set up the channel.");
    if (meterSetupLine_.empty()) return Warn("Unable to start reading. It's necessary to set up the meter.");
    if (meterScanRunning_ || channelScanRunning_) return Warn("Unable to start reading. Scan is running.");
    if (receiveRunning_) return Warn("Unable to start reading. Receive is running.");
    if (readingRunning_) return;
    readoutThread_.reset();  // the last reading's worker has ended; join it

    // Set before the driver is called, so the reading already counts as running during the
    // requests. Each path that does not start the worker must clear it again.
    readingRunning_ = true;
    const auto channel = SetupBuffer(channelSetupList_), meter = SetupBuffer(meterSetupList_);
    const auto counters = SetupBuffer("");
    // The meter request receives this event's handle, and the event itself is later moved into the
    // worker, which keeps it alive after this function returns.
    platform::TEvent event;
    engine::TModuleHandle module = engine::AcquireDriver(engine::ApplicationWindowHandle(), driverId_, 0);
    if (module == nullptr) {
        readingRunning_ = false;
        throw mrapi::EMrapiError("Driver with id " + HexId(driverId_) +
                                 " is not completely installed. Contact driver supplier.");
    }
    // A request that raises must not leave the reading commands locked or the driver in use.
    bool handedOver = false;
    // Undoes the flag and the acquired module on every exit, by return or by exception, unless the
    // worker has taken over. The member is a reference, so the destructor sees the value
    // handedOver has at the end and not the one at construction.
    struct TCleanup {
        TFoMain* window;
        engine::TModuleHandle module;
        bool& handedOver;
        ~TCleanup() {
            if (handedOver) return;
            window->readingRunning_ = false;
            engine::ReleaseDriver(module);
        }
    } cleanup{this, module, handedOver};

    std::int32_t channelRequest = -1;
    try {
        channelRequest = engine::MrapiChannelReadoutRequest(
            module, channel.data(), 0, static_cast<std::uint32_t>(mode), {&TFoMain::DriverLogCallback, this});
        std::int32_t meterRequest = -1, maxDuration = 0;
        // A false result skips the block: no worker is started, the channel request is still
        // completed below, and the cleanup object releases the driver.
        if (engine::MrapiMeterReadoutRequest(module, channelRequest, meter.data(), counters.data(),
                                             event.Handle(), &meterRequest, &maxDuration)) {
            TReadoutTestThread::TRequest request{module, channelRequest, meterRequest, maxDuration,
                                                 DriverName()};
            readoutThread_ = std::make_unique<TReadoutTestThread>(
                request, std::move(event),
                [this](const std::string& text, TLineColor c) { AddResultsLine(text, c); },
                [this](const std::string& state) {
                    // The state text comes from the worker, and a label may be changed only on the
                    // window's thread. The queued call carries its own copy of the text across.
                    QMetaObject::invokeMethod(
                        this, [this, state] { statusLine_->setText(Q(state)); }, Qt::QueuedConnection);
                },
                [this] { readingRunning_ = false; });
            readoutThread_->Start();
            // Set only after Start has returned, so a Start that raises still leaves the release
            // to the cleanup object.
            handedOver = true;
        }
    } catch (...) {
        // The channel request is completed before the exception goes on, because the cleanup
        // object releases the module only afterwards, when the function is left.
        if (!handedOver) engine::MrapiChannelReadoutRequestCompleted(module, channelRequest);
        throw;
    }
    // Reached with and without a worker; the channel request is closed once its single meter
    // request has been placed.
    engine::MrapiChannelReadoutRequestCompleted(module, channelRequest);
    UpdateActions();
}

void TFoMain::StopReading() {
    // Only asks the worker to end. The flag stays set until the worker's own callback clears it,
    // so a new reading cannot start before then.
    if (readingRunning_ && readoutThread_) readoutThread_->Terminate();
}

// ---------------------------------------------------------------------------
// Scans and receive

void TFoMain::SendScanMessage(int message, std::intptr_t wParam) {
    // The event may live on the stack because sendEvent handles it before it returns. postEvent
    // would take ownership and needs an object from the heap.
    TTesterEvent e(message, wParam);
    QCoreApplication::sendEvent(this, &e);
}

// Common path for the state callbacks of both scans. The refresh is posted before the state, so
// the last text is on screen before the end of the scan is handled. States other than 1 and 2
// change nothing in the scan handlers.
void TFoMain::ScanProgress(int message, std::uint8_t state, const std::string& text) {
    resultsLines_.AddProgress(text, clBlack, state == 3);
    QCoreApplication::postEvent(this, new TTesterEvent(WM_TESTER_RESULTS_CHANGED, 0));
    QCoreApplication::postEvent(this, new TTesterEvent(message, state));
}

// Handles a whole meter scan through one number: -1 starts it, -2 stops it, and 1 or 2 winds it
// up; anything else is ignored. meterScanModule_ is non-null exactly while a driver module is held
// for the scan.
void TFoMain::OnMeterScan(std::intptr_t wParam) {
    if (wParam == -1) {
        if (!CheckDriver()) return;
        if (channelSetupLine_.empty())
            return Warn("Unable to start scan of meters. It's necessary to set up the channel.");
        if (readingRunning_) return Warn("Unable to start scan of meters. Reading is running.");
        if (receiveRunning_) return Warn("Unable to start scan of channels. Receive is running.");
        const auto setup = SetupBuffer(channelSetupList_);
        const char* unsupported = "Unable to start scan of meters. Driver does not support scan function.";
        if (!engine::MrapiGetChannelInfo(driverId_, 0, setup.data(), 1)) return Warn(unsupported);
        // Reset before the scan starts, because the driver may report a meter before the start
        // call has returned.
        foundCount_ = 0;
        engine::TModuleHandle module = engine::AcquireDriver(engine::ApplicationWindowHandle(), driverId_, 0);
        if (module == nullptr)
            throw mrapi::EMrapiError("Driver with id " + HexId(driverId_) +
                                     " is not completely installed. Contact driver supplier.");
        // Stored before the start call for the same reason: PrintScannedMeterCallback reads it.
        meterScanModule_ = module;
        std::int32_t id = -1;
        try {
            id = engine::MrapiRunScanOfMeters(module, setup.data(), {&TFoMain::CountFoundMeter, this},
                                              {&TFoMain::MeterScanStateCallback, this},
                                              {&TFoMain::PrintScannedMeterCallback, this},
                                              {&TFoMain::DriverLogCallback, this});
        } catch (...) {
            // The pointer is cleared together with the release, so no later stop or wind-up uses a
            // module that was given back.
            meterScanModule_ = nullptr;
            engine::ReleaseDriver(module);
            throw;
        }
        meterScanId_ = id;
        // A negative id means that the driver refused the scan, so the module is released just as
        // after an exception.
        if (id < 0) {
            meterScanModule_ = nullptr;
            engine::ReleaseDriver(module);
            meterScanRunning_ = false;
            return Warn(unsupported);
        }
        meterScanRunning_ = true;
        UpdateActions();
        return;
    }
    if (wParam == -2) {
        if (meterScanModule_ == nullptr) return;
        engine::MrapiStopScanOfMeters(meterScanModule_, meterScanId_);
        // A stop does not wind up here. It posts state 1 to the window, so a stopped scan prints
        // its totals and releases the module through the same lines as one that ended by itself.
        QCoreApplication::postEvent(this, new TTesterEvent(WM_TESTER_METER_SCAN, 1));
        return;
    }
    if (wParam != 1 && wParam != 2) return;
    // A second end finds the module already released. The exception is shown as a message by the
    // Guarded call around this handler.
    if (meterScanModule_ == nullptr)
        throw mrapi::EMrapiError(
            "Driver finished scan procedure in invalid way (too many srExit,srError messages).");
    AddDetailsLine(Dashes(54), clWindowText);
    // The count is read through load() because the driver's callbacks raise it, possibly on
    // another thread.
    AddResultsLine("Number of detected meters : " + std::to_string(foundCount_.load()), clWindowText);
    AddResultsLine(Dashes(54), clWindowText);
    AddResultsLine("", clWindowText);
    AddResultsLine("", clWindowText);
    engine::ReleaseDriver(meterScanModule_);
    meterScanModule_ = nullptr;
    meterScanRunning_ = false;
    UpdateActions();
}

// Follows the same numbers as OnMeterScan with three differences: it needs no channel setup, the
// driver call returns a plain yes or no instead of an id, and a second end is passed over without
// an error.
void TFoMain::OnChannelScan(std::intptr_t wParam) {
    if (wParam == -1) {
        if (!CheckDriver()) return;
        if (readingRunning_) return Warn("Unable to start scan of channels. Reading is running.");
        if (receiveRunning_) return Warn("Unable to start scan of channels. Receive is running.");
        const char* unsupported = "Unable to start scan of channels. Driver does not support scan function.";
        // Query 0 is the driver's "Channel scanning" feature; it is asked of the driver as a whole
        // because no channel has been chosen yet.
        if (!engine::MrapiGetDriverInfo(driverId_, 0, 0)) return Warn(unsupported);
        foundCount_ = 0;
        engine::TModuleHandle module = engine::AcquireDriver(engine::ApplicationWindowHandle(), driverId_, 0);
        if (module == nullptr)
            throw mrapi::EMrapiError("Driver with id " + HexId(driverId_) +
                                     " is not completely installed. Contact driver supplier.");
        channelScanModule_ = module;
        bool started = false;
        try {
            // The module is already stored at this point, so a state that arrives early can be
            // matched to a running scan.
            started = engine::MrapiRunScanOfChannels(module, {&TFoMain::CountFoundChannel, this},
                                                     {&TFoMain::ChannelScanStateCallback, this},
                                                     {&TFoMain::DriverLogCallback, this});
        } catch (...) {
            channelScanModule_ = nullptr;
            engine::ReleaseDriver(module);
            throw;
        }
        // A refusal returns the module and leaves the tester idle, as an exception does, but with
        // a warning instead of an error.
        if (!started) {
            channelScanModule_ = nullptr;
            engine::ReleaseDriver(module);
            channelScanRunning_ = false;
            return Warn(unsupported);
        }
        channelScanRunning_ = true;
        UpdateActions();
        return;
    }
    if (wParam == -2) {
        if (channelScanModule_ == nullptr) return;
        engine::MrapiStopScanOfChannels(channelScanModule_);
        QCoreApplication::postEvent(this, new TTesterEvent(WM_TESTER_CHANNEL_SCAN, 1));
        return;
    }
    if (wParam != 1 && wParam != 2) return;
    if (channelScanModule_ == nullptr) return;  // already wound up
    AddResultsLine("Number of detected channels : " + std::to_string(foundCount_.load()), clWindowText);
    AddResultsLine(Dashes(54), clWindowText);
    AddResultsLine("", clWindowText);
    AddResultsLine("", clWindowText);
    engine::ReleaseDriver(channelScanModule_);
    // Clearing the pointer marks the scan as wound up; the test above relies on it when another
    // end arrives.
    channelScanModule_ = nullptr;
    channelScanRunning_ = false;
    UpdateActions();
}

// Starts listening for meters that send on their own. Unlike a reading it uses no worker here:
// data arrives through ReceiveDataCallback until StopReceive is called, and the module stays
// acquired all that time.
void TFoMain::StartReceive() {
    if (!CheckDriver()) return;
    if (channelSetupLine_.empty())
        return Warn("Unable to start receive. It's necessary to set up the channel.");
    if (meterScanRunning_ || channelScanRunning_) return Warn("Unable to start receive. Scan is running.");
    if (readingRunning_) return Warn("Unable to start receive. Reading is running.");
    // Set before the driver is touched; both failure paths below clear it again.
    receiveRunning_ = true;
    engine::TModuleHandle module = engine::AcquireDriver(engine::ApplicationWindowHandle(), driverId_, 0);
    if (module == nullptr) {
        receiveRunning_ = false;
        throw mrapi::EMrapiError("Driver with id " + HexId(driverId_) +
                                 " is not completely installed. Contact driver supplier.");
    }
    // Must be in place before the start call, since ReceiveDataCallback passes it on when data
    // arrives.
    receiveModule_ = module;
    const auto setup = SetupBuffer(channelSetupList_);
    std::int32_t id = -1;
    try {
        id = engine::MrapiStartReceive(module, setup.data(), {&TFoMain::ReceiveDataCallback, this},
                                       {&TFoMain::DriverLogCallback, this});
    } catch (...) {
        // An exception is folded into the refused case, so one block below undoes the flag, the
        // pointer and the acquired module for both.
        id = -1;
    }
    if (id == -1) {
        receiveRunning_ = false;
        receiveModule_ = nullptr;
        engine::ReleaseDriver(module);
        return;
    }
    receiveId_ = id;
    AddResultsLine(Dashes(54), clWindowText);
    AddResultsLine("Receiving was started ... ", clWindowText);
    AddResultsLine(Dashes(54), clWindowText);
    UpdateActions();
}

// Does nothing when no receive is active, so it can be called twice. The driver is told to stop
// before its module is released, as it would otherwise be calling back through a module already
// given up.
void TFoMain::StopReceive() {
    if (receiveModule_ == nullptr) return;
    engine::MrapiStopReceive(receiveModule_, receiveId_);
    AddResultsLine("Receiving was stopped ... ", clWindowText);
    AddResultsLine(Dashes(54), clWindowText);
    engine::ReleaseDriver(receiveModule_);
    receiveModule_ = nullptr;
    receiveRunning_ = false;
    UpdateActions();
}

// ---------------------------------------------------------------------------
// Driver callbacks

void TFoMain::DriverLogCallback(void* object, const char16_t* text) {
    // The driver knows only a plain function and a pointer; the pointer is the window that was
    // passed along with the callback. The text is converted to a string of our own before it is
    // stored.
    static_cast<TFoMain*>(object)->AddDetailsLine(mrapi::ReadSetupText(text), clWindowText);
}

void TFoMain::MeterScanStateCallback(void* object, std::uint8_t state, const char16_t* text) {
    // Differs from the channel version only in the message number, which decides whether
    // OnMeterScan or OnChannelScan sees the state.
    static_cast<TFoMain*>(object)->ScanProgress(WM_TESTER_METER_SCAN, state, mrapi::ReadSetupText(text));
}

void TFoMain::ChannelScanStateCallback(void* object, std::uint8_t state, const char16_t* text) {
    static_cast<TFoMain*>(object)->ScanProgress(WM_TESTER_CHANNEL_SCAN, state, mrapi::ReadSetupText(text));
}

// Only counts. The meter's details are printed by PrintScannedMeterCallback, which the driver
// receives beside this one.
void TFoMain::CountFoundMeter(void* object, const char16_t*, const char16_t*, std::int32_t,
                              const std::uint8_t*, const std::uint8_t*, const std::uint8_t*,
                              const char16_t*) {
    ++static_cast<TFoMain*>(object)->foundCount_;
}

void TFoMain::CountFoundChannel(void* object, const char16_t*, const char16_t*, const std::uint8_t*) {
    ++static_cast<TFoMain*>(object)->foundCount_;
}

void TFoMain::PrintScannedMeterCallback(void* object, std::int32_t meterRequestId,
                                        const TMrapiMeterReadout* record) {
    auto* self = static_cast<TFoMain*>(object);
    if (record == nullptr) return;
    // Module and scan id come from the window's fields, so the record is printed in the context of
    // the scan that is running now.
    PrintScannedMeter(self->meterScanModule_, self->meterScanId_, meterRequestId, *record,
                      [self](const std::string& text, TLineColor c) { self->AddResultsLine(text, c); });
}

void TFoMain::ReceiveDataCallback(void* object, std::int32_t meterRequestId,
                                  const std::uint8_t* siteIdentifier) {
    auto* self = static_cast<TFoMain*>(object);
    // A missing site identifier becomes an empty string, so the printing code below always gets a
    // valid string to point to.
    const std::string site =
        siteIdentifier != nullptr ? mrapi::ReadShortStringPtr(siteIdentifier) : std::string();
    const TLineSink sink = [self](const std::string& text, TLineColor c) { self->AddResultsLine(text, c); };
    // The closing dashes are added only when the print function reports true.
    if (PrintMeterReadouts(self->receiveModule_, self->receiveId_, meterRequestId, &site, self->DriverName(), sink))
        sink(Dashes(54), clWindowText);
}

// ---------------------------------------------------------------------------
// Shutdown

void TFoMain::Shutdown() {
    // Runs once; later calls return at once. The destructor calls it, so an earlier call by the
    // owner makes that one harmless.
    if (shutDown_) return;
    shutDown_ = true;
    // No timed update should touch the actions while the window is being taken apart.
    actionTimer_->stop();
    // 1: the reading ends and its worker is joined.
    if (readoutThread_) readoutThread_->Terminate();
    readoutThread_.reset();
    // 2: scans are stopped first, so that the driver calls back no more,
    // then wound up as by their end.
    if (meterScanModule_ != nullptr) {
        Guarded([&] { engine::MrapiStopScanOfMeters(meterScanModule_, meterScanId_); });
        // Calls the handler directly with state 1 instead of posting it, so the totals are printed
        // and the module is released before the next step.
        Guarded([&] { OnMeterScan(1); });
        // Delivers events still in the queue while the panes they refresh exist.
        QCoreApplication::processEvents();
    }
    if (channelScanModule_ != nullptr) {
        Guarded([&] { engine::MrapiStopScanOfChannels(channelScanModule_); });
        Guarded([&] { OnChannelScan(1); });
        QCoreApplication::processEvents();
    }
    // 3: receive.
    if (receiveModule_ != nullptr) Guarded([&] { StopReceive(); });
    // 4: toolbars and placement.
    if (engine::AppRegistry) {
        Guarded([&] {
            // Toolbars and placement have to be written while AppRegistry is still there; it is
            // released in the last step.
            engine::AppRegistry->WriteString(kToolbarStorage, "State", saveState().toBase64().toStdString());
            engine::AppRegistry->WriteString(kFormStorage, "Geometry",
                                             saveGeometry().toBase64().toStdString());
        });
    }
    // 5: the driver is done before the panes go.
    Guarded([] { engine::UnloadAllDrivers(); });
    engine::DriverList().Clear();
    // Both calls take this window out of the engine, which would otherwise keep a lambda and a
    // handle that refer to a destroyed object.
    engine::SetUserMessageHandler({});
    engine::SetApplicationWindowHandle(0);
    // 6.
    engine::AppRegistry.reset();
}

// Runs before the members are destroyed, so line lists and panes are still valid while the driver
// is stopped and unloaded.
TFoMain::~TFoMain() { Shutdown(); }

}  // namespace tester
