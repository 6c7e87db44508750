// The occurrence report: what happened since the user last acknowledged a
// report, as rich text. System lines first, then the channel and meter
// sections (ongoing and finished errors and warnings), from the current
// occurrence table and the day tables of the archive that may hold rows of
// the period. Saved as rich text, printed through the print dialog.
//
// One report window at a time: ShowOccurrenceReport brings an open one
// forward unchanged. Main thread only; query failures (a missing or damaged
// day table) pass to the caller.
#pragma once

#include "framework/Un_MrapiDateTime.h"
#include "host/engine/gridexport/Un_GridExport.h"

#include <QMainWindow>

#include <functional>
#include <string>
#include <vector>

class QPrinter;
class QPushButton;
class QTextEdit;

namespace engine {
class TDbConnection;
}

namespace ui {

class TFoReport : public QMainWindow {
    Q_OBJECT
public:
    // db defaults to the main data module's connection.
    explicit TFoReport(engine::TDbConnection* db = nullptr, QWidget* parent = nullptr);
    ~TFoReport() override;

    // The clock of the report (UTC); tests fix it.
    static std::function<mrapi::TDateTime()> UtcNow;
    // Shows the print dialog; tests answer it.
    static std::function<bool(QPrinter& printer, QWidget* parent)> ExecPrintDialog;

    mrapi::TDateTime ReportTime = 0;
    mrapi::TDateTime AcknowledgedTime = 0;

    QTextEdit* REReport;
    QPushButton* BtnSave;
    QPushButton* BtnPrint;
    QPushButton* BtnAcknowledge;
    QPushButton* BtnClose;

    void BuildReport();
    // The report's paragraphs as built.
    const std::vector<engine::TRtfParagraph>& Paragraphs() const { return lines_; }
    // The archive day tables the report reads (schema-qualified names).
    const std::vector<std::string>& ArchiveTables() const { return tables_; }

    void SaveToFile(const std::string& file) const;
    void PrintTo(QPrinter& printer) const;
    void Save();
    void Print();
    void Acknowledge();
    // "Report" + " " + the local short date of the report.
    QString DocumentTitle() const;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void Add(const std::string& text, int pointSize, bool bold = false);
    int AddSection(const std::string& title, const std::string& sql, int kind, int origin, const char* ownerSql);
    std::string OwnerName(const char* ownerSql, std::int64_t id);
    void Render();

    engine::TDbConnection& db_;
    std::vector<engine::TRtfParagraph> lines_;
    std::vector<std::string> tables_;
};

// Brings the open report forward, or builds and shows a new one.
TFoReport* ShowOccurrenceReport();
// The open report window, or nullptr.
TFoReport* OpenReport();

inline constexpr const char* kReportAcknowledgeDate = "Report acknowledge date";

}  // namespace ui
