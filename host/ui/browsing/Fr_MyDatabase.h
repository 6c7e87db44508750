// The home page of a database (client frame of the root folder): the
// database folder and today's date, metering-point counts and status, the
// readings and occurrences of the last seven days with their unread counts,
// and how many active points have or lack a reading since a chosen day.
// Every figure except the status counts is a link to the matching folder.
//
// A burst of change notices costs one refresh, 500 ms after the last one:
// a task storing readouts does not recount for every readout. Main thread
// only; query failures pass to the application's handler.
#pragma once

#include "framework/Un_MrapiDateTime.h"
#include "host/ui/frames/Fr_AMRMainFrame.h"

#include <QLabel>

#include <array>
#include <cstdint>
#include <functional>

class QComboBox;
class QTimer;

namespace engine {
class TDmReadersMain;
}

namespace ui {

// A label that acts as a link: highlight colour, underline and hand cursor
// while the mouse is over it; a click runs OnClick.
class TLinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLinkLabel(const QString& text, QWidget* parent = nullptr);
    std::function<void()> OnClick;
    bool Hovered() const { return hovered_; }

protected:
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void SetHover(bool on);
    bool hovered_ = false;
};

class TFrMyDatabase : public TAMRMainFrame {
    Q_OBJECT
public:
    // dm: the data module whose database the page shows; nullptr means the
    // main data module.
    TFrMyDatabase(QWidget* dockPanel, engine::TAMRObjectKind kind, engine::TDmReadersMain* dm = nullptr);

    // The clock the page counts with (UTC); tests fix it.
    std::function<mrapi::TDateTime()> UtcNow;

    void InitFrame() override;
    void CountMeters();
    void CountMetersByReading();
    void CountReadingDays();
    void CountOccurrenceDays();

    // Where the links post WM_AMR_SELECTFOLDER: the current view.
    virtual void PostToView(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam);

    QLabel* LblDatabaseName;
    QLabel* LblDate;
    QLabel* LblMtrCount;
    QLabel* LblMtrActive;
    QLabel* LblMtrInactive;
    QLabel* LblMtrOk;
    QLabel* LblMtrErrors;
    QLabel* LblMtrWarnings;
    QComboBox* CBDate;
    QLabel* LblMtrWithoutRdt;
    QLabel* LblMtrWithRdt;
    std::array<QLabel*, 7> LblRdtDay{};
    std::array<QLabel*, 7> LblRdtDayCount{};
    std::array<QLabel*, 7> LblEvnDay{};
    std::array<QLabel*, 7> LblEvnDayCount{};
    QTimer* TiRefresh;

    // The start day of the date choice (whole days since 1899-12-30, local).
    int DateTag() const;

protected:
    void AMRMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override;

private:
    void Refresh();
    mrapi::TDateTime LocalToday() const;
    void CountDays(const char* sql, std::array<QLabel*, 7>& days, std::array<QLabel*, 7>& counts);
    TLinkLabel* Link(const QString& text, std::intptr_t kind, bool withTag = false);
    std::int64_t Count(const std::string& sql, const std::string& bound = {});

    engine::TDmReadersMain* dm_;
};

// Registers the home page, the occurrence list and the two archive pages
// with the navigation tree; the program calls it once at start.
void RegisterBrowsingFrames();

// The weekday name of day i (1 today .. 7) for today's weekday w (1 Monday .. 7 Sunday).
QString ReadingDayCaption(int i, int w);

}  // namespace ui
