// The names a module gives its own session and database: prefix + the local
// time "DDMMHHNNSSZZZ" + a counter from 1, the counter raised (and the time
// asked again) while another live lease holds the name, so that two modules
// opened in the same millisecond still differ. The name is free again when
// its lease dies. Any thread.
#pragma once

#include <functional>
#include <string>

namespace engine {

// "DDMMHHNNSSZZZ" of a local time.
std::string NameStamp(double localTime);

class TNameLease {
public:
    TNameLease(const std::string& prefix, const std::function<std::string()>& stamp);
    ~TNameLease();
    TNameLease(const TNameLease&) = delete;
    TNameLease& operator=(const TNameLease&) = delete;
    const std::string& Name() const { return name_; }

private:
    std::string name_;
};

}  // namespace engine
