// The "Pictures" page of the metering-point editor: pictures of the site as
// files "IMG_<id>_<UTC stamp><ext>" in the database folder's "pictures"
// subfolder. Additions and removals wait for the save (removed files are
// deleted then) or the cancel (added files are deleted then). A point not
// yet saved has a negative id of its own editor ("IMG__<n>_..."), so two new
// points, or files a crash left behind, never mix; the save renames them to
// the new point's id. Main thread of the editor.
#pragma once

#include "host/ui/frames/Fr_AMRFrame.h"

#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <string>

class QAction;
class QCheckBox;
class QLabel;
class QScrollArea;

namespace ui {

class TFrMstPict : public TAMRFrame {
    Q_OBJECT
public:
    explicit TFrMstPict(QWidget* parent);
    ~TFrMstPict() override;

    void Load(const std::string& databaseFolder, std::int64_t id);
    bool IsModified() const { return !added_.isEmpty() || !removed_.isEmpty(); }
    // Throws std::runtime_error "Images couldn't be saved." when a file cannot be renamed.
    void SaveChanges(std::int64_t id);
    void CancelChanges();
    static void DeletePictures(const std::string& databaseFolder, std::int64_t id);
    // A negative id for a new point's pictures that no file and no other
    // editor uses; FreePictureId gives it back.
    static std::int64_t NewPictureId(const std::string& databaseFolder);
    static void FreePictureId(std::int64_t id);

    // Copies file in as a new picture; false (with the error box) when it fails.
    bool AddPicture(const QString& file);
    void RemovePicture(bool ask = true);
    void ShowPicture(int index);

    const QStringList& Files() const { return files_; }
    int ShownIndex() const { return index_; }
    std::int64_t LoadedId() const { return id_; }
    std::filesystem::path Folder() const { return folder_; }

    QAction* AcAdd;
    QAction* AcRemove;
    QAction* AcFirst;
    QAction* AcPrior;
    QAction* AcNext;
    QAction* AcLast;
    QCheckBox* ChBFit;
    QLabel* LblCounter;
    QLabel* Image;
    QScrollArea* ScrollBox;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void ReadList();
    void UpdateActions();
    void ShowImage();
    static std::string Prefix(std::int64_t id);

    std::filesystem::path folder_;
    std::int64_t id_ = -5;
    QStringList files_;
    QStringList added_;
    QStringList removed_;
    int index_ = -1;
    QPixmap* pixmap_ = nullptr;
};

}  // namespace ui
