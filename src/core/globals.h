// The process-wide settings every subsystem reads and writes. They live in the
// App context object; names are those the whole suite uses.
#pragma once

#include <string>

#include "platform/datetime.h"

namespace tktsrv {

struct Globals {
    std::string GLOBAL_MACHINE_NAME;
    std::string GLOBAL_DEV_MARK;
    std::string GLOBAL_DEV_MODE;
    std::string GLOBAL_SHARED_LOCAL;
    std::string GLOBAL_CONNECT_NET_PRINTER = "YES";
    std::string GLOBAL_NET_PRINTER_ASKED;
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
    std::string GLOBAL_TRACE_STARTED;
    DateTime GLOBAL_NOW;
    std::string GLOBAL_STAMP;
    std::string GLOBAL_BUSINESS_DATE;
    int GLOBAL_NET_PRINTER = 1;
    std::string GLOBAL_CONNECTED_PRINTERS;
    std::string GLOBAL_DB_PASSWORD;
    std::string GLOBAL_DB_SKIP;
    std::string GLOBAL_SITE_CODE;
    std::string GLOBAL_TKTSRVMONITOR_RUNNING;
    std::string GLOBAL_TKTSRVMONITOR_HOLD;
    std::string GLOBAL_TKTSRVMONITOR_MISSING;
};

}  // namespace tktsrv
