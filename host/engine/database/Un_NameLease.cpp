/*
 * Keeps the names of all live leases of the process in one set under a mutex; the constructor
 * inserts a name and the destructor erases it.
 */
#include "host/engine/database/Un_NameLease.h"

#include <cstdio>
#include <mutex>
#include <set>

#include "framework/Un_MrapiDateTime.h"

namespace engine {

namespace {

std::mutex namesLock;
std::set<std::string> namesInUse;

}  // namespace

std::string NameStamp(double localTime) {
    const mrapi::TDateTimeParts p = mrapi::DecodeDateTime(localTime);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d%03d", p.day, p.month, p.hour, p.minute, p.second,
                  p.millisecond);
    return buf;
}

TNameLease::TNameLease(const std::string& prefix, const std::function<std::string()>& stamp) {
    std::lock_guard lock(namesLock);
    // The stamp function runs with namesLock held, so it must not create or destroy a lease.
    for (int n = 1;; ++n) {
        name_ = prefix + stamp() + std::to_string(n);
        if (namesInUse.insert(name_).second) return;
    }
}

TNameLease::~TNameLease() {
    std::lock_guard lock(namesLock);
    namesInUse.erase(name_);
}

}  // namespace engine
