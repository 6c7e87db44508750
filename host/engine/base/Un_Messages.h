// The notifications between the engine and the main form.
//
// Whoever changes data, options or a running task posts a message (number,
// wParam, lParam) to the main form; the main form's hub re-routes it on the
// main thread. The engine never calls a window: it posts through the
// IMainFormNotifier that the windows install (one event type per message
// number, so dropping queued duplicates is cheap), and tests install a fake.
//
// PostMainFormMessage may be called from any thread. Installing or removing
// the notifier waits until posts in progress have finished.
#pragma once

#include <cstdint>
#include <vector>

namespace engine {

// The kind of an object list, tree folder, frame, editor or notification;
// always negative so that it never collides with a record id.
using TAMRObjectKind = std::int32_t;
inline constexpr TAMRObjectKind okNone = -4;
inline constexpr TAMRObjectKind okDatabase = -5;
inline constexpr TAMRObjectKind okReadings = -6;
inline constexpr TAMRObjectKind okCharts = -7;
inline constexpr TAMRObjectKind okExportSets = -8;
inline constexpr TAMRObjectKind okTasks = -9;
inline constexpr TAMRObjectKind okOccurrences = -10;
inline constexpr TAMRObjectKind okMeterOccurrences = -11;
inline constexpr TAMRObjectKind okChannelOccurrences = -12;
inline constexpr TAMRObjectKind okSystemOccurrences = -13;
inline constexpr TAMRObjectKind okMeters = -14;
inline constexpr TAMRObjectKind okChannels = -15;
inline constexpr TAMRObjectKind okGroupings = -16;
inline constexpr TAMRObjectKind okReadingsArchive = -18;
inline constexpr TAMRObjectKind okOccurrencesArchive = -19;
inline constexpr TAMRObjectKind okActiveMeters = -20;
inline constexpr TAMRObjectKind okInactiveMeters = -21;
inline constexpr TAMRObjectKind okReceivers = -22;
inline constexpr TAMRObjectKind okMetersWithReading = -25;
inline constexpr TAMRObjectKind okMetersWithoutReading = -26;
inline constexpr TAMRObjectKind okTours = -31;

// The message family: the window-message numbers of the original program,
// kept so that logs and handlers speak the same numbers.
inline constexpr std::uint32_t WM_USER = 1024;
inline constexpr std::uint32_t WM_AMR_DATACHANGED = WM_USER + 1;
inline constexpr std::uint32_t WM_AMR_MEMBERSCHANGED = WM_USER + 2;
inline constexpr std::uint32_t WM_AMR_SETUPCHANGED = WM_USER + 3;
inline constexpr std::uint32_t WM_AMR_BEFOREREFRESH = WM_USER + 4;
inline constexpr std::uint32_t WM_AMR_AFTERREFRESH = WM_USER + 5;
inline constexpr std::uint32_t WM_AMR_SELECTFOLDER = WM_USER + 10;
inline constexpr std::uint32_t WM_AMR_SELECTARCHIVEDAY = WM_USER + 11;
inline constexpr std::uint32_t WM_AMR_OPTIONSCHANGED = WM_USER + 12;
inline constexpr std::uint32_t WM_AMR_COLORSCHANGED = WM_USER + 13;
inline constexpr std::uint32_t WM_AMR_TASKSRUNNING = WM_USER + 14;
inline constexpr std::uint32_t WM_AMR_COUNTERUNITSCHANGED = WM_USER + 15;
inline constexpr std::uint32_t WM_AMR_COUNTERNAMESCHANGED = WM_USER + 16;
inline constexpr std::uint32_t WM_AMR_ARCHIVETABLESDROPPED = WM_USER + 20;
inline constexpr std::uint32_t WM_AMR_ARCHIVETABLECREATED = WM_USER + 21;
inline constexpr std::uint32_t WM_AMR_UNREADCOUNTSCHANGED = WM_USER + 22;
inline constexpr std::uint32_t WM_AMR_METERADDED = WM_USER + 30;
inline constexpr std::uint32_t WM_AMR_METERSCHANGED = WM_USER + 31;
inline constexpr std::uint32_t WM_AMR_REFRESHGROUPS = WM_USER + 40;
inline constexpr std::uint32_t WM_AMR_REFRESHCHARTS = WM_USER + 41;
inline constexpr std::uint32_t WM_AMR_REFRESHEXPORTS = WM_USER + 42;
inline constexpr std::uint32_t WM_AMR_REFRESHTASKS = WM_USER + 43;
inline constexpr std::uint32_t WM_AMR_REFRESHRECEIVERS = WM_USER + 44;
inline constexpr std::uint32_t WM_AMR_TASKPROGRESS = WM_USER + 51;
inline constexpr std::uint32_t WM_AMR_RESULTSLOGCHANGED = WM_USER + 52;
inline constexpr std::uint32_t WM_AMR_DETAILSLOGCHANGED = WM_USER + 53;
inline constexpr std::uint32_t WM_AMR_RUNNINGTASKCOUNT = WM_USER + 55;
inline constexpr std::uint32_t WM_AMR_GLOBALDETAILSLOG = WM_USER + 56;
inline constexpr std::uint32_t WM_AMR_GLOBALRESULTSLOG = WM_USER + 57;
inline constexpr std::uint32_t WM_AMR_GLOBALDETAILSLOGRESET = WM_USER + 58;
inline constexpr std::uint32_t WM_AMR_GLOBALRESULTSLOGRESET = WM_USER + 59;
inline constexpr std::uint32_t WM_AMR_ARCHIVEDAYMOVED = WM_USER + 60;
inline constexpr std::uint32_t WM_AMR_METERSCANSTEP = WM_USER + 61;
inline constexpr std::uint32_t WM_AMR_CHANNELSCANSTEP = WM_USER + 62;
inline constexpr std::uint32_t WM_AMR_CHANNELADDED = WM_USER + 63;
inline constexpr std::uint32_t WM_AMR_TASKDELETED = WM_USER + 64;
inline constexpr std::uint32_t WM_AMR_RECEIVERDELETED = WM_USER + 65;
inline constexpr std::uint32_t WM_AMR_SYSTEMOCCURRENCESOPTION = WM_USER + 66;
inline constexpr std::uint32_t WM_AMR_WIZARDPROGRESSLOG = WM_USER + 67;
inline constexpr std::uint32_t WM_AMR_WIZARDDETAILSLOG = WM_USER + 68;
inline constexpr std::uint32_t WM_AMR_WIZARDRESULTSLOG = WM_USER + 69;
inline constexpr std::uint32_t WM_AMR_TASKMETERSTATUS = WM_USER + 70;

// A window of the user interface, opaque to the engine; nullptr means the main form.
using TWindowHandle = void*;

// Implemented by the main form (and by test fakes).
class IMainFormNotifier {
public:
    virtual ~IMainFormNotifier() = default;
    // Queues the message for the main form; never delivers it synchronously.
    // Called from any thread.
    virtual void PostMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) = 0;
    // Drops every queued message with number msg for window. Main thread only.
    virtual void RemovePendingMessages(TWindowHandle window, std::uint32_t msg) = 0;
};

// Installs the main form's notifier (nullptr when the main form is gone).
void SetMainFormNotifier(IMainFormNotifier* notifier);

// Posts to the main form and returns true; false, and nothing posted, when
// there is no main form.
bool PostMainFormMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam);

// Holds back what the calling thread posts while it lives: a writer wraps its
// transaction in one, so that the windows hear of rows only once they are
// committed. Release posts the held messages in order (duplicates once); a
// hold that ends without Release drops them (the rows were rolled back).
// Holds nest: an inner one releases into the outer one.
class TPostHold {
public:
    TPostHold();
    ~TPostHold();
    TPostHold(const TPostHold&) = delete;
    TPostHold& operator=(const TPostHold&) = delete;
    void Release();

    struct TPost {
        std::uint32_t msg;
        std::intptr_t wParam;
        std::intptr_t lParam;
        bool operator==(const TPost&) const = default;
    };

private:
    TPostHold* outer_;
    std::vector<TPost> posts_;
    friend bool PostMainFormMessage(std::uint32_t, std::intptr_t, std::intptr_t);
};

// Removes every pending message msg for window, so that a burst of equal
// notifications is handled once. Without a main form it does nothing.
void RemovePendingMessages(TWindowHandle window, std::uint32_t msg);

}  // namespace engine
