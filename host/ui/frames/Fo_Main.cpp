#include "host/ui/frames/Fo_Main.h"

#include "host/ui/common/Un_WindowRead.h"

#include "host/engine/database/Dm_Main.h"
#include "host/engine/settings/Un_Registry.h"
#include "host/ui/frames/Fr_AMRMainFrame.h"

namespace ui {

using namespace engine;

TFoMain* MainForm = nullptr;

TFoMain::TFoMain(QObject* parent) : TFoReadersMain(parent) { MainForm = this; }

TFoMain::~TFoMain() {
    if (MainForm == this) MainForm = nullptr;
}

bool TFoMain::BeginFramesRefresh(TAMRObjectKind kind) {
    const auto frames = FramesOfKind(kind);
    for (TAMRMainFrame* f : frames) SendAMRMessage(f, WM_AMR_BEFOREREFRESH, 0, 0);
    return !frames.empty();
}

void TFoMain::EndFramesRefresh(TAMRObjectKind kind) {
    for (TAMRMainFrame* f : FramesOfKind(kind)) SendAMRMessage(f, WM_AMR_AFTERREFRESH, 0, 0);
}

std::int32_t TFoMain::CountUnreadReadings() {
    if (!DmMain) return 0;
    SQLite::Statement q(DmMain->DbMain().Db(), "SELECT COUNT(*) FROM \"AMRRDH\" WHERE (SYSREAD=FALSE)");
    RetryRecordLock([&] { return q.executeStep(); });
    return q.getColumn(0).getInt();
}

std::int32_t TFoMain::CountUnreadOccurrences() {
    if (!DmMain) return 0;
    const bool showSystem = !AppRegistry || AppRegistry->ReadBool("Options\\General", "Show system occurrences", true);
    std::string sql = "SELECT COUNT(*) FROM \"AMREVN\" WHERE (SYSREAD=FALSE)";
    if (!showSystem) sql += " AND (ID_OBJ_TYPE<>0)";
    SQLite::Statement q(DmMain->DbMain().Db(), sql);
    RetryRecordLock([&] { return q.executeStep(); });
    return q.getColumn(0).getInt();
}

void TFoMain::RecountUnreadReadings() {
    UnreadReadingCount = CountUnreadReadings();
    PostMainFormMessage(WM_AMR_UNREADCOUNTSCHANGED, 0, 0);
}

void TFoMain::RecountUnreadOccurrences() {
    UnreadOccurrenceCount = CountUnreadOccurrences();
    PostMainFormMessage(WM_AMR_UNREADCOUNTSCHANGED, 0, 0);
}

void TFoMain::RecountUnread() {
    UnreadReadingCount = CountUnreadReadings();
    UnreadOccurrenceCount = CountUnreadOccurrences();
    PostMainFormMessage(WM_AMR_UNREADCOUNTSCHANGED, 0, 0);
}

void TFoMain::PostToClasses(std::initializer_list<TAMRFormClass> classes, std::uint32_t msg, std::intptr_t wParam,
                            std::intptr_t lParam) {
    for (const TFormEntry& f : Forms())
        for (TAMRFormClass c : classes)
            if (f.formClass == c) {
                PostAMRMessage(f.form.data(), msg, wParam, lParam);
                break;
            }
}

void TFoMain::DataChanged(std::uint32_t msg, TAMRObjectKind kind, std::intptr_t lParam) {
    for (const TFormEntry& f : Forms()) {
        if (f.formClass == TAMRFormClass::Chart || f.formClass == TAMRFormClass::Export) {
            if (kind == okReadings)
                PostAMRMessage(f.form.data(), WM_AMR_DATACHANGED, okReadings, lParam);
            else if (kind == okMeters && lParam == -1)
                PostAMRMessage(f.form.data(), WM_AMR_METERSCHANGED, 0, 0);
        } else if ((kind == okMeters || kind == okOccurrences || kind == okReadings) &&
                   (f.formClass == TAMRFormClass::GroupingEditor || f.formClass == TAMRFormClass::ChannelEditor ||
                    f.formClass == TAMRFormClass::MeterEditor)) {
            PostAMRMessage(f.form.data(), WM_AMR_DATACHANGED, kind, lParam);
        }
    }
    if (kind == okMeters)
        for (TAMRMainFrame* fr : FrameList)
            if (fr->ObjectKind == okGroupings || fr->ObjectKind == okChannels || fr->ObjectKind == okTasks)
                PostAMRMessage(fr, WM_AMR_MEMBERSCHANGED, okMeters, lParam);
    switch (kind) {
        case okReceivers: PostMessage(WM_AMR_REFRESHRECEIVERS, kind, lParam); break;
        case okGroupings: PostMessage(WM_AMR_REFRESHGROUPS, kind, lParam); break;
        case okTasks: PostMessage(WM_AMR_REFRESHTASKS, kind, lParam); break;
        case okExportSets: PostMessage(WM_AMR_REFRESHEXPORTS, kind, lParam); break;
        case okCharts: PostMessage(WM_AMR_REFRESHCHARTS, kind, lParam); break;
        default: PostToViews(msg, kind, lParam); break;
    }
    if (kind == okOccurrences)
        RecountUnreadOccurrences();
    else if (kind == okReadings)
        RecountUnreadReadings();
}

void TFoMain::RefreshSharedQuery(std::uint32_t msg, TAMRObjectKind kind) {
    RemovePendingMessages(nullptr, msg);
    TSharedQuery* query = nullptr;
    if (DmMain) switch (msg) {
            case WM_AMR_REFRESHGROUPS: query = &DmMain->QuGrp; break;
            case WM_AMR_REFRESHCHARTS: query = &DmMain->QuChr; break;
            case WM_AMR_REFRESHEXPORTS: query = &DmMain->QuExp; break;
            case WM_AMR_REFRESHTASKS: query = &DmMain->QuTsk; break;
            case WM_AMR_REFRESHRECEIVERS: query = &DmMain->QuRcv; break;
            default: break;
        }
    if (!BeginFramesRefresh(kind)) return;
    // The frames are released even when the reopen fails (they read again
    // then, so not from a destructor); the failure then goes on to the
    // application's handler, a damaged file marked first.
    try {
        if (query) query->Refresh();
    } catch (const std::exception& e) {
        if (DmMain) NoteReadDamage(DmMain->DbMain(), e);
        EndFramesRefresh(kind);
        throw;
    }
    EndFramesRefresh(kind);
}

void TFoMain::HandleMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    const auto kind = static_cast<TAMRObjectKind>(wParam);
    switch (msg) {
        case WM_AMR_DATACHANGED:
        case WM_AMR_TASKPROGRESS: DataChanged(msg, kind, lParam); break;
        case WM_AMR_MEMBERSCHANGED:
        case WM_AMR_RESULTSLOGCHANGED:
        case WM_AMR_DETAILSLOGCHANGED:
        case WM_AMR_ARCHIVEDAYMOVED: PostToFramesOfKind(kind, msg, lParam, wParam); break;
        case WM_AMR_SETUPCHANGED:
            switch (kind) {
                case okChannels: PostToClasses({TAMRFormClass::ChannelEditor}, msg, wParam, lParam); break;
                case okMeters: PostToClasses({TAMRFormClass::MeterEditor}, msg, wParam, lParam); break;
                case okExportSets: PostToClasses({TAMRFormClass::Export}, msg, wParam, lParam); break;
                case okCharts: PostToClasses({TAMRFormClass::Chart}, msg, wParam, lParam); break;
                default: break;
            }
            break;
        case WM_AMR_OPTIONSCHANGED:
        case WM_AMR_UNREADCOUNTSCHANGED:
        case WM_AMR_GLOBALDETAILSLOG:
        case WM_AMR_GLOBALRESULTSLOG: PostToViews(msg, wParam, lParam); break;
        case WM_AMR_COLORSCHANGED:
            for (const TFormEntry& f : Forms()) PostAMRMessage(f.form.data(), msg, wParam, lParam);
            break;
        case WM_AMR_COUNTERUNITSCHANGED:
            PostMessage(WM_AMR_DATACHANGED, okMeters, -1);
            PostMessage(WM_AMR_MEMBERSCHANGED, okGroupings, -1);
            PostMessage(WM_AMR_MEMBERSCHANGED, okChannels, -1);
            PostMessage(WM_AMR_MEMBERSCHANGED, okReadings, -1);
            PostToClasses({TAMRFormClass::Chart, TAMRFormClass::Export, TAMRFormClass::ChannelEditor,
                           TAMRFormClass::MeterEditor},
                          msg, 0, 0);
            break;
        case WM_AMR_COUNTERNAMESCHANGED:
            PostMessage(WM_AMR_MEMBERSCHANGED, okReadings, -1);
            PostMessage(WM_AMR_MEMBERSCHANGED, okMeters, -1);
            PostToClasses({TAMRFormClass::Chart, TAMRFormClass::Export, TAMRFormClass::MeterEditor}, msg, 0, 0);
            break;
        case WM_AMR_ARCHIVETABLESDROPPED:
        case WM_AMR_ARCHIVETABLECREATED:
            if (kind == okOccurrences && EvnArchiveAdmin) EvnArchiveAdmin->RefreshAll();
            if (kind == okReadings && RdtArchiveAdmin) RdtArchiveAdmin->RefreshAll();
            PostToViews(msg, wParam, lParam);
            break;
        case WM_AMR_REFRESHGROUPS:
        case WM_AMR_REFRESHCHARTS:
        case WM_AMR_REFRESHEXPORTS:
        case WM_AMR_REFRESHTASKS:
        case WM_AMR_REFRESHRECEIVERS: RefreshSharedQuery(msg, kind); break;
        case WM_AMR_RUNNINGTASKCOUNT:
            RunningTaskCount = static_cast<std::int32_t>(lParam);
            PostToClasses({TAMRFormClass::View, TAMRFormClass::Editor, TAMRFormClass::ChannelEditor,
                           TAMRFormClass::MeterEditor, TAMRFormClass::GroupingEditor},
                          WM_AMR_TASKSRUNNING, RunningTaskCount, 0);
            break;
        case WM_AMR_TASKDELETED:
        case WM_AMR_TASKMETERSTATUS: PostToFramesOfKind(okTasks, msg, lParam, wParam); break;
        case WM_AMR_RECEIVERDELETED: PostToFramesOfKind(okReceivers, msg, lParam, wParam); break;
        case WM_AMR_SYSTEMOCCURRENCESOPTION:
            RecountUnreadOccurrences();
            PostToFramesOfKind(okOccurrences, msg, 0, 0);
            break;
        default: break;
    }
}

}  // namespace ui
