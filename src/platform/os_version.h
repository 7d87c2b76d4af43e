// What GetVersionExA reports: platform id, major and minor version.
#pragma once

namespace tktsrv {

struct OsVersion {
    static constexpr int kWin32s = 0, kWindows = 1, kWindowsNT = 2;
    // Anything that is not Windows (the POSIX adapters report this).
    static constexpr int kOtherPlatform = -1;

    int platform_id = kOtherPlatform;
    int major = 0;
    int minor = 0;
};

}  // namespace tktsrv
