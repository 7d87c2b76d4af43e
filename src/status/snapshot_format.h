// The status snapshot's file and the names that mark its format: what the
// board writes and what `TKTSRV status` and the status page accept.
#pragma once

namespace tktsrv {

inline constexpr const char* kStatusFileName = "TKTSRV.status.json";
inline constexpr const char* kStatusFormatName = "tktsrv-status";
inline constexpr int kStatusFormatVersion = 1;

}  // namespace tktsrv
