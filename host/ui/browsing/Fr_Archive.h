// The summary pages of the two archive folders: a sentence about the
// archive's settings and size, and the months of the archive window with
// the number of day tables each holds. A month that has tables is a link
// that selects its node under the folder. The pages register with the kinds
// of their tables (readings, occurrences) so that the table notices reach
// them. Main thread only.
#pragma once

#include "framework/Un_MrapiDateTime.h"
#include "host/ui/frames/Fr_AMRMainFrame.h"

#include <functional>

class QFrame;
class QLabel;

namespace engine {
class TArchiveAdmin;
class TEvnArchiveAdmin;
class TRdtArchiveAdmin;
}

namespace ui {

class TFrArchive : public TAMRMainFrame {
    Q_OBJECT
public:
    TFrArchive(QWidget* dockPanel, engine::TAMRObjectKind kind, engine::TArchiveAdmin* archiveAdmin);

    engine::TArchiveAdmin* ArchiveAdmin;
    // The clock of the page (UTC); tests fix it.
    std::function<mrapi::TDateTime()> UtcNow;

    QLabel* LblTitle;
    QLabel* LblDescr;
    QFrame* PnlCountInDays;

    virtual void DescribeArchive() = 0;
    // The first day of the oldest month and the second day of the newest
    // month of the archive window.
    virtual void GetMonthRange(double& first, double& last);
    // Rebuilds the page; no notice is posted.
    void RefreshAll() override;
    void InitFrame() override { RefreshAll(); }
    // Month rows shown (the header not counted).
    int MonthRowCount() const { return rows_; }

    // Where a month link posts WM_AMR_SELECTARCHIVEDAY: the current view.
    virtual void PostToView(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam);

protected:
    void AMRMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override;
    void resizeEvent(QResizeEvent* e) override;
    // The days kept in the current table and in the archive.
    virtual int InActual() const = 0;
    virtual int InArchive() const = 0;
    // The description text with InArchive, months and days.
    void Describe(const char* format);

private:
    void AddMonthRow(int row, int year, int month, int fileCount, int listIndex);
    void PlaceRightLabels();
    int rows_ = 0;
};

class TFrRdtArchive : public TFrArchive {
    Q_OBJECT
public:
    // archive defaults to the main form's readings manager.
    explicit TFrRdtArchive(QWidget* dockPanel, engine::TAMRObjectKind kind = -6,
                           engine::TRdtArchiveAdmin* archive = nullptr);
    void DescribeArchive() override;

protected:
    int InActual() const override;
    int InArchive() const override;
};

class TFrEvnArchive : public TFrArchive {
    Q_OBJECT
public:
    explicit TFrEvnArchive(QWidget* dockPanel, engine::TAMRObjectKind kind = -10,
                           engine::TEvnArchiveAdmin* archive = nullptr);
    void DescribeArchive() override;

protected:
    int InActual() const override;
    int InArchive() const override;
};

}  // namespace ui
