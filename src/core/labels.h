// The cells of the labels table HFGLabels by what they hold. Initialisation
// (INIT_ENVIRONMENT, FIND_DATABASES) fills them; everything else reads them
// through these names rather than by row and column.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "core/app.h"

namespace tktsrv::labels {

struct Cell {
    std::size_t row, col;
};

inline constexpr Cell kSharedFolder{0, 0};       // root + "\Shared"
inline constexpr Cell kLanguage{0, 3};           // operator language code; nothing fills it
inline constexpr Cell kFilesFolder{1, 0};        // root + "\Shared\Files"
inline constexpr Cell kCommandFolder{4, 4};      // root + "\Shared\Files\IFH"
inline constexpr Cell kConfigDatabase{7, 0};     // the CommonTables database, when found
inline constexpr Cell kFallbackPassword{68, 0};  // from the registry
inline constexpr Cell kPrinterHealthy{73, 3};    // "OK" once a status check found no problem

// Outside the table's shape these raise error 381, as any cell read does.
inline const std::string& shared_folder(const App& app) {
    return app.HFGLabels.cell(kSharedFolder.row, kSharedFolder.col);
}
inline const std::string& files_folder(const App& app) {
    return app.HFGLabels.cell(kFilesFolder.row, kFilesFolder.col);
}
inline const std::string& command_folder(const App& app) {
    return app.HFGLabels.cell(kCommandFolder.row, kCommandFolder.col);
}
inline const std::string& config_database(const App& app) {
    return app.HFGLabels.cell(kConfigDatabase.row, kConfigDatabase.col);
}
inline const std::string& fallback_password(const App& app) {
    return app.HFGLabels.cell(kFallbackPassword.row, kFallbackPassword.col);
}

// Empty while the table is not shaped yet (before the first initialisation).
inline std::string if_shaped(const App& app, Cell cell) {
    const Table& t = app.HFGLabels;
    return cell.row < t.rows() && cell.col < t.cols() ? t.cell(cell.row, cell.col) : std::string();
}

inline void set(App& app, Cell cell, std::string value) {
    app.HFGLabels.set_cell(cell.row, cell.col, std::move(value));
}

}  // namespace tktsrv::labels
