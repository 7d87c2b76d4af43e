// The status board: what the program already knows of its own state, gathered
// from the parts that know it (the cycle, the printer connection and status,
// the interpreter, the traffic light, the watchdog) and written as
// TKTSRV.status.json into the program folder, so that a person, the status
// page or another tool can see at a glance whether tickets are printing, even
// when the program is not running any more.
//
// A notification only notes the fact with the time it was seen and marks the
// board changed; whatever goes wrong inside stays inside. The snapshot is
// rendered and written at most once a tick (end_of_tick), when something
// changed, and about once a minute anyway so that the "seen" times stay
// meaningful. The write goes through a temporary name and a rename: a reader
// sees the previous snapshot or the new one, never a mix.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/status_board.h"
#include "status/model.h"

namespace tktsrv {

class App;

// A snapshot is written at least this often, changed or not.
inline constexpr std::int64_t kStatusRefreshMs = 60'000;
// After a write that failed, the next try waits this long.
inline constexpr std::int64_t kStatusRetryMs = 5'000;
// The previous snapshot is read back at start only up to this size.
inline constexpr std::size_t kMaxStatusFileBytes = 1024 * 1024;

class SnapshotBoard final : public StatusBoard {
public:
    // Reads the program's state and writes through `app`'s platform; wire it
    // into the same App (App::wire_status).
    explicit SnapshotBoard(App& app) : app_(app) {}

    // The program's own facts (version, start time, pid, machine); restores
    // the recent files, the error records and the per-hour counts of the
    // previous snapshot (the counts only when it is the same business day)
    // and writes the first snapshot.
    void start() noexcept override;
    void shared_root(const std::string& path, bool reachable) noexcept override;
    void traffic_light(const std::string& state, const std::string& detail) noexcept override;
    void printer_result(const std::string& fp, const std::string& address, bool connected,
                        const std::string& reason) noexcept override;
    void printer_status(int number, const PrinterFlags& mechanism,
                        const FiscalFlags* fiscal) noexcept override;
    void document_opened(int printer, std::int32_t type, std::int32_t number) noexcept override;
    void document_closed(int printer, std::int32_t number) noexcept override;
    void closure_done(int printer, std::int32_t report_type,
                      std::int32_t z_number) noexcept override;
    void z_due(int printer) noexcept override;
    void waiting_files(std::vector<WaitingFile> files) noexcept override;
    void file_started() noexcept override;
    void file_done(FileDone done) noexcept override;
    void companion(bool running, bool started) noexcept override;
    void error_record(const std::vector<std::string>& fields) noexcept override;
    // Writes the snapshot when something changed since the last write, or
    // when the last write is a refresh period old.
    void end_of_tick() noexcept override;
    // The last snapshot at a normal end: running false, the time it stopped.
    void stopped() noexcept override;

    // The snapshot as it would be written now.
    std::string render();
    bool changed() const { return dirty_; }

private:
    DateTime now();
    void touch() { dirty_ = true; }
    StatusModel::Printer& printer(int number) { return model_.printers[number]; }
    void write(const std::string& text);

    App& app_;
    StatusModel model_;
    bool dirty_ = false;
    std::optional<std::int64_t> last_write_ms_;
    std::int64_t next_try_ms_ = 0;
    std::string write_error_;  // the last write failure, traced once
    // Every password and key the program has held, never to be shown.
    std::set<std::string> secrets_;
    // What the running command file printed.
    std::optional<Document> current_document_;
};

}  // namespace tktsrv
