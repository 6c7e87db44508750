/*
 * Leads the user through three steps: pick a file, load it into the work table, then choose
 * options and merge. The second and third buttons are unlocked by the step before them. The
 * constructor creates the work tables and opens the preview query on them, and the destructor
 * closes the query and drops the tables. The query is also closed while the wizard runs and
 * reopened when it succeeds. The registry key must be set before LoadLastFile(), which reads the
 * remembered file name that done() writes.
 */
#include "host/wizards/import/Di_ReadersMtrImp.h"

#include "host/engine/database/Dm_ReadersMain.h"
#include "host/engine/lists/Un_PagedQuery.h"
#include "host/engine/settings/Un_Registry.h"
#include "host/ui/common/Dm_Styles.h"
#include "host/ui/frames/Un_DbGrid.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/common/Un_SaveStart.h"
#include "host/wizards/import/Di_ImpTxtWzr.h"
#include "host/wizards/import/Di_MtrImpOpt.h"
#include "host/wizards/import/Un_MtrImpMerge.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace wizards {

namespace {
// Doubles as a marker: done() compares the file label with this text to tell that no file is
// chosen.
constexpr const char* kClickLeft = "Click the button on the left...";
constexpr const char* kImportFileValue = "Import text file";
constexpr const char* kImportFilter =
    "CSV and text files (*.csv *.txt *.CSV *.TXT);;CSV files (*.csv *.CSV);;Text files (*.txt *.TXT);;"
    "All files (*)";
}  // namespace

TDiReadersMtrImp::TDiReadersMtrImp(engine::TDmReadersMain& dm, QWidget* parent) : QDialog(parent), dm_(dm) {
    setObjectName("DiMtrImp");
    setWindowTitle("Import meters");
    auto* main = new QVBoxLayout(this);
    Intro = new QLabel("You can import meters from text files. Site IDs must be unique for each meter.", this);
    main->addWidget(Intro);
    auto* steps = new QGridLayout;
    BuFile = new QPushButton("Select the file to import", this);
    BuImport = new QPushButton("Import the file into preview", this);
    BuConfig = new QPushButton("Choose options and import the file into meters table", this);
    LaFile = new QLabel(kClickLeft, this);
    LaImport = new QLabel(kClickLeft, this);
    LaConfig = new QLabel(kClickLeft, this);
    int row = 0;
    // Without setAutoDefault(false) the dialog would offer these buttons to the Enter key. The
    // Ignored width policy keeps a long path in a label from widening the dialog.
    for (auto [b, l] : {std::pair{BuFile, LaFile}, std::pair{BuImport, LaImport}, std::pair{BuConfig, LaConfig}}) {
        b->setAutoDefault(false);
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        steps->addWidget(b, row, 0);
        steps->addWidget(l, row++, 1);
    }
    steps->setColumnStretch(1, 1);
    main->addLayout(steps);
    BuImport->setEnabled(false);
    BuConfig->setEnabled(false);

    // The tables must exist before OpenWorkTable(true) below runs the query on them.
    dm_.CreateWorkTables();
    taWrkImp_ = std::make_unique<engine::TPagedQuery>(dm_.DbMain(), "ID_WRK");
    taWrkImp_->SetSql({"SELECT ID_WRK, SITE, SITENO, STREET, STREETNO1, STREETNO2, SITEMTR, SITECST, CSTNAM, "
                       "CSTADD, SITELCT, SITERMK FROM AMRWIMP WHERE IGNORED IS NULL",
                       {}});
    model_ = new ui::TDbGridModel(*taWrkImp_, this);
    std::vector<ui::TDbGridColumn> columns;
    for (const auto& f : WorkImportFields()) {
        auto column = ui::MakeColumn(f.name, f.name, QString::fromStdString(f.label));
        column.width = std::max(60, fontMetrics().horizontalAdvance(column.caption) + 16);
        columns.push_back(std::move(column));
    }
    model_->SetColumns(std::move(columns));
    Grid = new ui::TDbGridView(this, "GrWrkImp");
    Grid->SetGridModel(model_);
    main->addWidget(Grid, 1);
    Buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    main->addWidget(Buttons);
    OpenWorkTable(true);

    connect(BuFile, &QPushButton::clicked, this, &TDiReadersMtrImp::BuFileClick);
    connect(BuImport, &QPushButton::clicked, this, &TDiReadersMtrImp::BuImportClick);
    connect(BuConfig, &QPushButton::clicked, this, &TDiReadersMtrImp::BuConfigClick);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    resize(760, 480);
}

// The order matters: the grid lets go of the model, then the query closes, then its tables are
// dropped. The model was built on *taWrkImp_ but is a child of the dialog, so it is deleted later
// than that member, and the grid must not use it in between.
TDiReadersMtrImp::~TDiReadersMtrImp() {
    Grid->SetGridModel(nullptr);
    taWrkImp_->Close();
    dm_.DropWorkTables();
}

// The query changes state inside the model's Reset(). Closing comes first in both cases, so
// opening an open table reads it again.
void TDiReadersMtrImp::OpenWorkTable(bool open) {
    model_->Reset([&] {
        taWrkImp_->Close();
        if (open) taWrkImp_->Open();
    });
}

void TDiReadersMtrImp::LoadLastFile() {
    if (!engine::AppRegistry) return;
    const QString file = QString::fromStdString(engine::AppRegistry->ReadString(registryKey_, kImportFileValue, ""));
    // A remembered file that no longer exists is ignored, and the dialog starts at the first step.
    if (file.isEmpty() || !QFileInfo::exists(file)) return;
    startFile_ = file;
    LaFile->setText(file);
    BuImport->setEnabled(true);
    BuConfig->setEnabled(false);
}

void TDiReadersMtrImp::BuFileClick() {
    // The file chosen last, else the documents folder.
    const QString file = ui::DialogBoxes().OpenFile(this, "Open file for import",
                                                    ui::SaveStartPath(QString(), startFile_),
                                                    kImportFilter);
    if (file.isEmpty()) {
        LaFile->setText(kClickLeft);
        LaImport->setText(kClickLeft);
        LaConfig->setText(kClickLeft);
        BuImport->setEnabled(false);
        BuConfig->setEnabled(false);
        return;
    }
    startFile_ = file;
    LaFile->setText(file);
    BuImport->setEnabled(true);
    // The preview may still hold the rows of an earlier file, so the merge stays locked until the
    // new one is imported.
    BuConfig->setEnabled(false);
}

void TDiReadersMtrImp::BuImportClick() {
    Grid->BeginUpdate();
    bool ok = false;
    // A std::exception is shown and then treated like a cancelled wizard, so control still reaches
    // EndUpdate(), which pairs with BeginUpdate().
    try {
        OpenWorkTable(false);
        ok = TDiImpTxtWzr::Execute(LaFile->text(), dm_.DbMain());
    } catch (const std::exception& e) {
        ui::ShowBox(this, ui::TBoxKind::Error, QString::fromStdString(e.what()));
    }
    if (ok) {
        OpenWorkTable(true);
        LaImport->setText("Check the data in the preview grid...");
        BuConfig->setEnabled(true);
    } else {
        LaConfig->setText(kClickLeft);
        BuConfig->setEnabled(false);
    }
    Grid->EndUpdate();
}

bool TDiReadersMtrImp::ExecuteOptions() { return TDiMtrImpOpt::Execute(dm_, registryKey_, this); }

// The merge has already run when ExecuteOptions() returns true. After Cancel this dialog stays
// open with its preview for another try.
void TDiReadersMtrImp::BuConfigClick() {
    if (ExecuteOptions()) accept();
}

// QDialog's accept() and reject() both come through here, so the file name is stored on either way
// out. The marker text is stored as an empty name, which LoadLastFile() takes as no file.
void TDiReadersMtrImp::done(int r) {
    if (engine::AppRegistry)
        engine::AppRegistry->WriteString(registryKey_, kImportFileValue,
                                         LaFile->text() == kClickLeft ? "" : LaFile->text().toStdString());
    OpenWorkTable(false);
    QDialog::done(r);
}

}  // namespace wizards
