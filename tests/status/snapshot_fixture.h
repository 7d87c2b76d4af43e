// Sample snapshots for the tests of what a person is shown of one.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "status/health.h"

namespace tktsrv::status_view {

inline nlohmann::json fixture(const std::string& name) {
    std::ifstream in(std::string(TKTSRV_SOURCE_DIR) + "/tests/fixtures/status/" + name,
                     std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    Parsed p = parse(s.str());
    EXPECT_TRUE(p.snapshot) << name << ": " << p.error;
    return p.snapshot ? *p.snapshot : nlohmann::json::object();
}

// The moment the sample snapshots were written, plus a little.
inline const DateTime kNow = DateTime::from_civil(2026, 12, 13, 10, 16, 0);

inline std::vector<std::string> texts(const std::vector<Problem>& found) {
    std::vector<std::string> out;
    for (const auto& p : found) out.push_back(p.subject + ": " + p.text);
    return out;
}

}  // namespace tktsrv::status_view
