// A network whose time server and ping answers are set by the test.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/network.h"

namespace tktsrv::testing {

class FakeNetwork : public Network {
public:
    std::optional<TimeOfDay> remote_time_of_day(const std::string& server) override {
        tod_asked.push_back(server);
        auto it = tod.find(server);
        if (it == tod.end()) return std::nullopt;
        return it->second;
    }
    PingResult ping(const std::string& address) override {
        pinged.push_back(address);
        auto it = ping_answers.find(address);
        if (it == ping_answers.end()) return {false, 0, 0, "no answer"};
        return it->second;
    }

    std::map<std::string, TimeOfDay> tod;  // "" is this machine's service
    std::map<std::string, PingResult> ping_answers;
    std::vector<std::string> tod_asked, pinged;
};

}  // namespace tktsrv::testing
