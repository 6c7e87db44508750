/*
 * Drives the grid export dialog and its settings-only variant through their real widgets, while
 * the file chooser, the error display and the shell opener are replaced by recording lambdas. A
 * test queues an action with OnShown, then makes the modal call; the action runs inside the
 * dialog's event loop and must end by clicking a button, or the call would not return. Afterwards
 * the test compares the recorded requests, the written files and the stored settings with what the
 * clicks should have caused. The order matters: an action queued after the call would come too
 * late.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QDir>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <fstream>
#include <sstream>

#include "host/engine/settings/Un_Registry.h"
#include "host/engine/tests/GridExportFixture.h"
#include "host/ui/common/Un_ShellExecute.h"
#include "host/ui/frames/Di_GridWysiwygExport.h"
#include "host/ui/tests/UiTestSupport.h"

using namespace ui;
namespace fs = std::filesystem;

namespace {

// Holds the recorders and a temporary folder. GoogleTest builds a new fixture for each test, so
// the vectors start empty and no settings carry over from one test to the next.
class GridExportDialog : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::App();
        store = std::make_unique<engine::TRovRegIniFile>(tmp.path / "u.ini", "\\Software\\Vantor\\1.0");
        // The hooks are shared by the whole program, so SetUp installs lambdas bound to the
        // current fixture before a dialog can call them.
        ChooseExportFile = [this](QWidget*, const QString& title, const QString& folder,
                                  const QString& filter, const QString& suffix) {
            asked.push_back({title, folder, filter, suffix});
            return answer;
        };
        ShowExportError = [this](QWidget*, const QString& text) { errors.push_back(text); };
        SetShellOpenHandler([this](const std::string& path) {
            opened.push_back(path);
            return true;
        });
    }
    // Runs action on the dialog once it is shown modally.
    void OnShown(std::function<void(TDialogcxGridWysiwygExport&)> action) {
        // A zero timer fires only when an event loop runs, which here is the dialog's own. The
        // function is copied into the lambda because the parameter is gone by then. If the active
        // modal window is of another type or absent, the action is skipped.
        QTimer::singleShot(0, [action] {
            if (auto* d = qobject_cast<TDialogcxGridWysiwygExport*>(QApplication::activeModalWidget()))
                action(*d);
        });
    }
    // Binary mode keeps line ends as written, so contents compare byte for byte. A file that
    // cannot be opened gives an empty string.
    static std::string Read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    struct TAsked {
        QString title, folder, filter, suffix;
    };
    // Declared before store so that it is destroyed after it: the ini file's folder outlives the
    // object that uses it.
    uitest::TempDir tmp;
    std::unique_ptr<engine::TRovRegIniFile> store;
    gridexport_test::TFixtureGrid grid;
    // The path the replaced file chooser returns; empty means the user cancelled.
    QString answer;
    std::vector<TAsked> asked;
    std::vector<QString> errors;
    std::vector<std::string> opened;
    const std::string key = "Export";
};

}  // namespace

TEST_F(GridExportDialog, ExportsWithTheChosenSettingsAndRemembersThemAndTheFolder) {
    // Given without an extension. The hook returns it unchanged, so the ".txt" expected below has
    // to be added by the export.
    answer = QString::fromStdString((tmp.path / "list").string());
    // Set inside the action and checked after the call, which also proves that the action ran.
    bool defaultsSeen = false;
    OnShown([&](TDialogcxGridWysiwygExport& d) {
        EXPECT_EQ(d.windowTitle(), "WYSIWYG Export");
        defaultsSeen = d.WysiwygGroupSaveAll->ItemIndex() == 1 && d.WysiwygExpand->isChecked() &&
                       d.WysiwygOpen->isChecked() && d.WysiwygGroupType->ItemIndex() == 0 &&
                       d.xRadioGroupDelimiter->ItemIndex() == 1 && !d.xRadioGroupDelimiter->isEnabled() &&
                       d.BtnExport->text() == "Export" && d.BtnExport->isDefault();
        // Type 3 is the text format, the one for which the delimiter group is enabled; under type
        // 0 it was disabled.
        d.WysiwygGroupType->SetItemIndex(3);
        EXPECT_TRUE(d.xRadioGroupDelimiter->isEnabled());
        d.xRadioGroupDelimiter->SetItemIndex(2);
        d.WysiwygGroupSaveAll->SetItemIndex(0);
        d.BtnExport->click();
    });
    ASSERT_TRUE(ShowGridExportDialog(grid, store.get(), key));
    EXPECT_TRUE(defaultsSeen);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Select file to export");
    // No folder used yet: the documents folder, with a proposed name.
    EXPECT_EQ(asked[0].folder,
              QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).filePath("Export.txt"));
    EXPECT_EQ(asked[0].filter, "Text files (*.txt);;All Files (*.*)");
    EXPECT_EQ(asked[0].suffix, "txt");
    const fs::path file = tmp.path / "list.txt";
    // Delimiter index 2 is the semicolon. The location contains a semicolon and quotes, so it is
    // wrapped in quotes and its inner quotes are doubled, while 12.5 stays bare. The last row has
    // an empty location and therefore ends in a semicolon.
    EXPECT_EQ(Read(file),
              "Site;Value;Location\nChannel: North\nA-1;12.5;\"Main, \"\"east\"\"; wing\"\n"
              "Channel: South\nB-10;1000;\n");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], file.string());
    const std::string folder = tmp.path.string() + "/";
    // The fallback passed to each read differs from the expected value, so a setting that was
    // never written fails the check.
    EXPECT_EQ(store->ReadInteger(key, "WysiwygGroupSaveAll", -1), 0);
    EXPECT_TRUE(store->ReadBool(key, "WysiwygExpand", false));
    EXPECT_TRUE(store->ReadBool(key, "WysiwygOpen", false));
    EXPECT_EQ(store->ReadInteger(key, "WysiwygGroupType", -1), 3);
    EXPECT_EQ(store->ReadInteger(key, "xRadioGroupDelimiter", -1), 2);
    EXPECT_EQ(store->ReadString(key, "WYSIWYG_LastDir", ""), folder);

    // The next export starts where the last one went, with its settings;
    // an Excel export is a workbook and is not opened when unchecked.
    answer = QString::fromStdString((tmp.path / "book.xlsx").string());
    OnShown([&](TDialogcxGridWysiwygExport& d) {
        EXPECT_EQ(d.WysiwygGroupType->ItemIndex(), 3);
        EXPECT_EQ(d.xRadioGroupDelimiter->ItemIndex(), 2);
        EXPECT_EQ(d.WysiwygGroupSaveAll->ItemIndex(), 0);
        d.WysiwygGroupType->SetItemIndex(2);
        EXPECT_FALSE(d.xRadioGroupDelimiter->isEnabled());
        d.WysiwygOpen->setChecked(false);
        d.BtnExport->click();
    });
    ASSERT_TRUE(ShowGridExportDialog(grid, store.get(), key));
    ASSERT_EQ(asked.size(), 2u);
    // The proposed name combines the remembered folder with the extension of the type now
    // selected, not the one used last time.
    EXPECT_EQ(asked[1].folder, QDir(QString::fromStdString(folder)).filePath("Export.xlsx"));
    EXPECT_EQ(asked[1].filter, "Microsoft Excel files (*.xlsx);;All Files (*.*)");
    // A workbook is a zip package, and zip data starts with these two letters.
    EXPECT_EQ(Read(tmp.path / "book.xlsx").substr(0, 2), "PK");
    // Still the single entry from the first export.
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(GridExportDialog, TheListsKeyFromTheRootKeepsTheSettingsUnderExportOnce) {
    const std::string root = engine::RegistryRootKey;
    // With the global root pointing at the store's own root, the full key passed below lies inside
    // the store. The dialog has to reduce it to "Export"; otherwise the root would appear twice in
    // the section name.
    engine::RegistryRootKey = store->RootKeyPath();
    answer = QString::fromStdString((tmp.path / "list").string());
    OnShown([](TDialogcxGridWysiwygExport& d) {
        d.WysiwygGroupType->SetItemIndex(3);
        d.BtnExport->click();
    });
    ASSERT_TRUE(ShowGridExportDialog(grid, store.get(), engine::RegistryRootKey + "\\Export"));
    engine::RegistryRootKey = root;
    EXPECT_EQ(store->ReadInteger(key, "WysiwygGroupType", -1), 3);
    const std::string text = Read(tmp.path / "u.ini");
    EXPECT_NE(text.find("[Software\\Vantor\\1.0\\Export]"), std::string::npos) << text;
    // First and last position agree only if the name occurs once. Absence would also satisfy this,
    // but the read above has already shown that the value exists.
    EXPECT_EQ(text.find("WysiwygGroupType"), text.rfind("WysiwygGroupType")) << text;
}

TEST_F(GridExportDialog, CancelAndAFailedWriteLeaveNoFileAndSayWhy) {
    OnShown([](TDialogcxGridWysiwygExport& d) { d.BtnCancel->click(); });
    EXPECT_FALSE(ShowGridExportDialog(grid, store.get(), key));
    EXPECT_TRUE(asked.empty());
    // Cancelling must not even create the key.
    EXPECT_FALSE(store->KeyExists(key));

    answer.clear();  // the file dialog cancelled
    OnShown([](TDialogcxGridWysiwygExport& d) { d.BtnExport->click(); });
    EXPECT_FALSE(ShowGridExportDialog(grid, store.get(), key));
    // Clicking Export is not enough to store settings: without a chosen file nothing is
    // remembered.
    EXPECT_FALSE(store->KeyExists(key));

    // A folder that cannot be made: its parent is a file.
    { std::ofstream(tmp.path / "afile") << "not a folder"; }
    const fs::path target = tmp.path / "afile" / "missing" / "grid.html";
    answer = QString::fromStdString(target.string());
    OnShown([](TDialogcxGridWysiwygExport& d) { d.BtnExport->click(); });
    // Runs without a settings store, so the dialog has to work from its defaults.
    EXPECT_FALSE(ShowGridExportDialog(grid, nullptr, key));
    ASSERT_EQ(errors.size(), 1u);
    // Only the start is compared; the reason after the colon is left open.
    EXPECT_TRUE(
        errors[0].startsWith(QString::fromStdString("Cannot write the file " + target.string() + ": ")))
        << errors[0].toStdString();
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(GridExportDialog, SettingsOnlyModeMapsTheDelimiterAndTouchesNoSettings) {
    // Indexes 0 to 3 of the delimiter group mean none, comma, semicolon and tab. In the third row
    // "|" matches none of them, so index 0 is shown and OK turns the text into an empty string. In
    // the last row Cancel discards type 3 and the comma, leaving 2 and ";".
    const struct {
        const char* name;
        int type;
        std::string delimiter;
        int shownDelimiter;
        bool textEnabled;
        int chooseType, chooseDelimiter;
        bool ok;
        int typeAfter;
        std::string delimiterAfter;
    } cases[] = {
        {"comma, switch to tab", 3, ",", 1, true, 3, 3, true, 3, "\t"},
        {"semicolon", 3, ";", 2, true, 3, 2, true, 3, ";"},
        {"other text shows as none", 3, "|", 0, true, 3, 0, true, 3, ""},
        {"html keeps the delimiter off", 0, "\t", 3, false, 1, 3, true, 1, "\t"},
        {"cancel changes nothing", 2, ";", 2, false, 3, 1, false, 2, ";"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Passed by reference and used both ways: the values preset the dialog and receive the
        // choice on OK.
        int type = c.type;
        std::string delimiter = c.delimiter;
        OnShown([&](TDialogcxGridWysiwygExport& d) {
            EXPECT_EQ(d.xRadioGroupDelimiter->ItemIndex(), c.shownDelimiter);
            EXPECT_EQ(d.xRadioGroupDelimiter->isEnabled(), c.textEnabled);
            // Only the format can be edited in this mode, so the controls that concern an actual
            // export are disabled.
            EXPECT_FALSE(d.WysiwygGroupSaveAll->isEnabled());
            EXPECT_FALSE(d.WysiwygExpand->isEnabled());
            EXPECT_FALSE(d.WysiwygOpen->isEnabled());
            EXPECT_FALSE(d.WysiwygOpen->isChecked());
            EXPECT_EQ(d.BtnExport->text(), "OK");
            d.WysiwygGroupType->SetItemIndex(c.chooseType);
            d.xRadioGroupDelimiter->SetItemIndex(c.chooseDelimiter);
            (c.ok ? d.BtnExport : d.BtnCancel)->click();
        });
        EXPECT_EQ(EditExportFormat(nullptr, type, delimiter), c.ok);
        EXPECT_EQ(type, c.typeAfter);
        EXPECT_EQ(delimiter, c.delimiterAfter);
    }
    EXPECT_TRUE(asked.empty());
    // The fixture's store exists but was never written, so its file must not have appeared.
    EXPECT_FALSE(fs::exists(tmp.path / "u.ini"));
}
