// System timers on a virtual clock, the way Windows keeps a window's timers:
// arming replaces the countdown, a tick is reported when the wait reaches it
// and the next one comes an interval after it was taken.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/event_loop.h"

namespace tktsrv::testing {

class VirtualSystemTimers : public TimerHost {
public:
    explicit VirtualSystemTimers(VirtualClock& clock) : clock_(clock) {}
    void arm(int id, int interval_ms) override {
        armed_[id] = {clock_.monotonic_ms() + interval_ms, interval_ms};
        calls.push_back("arm " + std::to_string(id) + " " + std::to_string(interval_ms));
    }
    void disarm(int id) override {
        armed_.erase(id);
        calls.push_back("disarm " + std::to_string(id));
    }
    void wait(std::int64_t timeout_ms, std::vector<int>& ticked) override {
        std::int64_t until = clock_.monotonic_ms() + timeout_ms;
        for (auto& [id, a] : armed_) until = std::min(until, a.due);
        clock_.sleep_until(until);
        for (int id : stale) ticked.push_back(id);
        stale.clear();
        for (auto& [id, a] : armed_) {
            if (a.due > clock_.monotonic_ms())
                continue;
            ticked.push_back(id);
            a.due = clock_.monotonic_ms() + a.interval;
        }
    }

    std::vector<std::string> calls;
    // Ticks already queued, reported by the next wait whatever happened since.
    std::vector<int> stale;

private:
    struct Armed {
        std::int64_t due;
        int interval;
    };
    VirtualClock& clock_;
    std::map<int, Armed> armed_;
};

}  // namespace tktsrv::testing
