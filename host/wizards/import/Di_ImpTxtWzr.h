// The four-step "Text Import Wizard": how the lines of a text file split
// into columns (delimiters or fixed-width breaks placed with the mouse), the
// format of each column, which column feeds which field of the work table,
// and the import itself. The file is read through TImpTxtFile: previews
// read the lines they show, the import streams the file once. Main thread.
#pragma once

#include "host/engine/database/Un_DbConnection.h"
#include "host/wizards/import/Un_ImpTxtParser.h"

#include <QDialog>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSpinBox;
class QStackedWidget;
class QTableWidget;

namespace ui {
class TScrollAfLineViewer;
}

namespace wizards {

class TArrow;
class TFileLabel;
class TRuler;

class TDiImpTxtWzr : public QDialog {
    Q_OBJECT
public:
    // Loads the file into the work table of db (AMRWIMP) after the user's
    // Finish; false after Cancel or a failed import. Throws EImpTxtError for
    // a file that cannot be read or is broken, before anything is loaded.
    static bool Execute(const QString& fileName, engine::TDbConnection& db);

    TDiImpTxtWzr(std::unique_ptr<TImpTxtFile> file, QWidget* parent = nullptr);
    ~TDiImpTxtWzr() override;

    enum TStep { stBasic = 0, stFixed = 1, stDelimited = 2, stFormat = 3, stTable = 4 };
    TStep Step() const { return step_; }
    const std::set<int>& Breaks() const { return breaks_; }
    TImportSettings Settings() const;
    int ColumnCount() const { return static_cast<int>(columnFormats_.size()); }
    int SelectedColumn() const { return selected_; }
    TArrow* ArrowOf(int k) const;

    // Step 1..2
    QLabel* StateLabel;
    QRadioButton* DelimitedRadio;
    QRadioButton* FixedRadio;
    QSpinBox* StartEdit;
    TFileLabel* FileLabel;
    QCheckBox *TabCheckBox, *SpaceCheckBox, *CommaCheckBox, *SemicolonCheckBox, *OtherCheckBox, *TreatCheckBox;
    QLineEdit* OtherEdit;
    QComboBox* TextComboBox;
    // Step 3
    QRadioButton *GeneralRadio, *TextRadio, *DateRadio, *SkipRadio;
    QComboBox* DateComboBox;
    QTableWidget* PreviewList;
    // Step 4
    QScrollArea* FieldsScrollBox;
    std::vector<QComboBox*> FieldCombos;
    // Preview
    ui::TScrollAfLineViewer* PreviewViewer;
    TRuler* PreviewRuler;
    QWidget* GroupBoxArrows;
    QWidget* FixedWidthPage;
    QStackedWidget* Pages;
    QPushButton *CancelButton, *PrevButton, *NextButton, *FinishButton;

    void NextButtonClick();
    void PrevButtonClick();
    void FinishButtonClick();
    void AddBreak(int k);
    void RemoveBreak(int k);
    // The break position under x of the viewer's viewport.
    int PositionAt(int viewerX) const;
    int FirstVisibleColumn() const;
    // x of the viewport where the line of break k is drawn.
    int BreakX(int k) const;
    void BuildColumnPreview();
    void BuildFieldMapping();
    void SelectColumn(int column);
    void SetColumnFormat(int format);
    // Appends every line from the start row to the work table; false after a
    // cancel or No at an error.
    bool ImportRows(engine::TDbConnection& db);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void ShowStep(TStep step);
    void MarkColumnsStale();
    void BuildDelimitedPreview();
    void UpdateArrows();
    void DelimiterChanged();
    void BindArrowEvents(TArrow* arrow);
    bool InPreviewArea(const QPoint& global) const;
    void SetGuide(std::optional<int> x);

    class TOverlay;
    std::unique_ptr<TImpTxtFile> file_;
    std::vector<std::u32string> sample_;
    TStep step_ = stBasic;
    TDataType type_ = TDataType::Delimited;
    std::set<int> breaks_;
    std::map<int, TArrow*> arrows_;
    std::unique_ptr<TArrow> removedArrow_;
    TDelimitedPreview delimitedPreview_;
    int delimitedFirstLine_ = -1;
    std::vector<int> columnFormats_;
    int selected_ = -1;
    bool columnsStale_ = true;
    bool mappingStale_ = true;
    std::optional<int> dragged_;
    bool dragging_ = false;
    std::optional<int> guideX_;
    TOverlay* overlay_ = nullptr;
};

}  // namespace wizards
