#include "platform/datetime.h"

namespace tktsrv {

DateTime DateTime::from_serial(double days) {
    // The fraction of a negative serial is the time after midnight of the
    // whole day towards zero, as the runtime stores it.
    double whole = static_cast<double>(static_cast<std::int64_t>(days));
    double frac = days - whole;
    if (frac < 0) frac = -frac;
    auto sod = static_cast<std::int64_t>(frac * kSecondsPerDay + 0.5);
    return from_seconds(static_cast<std::int64_t>(whole) * kSecondsPerDay + sod);
}

}  // namespace tktsrv
