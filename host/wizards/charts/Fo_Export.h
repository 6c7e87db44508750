// The export-set window: a top-level window of its own (on the taskbar)
// around one export-set frame. One window per set: its Tag is the set's
// ID_CHR and opening the set again brings that window forward, refreshed.
// All export windows share one stored placement ("Form Storage\TFoExport").
//
// The main form's notifications for export windows reach the window (it
// registers as TAMRFormClass::Export) and are posted on to the frame,
// except WM_AMR_SETUPCHANGED: its lParam names the set that changed, and
// only this window's set reloads the frame. Closing the window frees it
// (and with it the frame, which stores the grid layout and lets a quick set
// go); when it was the last window of the program, the program ends.
//
// ShowExportSet registers itself as the entry point "TFoExport.ShowExportSet"
// when the program starts. Main thread only; a set that cannot be opened
// raises TExport's error and shows no window.
#pragma once

#include <QMainWindow>

#include <cstdint>
#include <filesystem>
#include <string>

namespace wizards {

class TFrExport;

class TFoExport : public QMainWindow {
    Q_OBJECT
public:
    static void ShowExportSet(const std::filesystem::path& databaseDir, std::int32_t exportSetId);
    // The open window of the set; nullptr when there is none.
    static TFoExport* Find(std::int32_t exportSetId);

    std::int32_t Tag() const { return tag_; }
    TFrExport* Frame() const { return frame_; }
    void UpdateCaption();

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    TFoExport(std::int32_t exportSetId, const std::filesystem::path& databaseDir);

    std::int32_t tag_;
    bool closed_ = false;  // closed, waiting to be freed
    TFrExport* frame_ = nullptr;
};

// Registers ShowExportSet as the entry point of the export windows; done once
// when the program starts.
void RegisterExportWindow();

}  // namespace wizards
