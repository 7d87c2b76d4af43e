// Windows: the database engine port over DAO, late-bound (DAO.DBEngine.120,
// else DAO.DBEngine.36), and the search for an Access engine at start-up.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/database.h"
#include "platform/files.h"
#include "platform/os_version.h"
#include "platform/win32/com_dispatch.h"

namespace tktsrv {

// Makes an automation object by programmatic identifier; raises tktsrv::Error
// (429) when it cannot. Replaceable so that tests choose what "is installed".
using ComFactory = std::function<win32::Dispatch(const std::string& progid)>;
ComFactory com_object_factory();

inline constexpr const char* kDaoProgIds[] = {"DAO.DBEngine.120", "DAO.DBEngine.36"};

class DaoDatabaseEngine final : public DatabaseEngine {
public:
    explicit DaoDatabaseEngine(ComFactory factory);
    // Raises what DAO raises (its numbers: 3024, 3031...), and 429 when
    // neither DAO engine can be made.
    std::unique_ptr<Database> open(const std::string& path, const OpenOptions& options,
                                   std::string_view connect) override;

private:
    win32::Dispatch engine();

    ComFactory factory_;
    win32::Dispatch engine_;
};

// The Access engine of this machine, looked for in this order: the automation
// identifiers Access.Application.10, .9, .8; on NT 5.x the version the Access
// application reports; the four MSAccess.exe paths; then a DAO engine alone
// (a machine with the database engine redistributable but no Access). Empty
// when none of them is there.
std::unique_ptr<DatabaseEngine> find_access_engine(const ComFactory& factory,
                                                   const std::optional<OsVersion>& os,
                                                   Files& files);

}  // namespace tktsrv
