// The status board: what the program already knows of its own state, gathered
// from the parts that know it (the cycle, the printer connection and status,
// the interpreter, the traffic light, the watchdog) and written as
// TKTSRV.status.json into the program folder, so that a person, the status
// page or another tool can see at a glance whether tickets are printing, even
// when the program is not running any more.
//
// Telling the board something never calls a printer and never raises; it only
// notes the fact with the time it was seen and marks the board changed. The
// snapshot is rendered and written at most once a tick (end_of_tick), when
// something changed, and about once a minute anyway so that the "seen" times
// stay meaningful. The write goes through a temporary name and a rename: a
// reader sees the previous snapshot or the new one, never a mix.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/printer_control.h"
#include "platform/datetime.h"

namespace tktsrv {

class App;

inline constexpr const char* kStatusFileName = "TKTSRV.status.json";
inline constexpr int kStatusFormatVersion = 1;
// The business day of the per-hour counts starts at this local hour.
inline constexpr int kBusinessDayStartHour = 6;
inline constexpr std::size_t kRecentFilesKept = 50;
inline constexpr std::size_t kErrorRecordsKept = 10;
// A snapshot is written at least this often, changed or not.
inline constexpr std::int64_t kStatusRefreshMs = 60'000;
// After a write that failed, the next try waits this long.
inline constexpr std::int64_t kStatusRetryMs = 5'000;
// The previous snapshot is read back at start only up to this size.
inline constexpr std::size_t kMaxStatusFileBytes = 1024 * 1024;

// "linux-x86_64", "windows-x86_64", "windows-x86": what this build is for.
const char* build_platform_name();

// The vendor's name of a document type (83 "Tique", 910 "Generico"...);
// "Tipo <n>" for a type the printer does not name.
std::string document_type_name(std::int32_t type);

class StatusBoard {
public:
    explicit StatusBoard(App& app) : app_(app) {}
    StatusBoard(const StatusBoard&) = delete;
    StatusBoard& operator=(const StatusBoard&) = delete;

    struct Document {
        std::string type;
        std::optional<std::int32_t> number;
    };
    struct WaitingFile {
        std::string name;
        std::optional<std::uint64_t> size;
        bool settling = false;  // its writer may not be done with it yet
    };
    // A command file the cycle is done with.
    struct FileDone {
        std::string name;
        std::int32_t printer = 0;  // 0: no printer call was made
        bool ok = true;
        std::string error;
        bool failed = false;  // a copy and the reason went to IFH\Failed
        // What the file printed; when not given, the document its run reported.
        std::optional<Document> document;
    };

    // The program's own facts (version, start time, pid, machine); restores
    // the recent files, the error records and the per-hour counts of the
    // previous snapshot (the counts only when it is the same business day)
    // and writes the first snapshot.
    void start();

    void shared_root(const std::string& path, bool reachable);
    void traffic_light(const std::string& state, const std::string& detail);
    // A connection attempt on the printer of FP text `fp` (its last character
    // is the printer number; empty is printer 1). An empty address keeps the
    // one known. `reason` says why it is not connected.
    void printer_result(const std::string& fp, const std::string& address, bool connected,
                        const std::string& reason);
    // Status flags read from printer `number`; the fiscal record is not read
    // when the mechanism already showed a problem.
    void printer_status(int number, const PrinterFlags& mechanism, const FiscalFlags* fiscal);
    void document_opened(int printer, std::int32_t type, std::int32_t number);
    void document_closed(int printer, std::int32_t number);
    // A daily closure (90 Z, 88 X) the printer made.
    void closure_done(int printer, std::int32_t report_type, std::int32_t z_number);
    // The printer refused a document because a Z closure is due.
    void z_due(int printer);
    // The command files left in the folder after this tick, replacing the list.
    void waiting_files(std::vector<WaitingFile> files);
    // A command file's run begins: what it prints is noted from here on.
    void file_started();
    void file_done(FileDone done);
    // The watchdog's look for its companion: found running, or started by us.
    void companion(bool running, bool started);
    // A record written to the shared error file (its fields, stamp and
    // signature left out).
    void error_record(const std::vector<std::string>& fields);

    // Writes the snapshot when something changed since the last write, or
    // when the last write is a refresh period old. Never raises.
    void end_of_tick();
    // The last snapshot at a normal end: running false, the time it stopped.
    void stopped();

    // The snapshot as it would be written now.
    std::string render();
    bool changed() const { return dirty_; }

private:
    struct Printer {
        std::string address;
        std::optional<bool> connected;
        std::string reason;
        std::optional<std::vector<std::string>> printer_flags, fiscal_flags;
        std::optional<DateTime> status_seen;
        std::map<std::string, std::int32_t> documents;
        std::string paper;  // "", "ok", "out"
        bool z_due = false;
        std::optional<DateTime> seen;
    };
    struct Recent {
        std::string name;
        DateTime finished;
        bool ok = true;
        std::optional<Document> document;
        std::string error;
        bool failed = false;
        std::int32_t printer = 0;
    };
    struct Waiting {
        WaitingFile file;
        DateTime since;
    };
    struct ErrorRecord {
        DateTime time;
        std::string text;
    };

    DateTime now();
    void touch() { dirty_ = true; }
    Printer& printer(int number);
    void count_document(DateTime when);
    // The business day holding `when`, and the hour's index in it.
    static std::int64_t business_day(DateTime when);
    static int hour_index(DateTime when);
    void roll_day(DateTime when);
    void restore(const std::string& text);
    void write(const std::string& text);

    App& app_;
    bool dirty_ = false;
    bool running_ = true;
    std::optional<DateTime> started_, stopped_;
    std::optional<std::uint32_t> pid_;
    std::optional<std::int64_t> last_write_ms_;
    std::int64_t next_try_ms_ = 0;
    std::string write_error_;  // the last write failure, traced once

    std::string shared_path_;
    std::optional<bool> shared_reachable_;
    std::optional<DateTime> shared_seen_;
    std::string light_state_, light_detail_;
    std::optional<DateTime> light_seen_;
    std::map<int, Printer> printers_;
    std::vector<Waiting> waiting_;
    std::deque<Recent> recent_;
    std::deque<ErrorRecord> errors_;
    std::optional<bool> companion_running_;
    bool companion_ever_ = false;
    int companion_restarts_ = 0;
    std::optional<DateTime> companion_seen_;
    std::int64_t hours_day_ = -1;  // day number of the business day counted
    std::array<int, 24> hours_{};
    // Every password and key the program has held, never to be shown.
    std::set<std::string> secrets_;
    // What the running command file printed.
    std::optional<Document> current_document_;
};

}  // namespace tktsrv
