// Windows adapter of the network port.
#include "platform/win32/win32_network.h"

// windows.h comes before the headers that build on it.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <lmremutl.h>
// clang-format on

#include <cstring>

#include "platform/win32/win32_handles.h"
#include "platform/win32/win32_text.h"

namespace tktsrv {
namespace {

// NET_API_STATUS NetRemoteTOD(LPCWSTR UncServerName, LPBYTE* BufferPtr);
using NetRemoteTodFn = DWORD(WINAPI*)(LPCWSTR, LPBYTE*);
// NET_API_STATUS NetApiBufferFree(LPVOID Buffer);
using NetApiBufferFreeFn = DWORD(WINAPI*)(LPVOID);

template <typename Fn>
Fn entry(HMODULE lib, const char* name) {
    // GetProcAddress returns a generic procedure pointer; casting through void* gives the typed
    // function pointer, or null when the export is missing.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(lib, name)));
}

}  // namespace

std::optional<TimeOfDay> net_remote_tod(const std::string& server, const NetApiNames& names) {
    // The library is loaded for this call only and freed when `lib` leaves scope, which happens
    // after the buffer has gone back through its own entry point.
    win32::Library lib(::LoadLibraryA(names.library));
    if (!lib)
        return std::nullopt;
    auto tod = entry<NetRemoteTodFn>(lib.get(), names.remote_tod);
    auto release = entry<NetApiBufferFreeFn>(lib.get(), names.buffer_free);
    if (!tod || !release)
        return std::nullopt;
    std::wstring wide = win32::widen(server);
    LPBYTE buffer = nullptr;
    // An empty server name is passed as null, the form that asks this machine.
    DWORD rc = tod(server.empty() ? nullptr : wide.c_str(), &buffer);
    // A nonzero status is a failure; a buffer returned even then is still released.
    if (rc != 0 || buffer == nullptr) {
        if (buffer)
            release(buffer);
        return std::nullopt;
    }
    // Copied out, then the buffer goes back to the system.
    TIME_OF_DAY_INFO info;
    // The fields are copied into local memory before the buffer is released, so nothing is read
    // from freed memory.
    std::memcpy(&info, buffer, sizeof info);
    release(buffer);
    TimeOfDay t;
    t.year = static_cast<int>(info.tod_year);
    t.month = static_cast<int>(info.tod_month);
    t.day = static_cast<int>(info.tod_day);
    t.hours = static_cast<int>(info.tod_hours);
    t.mins = static_cast<int>(info.tod_mins);
    t.secs = static_cast<int>(info.tod_secs);
    // Cast to a signed type so that a negative zone value survives the conversion from DWORD.
    t.timezone = static_cast<std::int32_t>(info.tod_timezone);
    return t;
}

std::optional<TimeOfDay> Win32Network::remote_time_of_day(const std::string& server) {
    return net_remote_tod(server);
}

PingResult Win32Network::ping(const std::string& address) {
    PingResult r;
    unsigned long dest = ::inet_addr(address.c_str());
    if (dest == INADDR_NONE && address != "255.255.255.255") {
        r.reason = "not an IPv4 address: " + address;
        return r;
    }
    ULONG hops = 0, rtt = 0;
    // At most 3 hops are allowed; on success the hop count and the round-trip time in milliseconds
    // come back.
    if (::GetRTTAndHopCount(dest, &hops, 3, &rtt)) {
        r.ok = true;
        r.hops = hops;
        r.rtt_ms = rtt;
    } else {
        DWORD e = ::GetLastError();
        // A last-error of 0 gives plain "no answer" without a system message.
        r.reason = "no answer" + (e ? " (" + win32::system_message(e) + ")" : std::string());
    }
    return r;
}

}  // namespace tktsrv
