// The main form of the program: the routing of every notification, the
// counts of unread readings and occurrences and the number of running tasks.
//
// Handlers run on the main thread in queue order. A burst of changes of a
// kind that has a shared list statement costs one reopen: the first refresh
// message drops the equal ones still queued. Main thread only, except the
// notifier's PostMessage.
#pragma once

#include "host/ui/frames/Fo_ReadersMain.h"

#include <cstdint>
#include <string>

namespace engine {
class TSharedQuery;
}

namespace ui {

class TFoMain : public TFoReadersMain {
    Q_OBJECT
public:
    explicit TFoMain(QObject* parent = nullptr);
    ~TFoMain() override;

    std::int32_t RunningTaskCount = 0;
    std::int32_t UnreadReadingCount = 0;
    std::int32_t UnreadOccurrenceCount = 0;

    // Sends WM_AMR_BEFOREREFRESH to every frame of the kind; true when there was one.
    bool BeginFramesRefresh(engine::TAMRObjectKind kind);
    void EndFramesRefresh(engine::TAMRObjectKind kind);

    // Count again from the main data module and post WM_AMR_UNREADCOUNTSCHANGED.
    void RecountUnreadReadings();
    void RecountUnreadOccurrences();
    void RecountUnread();

protected:
    void HandleMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override;

private:
    void DataChanged(std::uint32_t msg, engine::TAMRObjectKind kind, std::intptr_t lParam);
    void RefreshSharedQuery(std::uint32_t msg, engine::TAMRObjectKind kind);
    void PostToClasses(std::initializer_list<TAMRFormClass> classes, std::uint32_t msg, std::intptr_t wParam,
                       std::intptr_t lParam);
    std::int32_t CountUnreadReadings();
    std::int32_t CountUnreadOccurrences();
};

// The main form while it exists.
extern TFoMain* MainForm;

}  // namespace ui
