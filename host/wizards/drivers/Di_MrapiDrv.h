// The "Channel drivers" dialog: every driver library beside the program, with
// the name and description the driver itself reports, and below each driver
// the version strings of its library file. "&About driver" shows the
// focused driver's own about box.
//
// The libraries are discovered again at each opening, so a library copied
// there while the program runs is listed. Asking a driver for its name loads
// it (it stays loaded until the driver list unloads it). The version strings
// are read from the file's ELF note ".note.vtr.version" (owner "Vantor",
// type 1, written by the build) without loading it; a file that has none, or
// that is not a sound ELF file, simply gives none.
//
// Main thread only. A driver that cannot be loaded stops the opening with
// the driver wrappers' EMrapiError.
#pragma once

#include <QDialog>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

class QAction;
class QPushButton;
class QTreeWidget;

namespace wizards {

// (caption, value) of each version string found in the file, in the
// dialog's order ("Company name", "File description", ...). Empty for a
// missing or unreadable file, a file that is not ELF, a damaged header or
// section table, or no note.
std::vector<std::pair<std::string, std::string>> ReadDriverVersionStrings(const std::filesystem::path& file);

class TDiMrapiDrv : public QDialog {
    Q_OBJECT
public:
    // FormCreate: placement and grid layout restored, columns created.
    explicit TDiMrapiDrv(QWidget* parent = nullptr);
    // FormDestroy: the grid layout and placement are stored.
    ~TDiMrapiDrv() override;

    // Driver rows: "Driver Name", "Driver Description" and the hidden
    // "Driver ID"; their child rows: the version caption and value.
    QTreeWidget* cxgrDrivers;
    QAction* AcAboutDriver;
    QPushButton* BtAboutDriver;
    QPushButton* BtClose;

    void CreateColumns();
    // One row for entry index of the driver list, with its version rows.
    void AddDriverRow(int index);
    // Enabled exactly while a driver row (not a version row) is focused.
    void UpdateAboutButton();
    void AcAboutDriverExecute();

    // The driver id of a driver row, -1 for a version row or none.
    int FocusedDriverId() const;

protected:
    void showEvent(QShowEvent* e) override;

private:
    bool widthsSet_ = false;  // the stored layout's widths, or those of the first showing
};

// The folder the dialog discovers drivers in; empty: the program's folder
// (the executable's when no program runs).
void SetChannelDriversFolder(std::filesystem::path folder);
const std::filesystem::path& ChannelDriversFolder();

// Discovers the drivers again and shows the dialog modally; with no driver
// only the error "No Channel driver is installed.". Errors of the drivers
// propagate.
void ShowChannelDriversDialog(QWidget* parent = nullptr);

}  // namespace wizards
