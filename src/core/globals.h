// The process-wide settings every subsystem reads and writes. They live in the
// App context object; names are those the whole suite uses.
#pragma once

#include <string>

#include "platform/datetime.h"

namespace tktsrv {

// The suite's yes/no globals as flags, each decided in one place. The names in
// the comments are those the suite's globals carry ("YES" or empty there).
struct Settings {
    bool shared_local = false;  // GLOBAL_SHARED_LOCAL: a development machine's \Shared is local
    bool dev_mode = false;      // GLOBAL_DEV_MODE: start-up took the development path
    bool connect_net_printer = true;  // GLOBAL_CONNECT_NET_PRINTER
    bool net_printer_asked = false;   // GLOBAL_NET_PRINTER_ASKED: once per process
    bool trace_started = false;       // GLOBAL_TRACE_STARTED: the START banner is written
    bool monitor_running = false;     // GLOBAL_TKTSRVMONITOR_RUNNING: the last scan found it
    bool monitor_hold = false;        // GLOBAL_TKTSRVMONITOR_HOLD: an update is under way
    bool monitor_missing = false;     // GLOBAL_TKTSRVMONITOR_MISSING: its absence was reported
    bool db_skip = false;  // GLOBAL_DB_SKIP ("CZOV"): the last database examined is not opened
};

// A flag as the suite's globals held it, where one is traced.
inline const char* flag_text(bool on) {
    return on ? "YES" : "";
}

struct Globals {
    std::string GLOBAL_MACHINE_NAME;
    std::string GLOBAL_DEV_MARK;
    std::string GLOBAL_APP_TITLE = "TKTSRV";
    std::string GLOBAL_MAIN_MACHINE = "Monitor";
    std::string GLOBAL_VERSION = "0.0.0.0";
    int GLOBAL_VERSION_MAJOR = 0;
    std::string GLOBAL_REG_PREFIX = "Version7";
    std::string GLOBAL_WIN_VERSION;
    std::string GLOBAL_SHARED_ROOT;
    std::string GLOBAL_SERVER_NAME;
    std::string GLOBAL_ROOT_ORD_SHARED;
    std::string GLOBAL_ROOT_ORD_PROGRAM;
    std::string GLOBAL_TRACE_FILE;
    DateTime GLOBAL_NOW;
    std::string GLOBAL_STAMP;
    std::string GLOBAL_BUSINESS_DATE;
    int GLOBAL_NET_PRINTER = 1;
    std::string GLOBAL_CONNECTED_PRINTERS;
    std::string GLOBAL_DB_PASSWORD;
    std::string GLOBAL_SITE_CODE;
};

}  // namespace tktsrv
