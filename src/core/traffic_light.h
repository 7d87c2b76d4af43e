// The database traffic light: before a loader opens a suite database it waits
// while another program holds it, clears a stale lock, and records problems
// in the shared error file Errors.txt and the per-machine traffic-light file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"

namespace tktsrv {

// Returns whether the database's lock file was there at the first look: the
// database may then be in use by another program, whatever the wait did.
bool DATABASE_TRAFFIC_LIGHT(App& app, const std::string& database_path,
                            const std::string& caller_label);

// Appends a record to \Shared\Files\Errors.txt: a fresh stamp, the fields,
// this machine's name and the maker's signature. Nothing is written while the
// shared folder is not known yet. Returns whether the record was written.
bool append_error_record(App& app, const std::vector<std::string>& fields);

// The last item of a text read the way Input # reads items: separated by
// commas or line ends, a quoted item losing its quotes. Empty when none.
std::optional<std::string> last_input_item(std::string_view bytes);

// The largest lock or installation file read whole.
inline constexpr std::size_t kMaxItemFileBytes = 1024 * 1024;

}  // namespace tktsrv
