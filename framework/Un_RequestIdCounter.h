// A running request id: 1, 2, ... 2,147,483,646, then 1 again; never 0 or
// negative. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/Mrapi.h"

namespace mrapi {

class TRequestIdCounter {
public:
    explicit TRequestIdCounter(std::int32_t last = 0) : last_(last) {}

    std::int32_t Next() {
        std::int32_t cur = last_.load();
        std::int32_t next;
        do {
            next = (cur >= kMrapiLastRequestId || cur < 0) ? 1 : cur + 1;
        } while (!last_.compare_exchange_weak(cur, next));
        return next;
    }

private:
    std::atomic<std::int32_t> last_;
};

}  // namespace mrapi
