// A system log that keeps its lines, each prefixed by its level.
#pragma once

#include <string>
#include <vector>

#include "platform/system_log.h"

namespace tktsrv::testing {

class FakeSystemLog : public SystemLog {
public:
    void write(Level level, const std::string& line) override {
        const char* tag = level == Level::kError ? "ERR " : level == Level::kWarning ? "WARN " : "NOTICE ";
        lines.push_back(tag + line);
    }
    std::vector<std::string> lines;
};

}  // namespace tktsrv::testing
