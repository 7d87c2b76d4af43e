// The daily X and Z closures a command file asks for.
#pragma once

#include <cstdint>
#include <string>

#include "core/app.h"
#include "fiscal/interpreter.h"

namespace tktsrv {

inline constexpr std::int32_t kReportZ = 90;  // 'Z'
inline constexpr std::int32_t kReportX = 88;  // 'X'

// Closes the fiscal day on HASARNG(GLOBAL_NET_PRINTER). Errors go to the
// caller; `handling` is set to none before the zone refresh, as the caller's
// handler must see it.
void CLOSE_FISCAL_DAY(App& app, std::int32_t report_type, ErrorHandling& handling);

// "ReporteZ", "ReporteX"; anything else raises 0x80040001 "Enumerador N desconocido".
std::string REPORT_TYPE_TEXT(std::int32_t report_type);

}  // namespace tktsrv
