// The configuration loaders: the suite's Access tables into the in-memory tables.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "config/database_key.h"
#include "core/app.h"
#include "platform/database.h"

namespace tktsrv {

void LOAD_CONFIG_IFH(App& app);
void LOAD_COMPUTERS_IFH(App& app);
void LOAD_COMPANIES(App& app);
// The 37 fields of Computers, in the order of HFGComputers' columns.
extern const std::array<std::string_view, 37> kComputerFields;

// Run by LOAD_COMPUTERS_IFH on the database it has open.
void LOAD_FISCAL_PRINTERS_IFH(App& app, Database& db);

}  // namespace tktsrv
