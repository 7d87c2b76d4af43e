// The last status snapshot, handed from the program's thread to a reader on
// another thread (the status page). The writer replaces the text whole; a
// reader keeps the copy it took for as long as it needs it, so neither side
// ever waits on the other for more than a pointer swap.
#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace tktsrv {

class StatusMailbox {
public:
    void put(std::string json) {
        auto text = std::make_shared<const std::string>(std::move(json));
        std::lock_guard<std::mutex> lock(mutex_);
        latest_ = std::move(text);
    }
    // Empty until the first snapshot.
    std::shared_ptr<const std::string> latest() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return latest_;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const std::string> latest_;
};

}  // namespace tktsrv
