// The status snapshot as the status page shows it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/datetime.h"
#include "status/snapshot_reader.h"

namespace tktsrv::status_view {

// The self-contained status page: no external resource, no script, refreshed
// by the browser every `refresh_seconds`. Every text of the snapshot is escaped.
std::string render_html(const nlohmann::json& snapshot, DateTime now, int refresh_seconds = 5);
// The page shown before the first snapshot exists.
std::string render_html_waiting(int refresh_seconds = 5);

// Text made safe inside HTML text and attribute values.
std::string html_escape(std::string_view text);

}  // namespace tktsrv::status_view
