/*
 * Shows the image files of one point, one at a time, and keeps additions and removals revocable
 * until the editor saves or cancels. An added file is copied into the folder at once, while a
 * removed one only leaves files_ and stays on disk. Load must come first, as it sets the folder
 * and the id that form each file name. Changes of the list or position go through ShowPicture,
 * which loads the pixmap and then updates the view and the buttons.
 */
#include "host/ui/points/Fr_MstPict.h"

#include "framework/Un_MrapiDateTime.h"
#include "host/engine/settings/Un_HostTime.h"
#include "host/ui/common/Un_DialogBoxes.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QToolBar>
#include <QVBoxLayout>

#include <cstdio>
#include <set>
#include <stdexcept>

namespace ui {

namespace fs = std::filesystem;

namespace {

// One set for the whole process, holding the negative ids now given to editors. No lock guards it,
// so it must be used from the main thread only.
std::set<std::int64_t>& IdsInUse() {
    static std::set<std::int64_t> ids;
    return ids;
}

QString Stamp() {
    const mrapi::TDateTimeParts p = mrapi::DecodeDateTime(engine::UTCNow());
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%03d", p.year, p.month, p.day, p.hour, p.minute,
                  p.second, p.millisecond);
    return QString::fromLatin1(text);
}

}  // namespace

// The minus sign becomes a second underscore: 12 gives "IMG_12_" and -12 gives "IMG__12_". The
// closing underscore keeps the prefix of point 1 from matching the files of point 12.
std::string TFrMstPict::Prefix(std::int64_t id) {
    return id < 0 ? "IMG__" + std::to_string(-id) + "_" : "IMG_" + std::to_string(id) + "_";
}

TFrMstPict::TFrMstPict(QWidget* parent) : TAMRFrame(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QToolBar(this);
    AcAdd = bar->addAction("Add picture...");
    AcRemove = bar->addAction("Remove picture");
    bar->addSeparator();
    AcFirst = bar->addAction("First");
    AcPrior = bar->addAction("Previous");
    AcNext = bar->addAction("Next");
    AcLast = bar->addAction("Last");
    bar->addSeparator();
    LblCounter = new QLabel("# 0/0 ", bar);
    bar->addWidget(LblCounter);
    ChBFit = new QCheckBox("Fit image to window", bar);
    bar->addWidget(ChBFit);
    layout->addWidget(bar);
    ScrollBox = new QScrollArea(this);
    Image = new QLabel(ScrollBox);
    Image->setAlignment(Qt::AlignCenter);
    ScrollBox->setWidget(Image);
    ScrollBox->setAlignment(Qt::AlignCenter);
    layout->addWidget(ScrollBox, 1);
    // QPixmap is no QObject, so no parent frees it; the destructor does.
    pixmap_ = new QPixmap();

    connect(AcAdd, &QAction::triggered, this, [this] {
        const QString file = DialogBoxes().OpenFile(this, "Add picture", QString(),
                                                    "JPEG image (*.jpg *.jpeg);;All Files (*)");
        if (!file.isEmpty()) AddPicture(file);
        UpdateActions();
    });
    connect(AcRemove, &QAction::triggered, this, [this] { RemovePicture(true); });
    connect(AcFirst, &QAction::triggered, this, [this] { ShowPicture(0); });
    connect(AcPrior, &QAction::triggered, this, [this] { ShowPicture(index_ - 1); });
    connect(AcNext, &QAction::triggered, this, [this] { ShowPicture(index_ + 1); });
    connect(AcLast, &QAction::triggered, this, [this] { ShowPicture(static_cast<int>(files_.size()) - 1); });
    connect(ChBFit, &QCheckBox::toggled, this, [this] { ShowImage(); });
    UpdateActions();
}

TFrMstPict::~TFrMstPict() {
    delete pixmap_;
    if (id_ < 0 && id_ != -5) FreePictureId(id_);
}

// Tries -1, -2 and so on until an id is neither reserved nor used by a file. With -1 reserved and
// a leftover "IMG__2_..." on disk it returns -3. The reservation is needed because a new point has
// no file until its first picture is added.
std::int64_t TFrMstPict::NewPictureId(const std::string& databaseFolder) {
    const fs::path folder = fs::path(databaseFolder) / "pictures";
    for (std::int64_t n = 1;; ++n) {
        if (IdsInUse().count(-n)) continue;
        bool used = false;
        std::error_code ec;
        if (fs::is_directory(folder, ec))
            for (const auto& e : fs::directory_iterator(folder, ec))
                if (e.path().filename().string().rfind(Prefix(-n), 0) == 0) {
                    used = true;
                    break;
                }
        if (used) continue;
        IdsInUse().insert(-n);
        return -n;
    }
}

// Drops only the reservation. Files that still carry the prefix go on blocking the id in
// NewPictureId.
void TFrMstPict::FreePictureId(std::int64_t id) { IdsInUse().erase(id); }

// Loading the id already shown keeps the list with its pending changes. An error in creating the
// folder is ignored here; the list then simply stays empty.
void TFrMstPict::Load(const std::string& databaseFolder, std::int64_t id) {
    folder_ = fs::path(databaseFolder) / "pictures";
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (id == id_) return;
    id_ = id;
    ReadList();
}

void TFrMstPict::ReadList() {
    files_.clear();
    added_.clear();
    removed_.clear();
    index_ = -1;
    const std::string prefix = Prefix(id_);
    std::error_code ec;
    if (fs::is_directory(folder_, ec))
        for (const auto& e : fs::directory_iterator(folder_, ec))
            if (e.is_regular_file(ec) && e.path().filename().string().rfind(prefix, 0) == 0)
                files_ << QString::fromStdString(e.path().string());
    // A directory is read in no particular order; sorting puts stamped names of one id oldest
    // first.
    files_.sort(Qt::CaseInsensitive);
    ShowPicture(files_.isEmpty() ? -1 : 0);
}

bool TFrMstPict::AddPicture(const QString& file) {
    const QString ext = QFileInfo(file).suffix().isEmpty() ? QString() : "." + QFileInfo(file).suffix();
    const QString target =
        QString::fromStdString((folder_ / Prefix(id_)).string()) + Stamp() + ext;
    // QFile::copy does not overwrite, so an existing target has to go first.
    if (QFile::exists(target)) QFile::remove(target);
    if (!QFile::copy(file, target)) {
        ShowBox(this, TBoxKind::Error, "This image couldn't be inserted.");
        return false;
    }
    files_ << target;
    files_.sort(Qt::CaseInsensitive);
    added_ << target;
    // The new stamp is the latest and sorts last, so the last index is the picture just added.
    ShowPicture(static_cast<int>(files_.size()) - 1);
    return true;
}

// The file stays on disk, which lets CancelChanges bring it back. The next picture moves into the
// freed index; at the end the one before is shown: of 3 pictures, removing index 2 gives min(2, 1)
// = 1. A picture added and removed in one session is in both lists, so save and cancel each delete
// it.
void TFrMstPict::RemovePicture(bool ask) {
    if (index_ < 0 || index_ >= files_.size()) return;
    if (ask && !ShowBox(this, TBoxKind::Question, "Do you really want to delete the picture?")) return;
    removed_ << files_.takeAt(index_);
    ShowPicture(files_.isEmpty() ? -1 : std::min(index_, static_cast<int>(files_.size()) - 1));
}

// Clamps the index, so callers may pass index_ - 1 or index_ + 1 unchecked. The empty list needs
// its own branch, as std::clamp requires a lower bound not above the upper, here 0 and -1.
void TFrMstPict::ShowPicture(int index) {
    if (files_.isEmpty()) {
        index_ = -1;
    } else {
        index_ = std::clamp(index, 0, static_cast<int>(files_.size()) - 1);
    }
    *pixmap_ = index_ >= 0 ? QPixmap(files_[index_]) : QPixmap(1, 1);
    if (index_ < 0) pixmap_->fill(Qt::transparent);
    ShowImage();
    UpdateActions();
}

// Scales from the full pixmap_ each time, not from the label's picture, so repeated resizing does
// not degrade the image. A file that could not be read gives a null pixmap, which takes the
// unscaled branch.
void TFrMstPict::ShowImage() {
    if (ChBFit->isChecked() && !pixmap_->isNull()) {
        ScrollBox->setWidgetResizable(true);
        Image->setPixmap(pixmap_->scaled(ScrollBox->viewport()->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } else {
        ScrollBox->setWidgetResizable(false);
        Image->setPixmap(*pixmap_);
        Image->adjustSize();
    }
}

void TFrMstPict::resizeEvent(QResizeEvent* e) {
    TAMRFrame::resizeEvent(e);
    if (ChBFit->isChecked()) ShowImage();
}

void TFrMstPict::UpdateActions() {
    const int n = static_cast<int>(files_.size());
    // An empty list has index_ -1 and so shows "# 0/0".
    LblCounter->setText(QString("# %1/%2 ").arg(index_ + 1).arg(n));
    AcRemove->setEnabled(n > 0);
    AcFirst->setEnabled(n > 0 && index_ != 0);
    AcPrior->setEnabled(n > 0 && index_ != 0);
    AcNext->setEnabled(n > 0 && index_ != n - 1);
    AcLast->setEnabled(n > 0 && index_ != n - 1);
}

// With an unchanged id only the removed files are deleted. Otherwise the prefix is exchanged and
// the rest of the name kept: from -3 to 57, "IMG__3_<stamp>.jpg" becomes "IMG_57_<stamp>.jpg". A
// failed rename throws before id_ changes and before the reservation is given back.
void TFrMstPict::SaveChanges(std::int64_t id) {
    for (const QString& f : removed_) QFile::remove(f);
    removed_.clear();
    added_.clear();
    if (id == id_) return;
    const std::string from = Prefix(id_);
    const std::string to = Prefix(id);
    for (const QString& f : files_) {
        const fs::path path = f.toStdString();
        const std::string name = path.filename().string();
        if (name.rfind(from, 0) != 0) continue;
        std::error_code ec;
        fs::rename(path, folder_ / (to + name.substr(from.size())), ec);
        if (ec) throw std::runtime_error("Images couldn't be saved.");
    }
    if (id_ < 0) FreePictureId(id_);
    id_ = id;
    ReadList();
}

// The copies are deleted before ReadList, which would otherwise list them again; removed pictures
// reappear because their files were never touched.
void TFrMstPict::CancelChanges() {
    for (const QString& f : added_) QFile::remove(f);
    added_.clear();
    removed_.clear();
    ReadList();
}

void TFrMstPict::DeletePictures(const std::string& databaseFolder, std::int64_t id) {
    const fs::path folder = fs::path(databaseFolder) / "pictures";
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return;
    const std::string prefix = Prefix(id);
    // Collects the paths first, since it is unspecified whether a running directory_iterator
    // notices deletions. A file that cannot be deleted is left without a message.
    std::vector<fs::path> victims;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().filename().string().rfind(prefix, 0) == 0) victims.push_back(e.path());
    for (const auto& p : victims) fs::remove(p, ec);
}

}  // namespace ui
