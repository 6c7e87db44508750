#include "host/engine/database/Dm_Main.h"

#include "framework/Un_TimeZoneYearList.h"
#include "host/engine/settings/Un_Registry.h"

#include <cstdio>

namespace engine {

TDmMain* DmMain = nullptr;

std::string TaskKindStr(std::int32_t kind) {
    switch (kind) {
        case 0: return "Normal reading";
        case 1: return "Reading on demand";
        default: return "";
    }
}

std::string TaskReadoutTypeStr(std::int32_t readoutType) {
    switch (readoutType) {
        case 0: return "Standard";
        case 1: return "Complete";
        default: return "";
    }
}

namespace {

std::string ModeName(std::int32_t mode) {
    switch (mode) {
        case 1: return "Current";
        case 2: return "Latest buff.";
        case 3: return "All buff.";
        default: return "";
    }
}

}  // namespace

std::string TaskValTypeStr(std::int32_t v1, std::int32_t v2, std::int32_t v3) {
    std::string s = ModeName(v1);
    for (std::int32_t v : {v2, v3})
        if (v != 0) s += " then " + ModeName(v);
    return s;
}

std::string TaskStatusStr(bool enabled, std::int32_t status) {
    if (!enabled) return "Disabled";
    static const char* const kNames[] = {"Idle", "Want Run", "Running", "Suspended", "Suspending"};
    return status >= 0 && status <= 4 ? kNames[status] : "";
}

std::int32_t TaskDoneMetersPercent(std::int32_t total, std::int32_t remaining) {
    if (total <= 0) return 0;
    return static_cast<std::int32_t>((static_cast<std::int64_t>(total - remaining) * 100) / total);
}

std::string TaskRunTimeStr(mrapi::TDateTime utc) {
    if (utc == 0) return "Never";
    const mrapi::TDateTimeParts p = mrapi::DecodeDateTime(mrapi::UTCToLocalTime(utc));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                  p.second);
    return buf;
}

std::string ReceiverStatusStr(bool enabled) {
    return enabled ? "Running" : "Suspended";
}

TDmMain::TDmMain() : TDmReadersMain(), QuGrp(db_, "QuGrp", "SELECT * FROM AMRGRP"),
    QuTsk(db_, "QuTsk", kSqlTaskList), QuRcv(db_, "QuRcv", kSqlRcvList) {
    DmMain = this;
}

TDmMain::TDmMain(const std::filesystem::path& directory)
    : TDmReadersMain(directory), QuGrp(db_, "QuGrp", "SELECT * FROM AMRGRP"), QuTsk(db_, "QuTsk", kSqlTaskList),
      QuRcv(db_, "QuRcv", kSqlRcvList) {
    DmMain = this;
}

TDmMain::~TDmMain() {
    if (DmMain == this) DmMain = nullptr;
}

void TDmMain::SwitchDatabase(const std::filesystem::path& directory) {
    db_.Close();
    db_.SetDirectory(directory);
    if (AppRegistry) AppRegistry->WriteString("", "ActualDb", directory.string());
}

}  // namespace engine
