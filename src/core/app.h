// The context object: what the main window owned in the original design.
// Every procedure takes it; tests make a fresh one over fakes.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/globals.h"
#include "core/printer_control.h"
#include "core/status_board.h"
#include "core/table.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/files.h"
#include "platform/network.h"
#include "platform/os_version.h"
#include "platform/regional.h"
#include "platform/window.h"

namespace tktsrv {

class Registry;
class SingleInstance;
class Processes;
class DatabaseEngine;
class FaultLog;
class StatusMailbox;

// The ports of the platform the program runs on, and the few facts about the
// installation that only the platform knows.
struct Platform {
    Clock* clock = nullptr;
    Files* files = nullptr;
    MainWindow* window = nullptr;
    Network* network = nullptr;
    Registry* registry = nullptr;
    Processes* processes = nullptr;
    DatabaseEngine* database = nullptr;
    SingleInstance* instance = nullptr;  // none: every start counts as the first
    TimerHost* timers = nullptr;         // the window's timers; none: the loop keeps time
    // Makes the printer control of element 1 to 4 of HASARNG.
    std::function<std::unique_ptr<PrinterControl>(int index)> make_printer;
    std::string program_folder;  // the executable's folder, in the core's path form
    // Where the program's and the companion's executables are, when not in the
    // program folder (an installation whose data lives elsewhere, the demo).
    std::string executable_folder;
    // Arguments the companion is started with, so that it restarts the
    // program the way it was started.
    std::vector<std::string> companion_args;
    // Whether a new companion found in the updates folder is installed: on
    // Windows as the suite always did; on Linux only when the option asks for
    // it, and then only a file the files port trusts, since the installed file
    // runs as this program's user.
    enum class CompanionUpdate { kOff, kTrusted, kAny };
    CompanionUpdate companion_update = CompanionUpdate::kOff;
    // Faults for the machine's operator; none: only the trace.
    FaultLog* faults = nullptr;
    // Called after every completed tick of the program's timers: proof that
    // the program is working, not only running.
    std::function<void()> tick_completed;
    // Receives each status snapshot as it is written; none: only the file.
    StatusMailbox* status_mailbox = nullptr;
    std::string computer_name;  // what GetComputerNameA gives
    Regional regional;
    // What GetVersionExA gives; empty when the query failed.
    std::optional<OsVersion> os_version = OsVersion{};
};

// The main window's visible state.
struct WindowModel {
    std::string label;  // LBLMSG
    std::string image;  // imgMSG
    bool visible = false;
    int font_size = 0;  // LBLMSG's font size once something set it
    bool label_visible = true, image_visible = true;
};

// What the interpreter keeps between the files of one cycle tick.
struct FieldValues {
    std::string item_description, item_quantity, item_price, item_tax, item_code;
    std::string adjust_description[3], adjust_amount[3];
    std::string customer_name, customer_document, customer_address;
    std::string payment_amount;
    std::string revert_name, revert_document, revert_address, revert_letter, revert_tax,
        revert_amount;
    std::int32_t document_number = 0;
};

// How a database's password is derived from its number: installation data,
// read from the registry at start-up, never compiled in.
struct DatabaseKeySettings {
    std::string constant;                         // ten digits
    std::string marker;                           // one character
    int first_position = 0, second_position = 0;  // 1-based positions in the difference
    bool configured() const { return !constant.empty(); }
};

struct CycleState {
    int heartbeat_counter = 0;
    int watchdog_counter = 0;
    FieldValues fields;
    // Command files are read only once their writer is done with them; off,
    // a file is taken as soon as it is listed (a measuring switch).
    bool wait_for_settled_files = true;
    // Size and time of each command file whose writer the platform cannot
    // see, as this program last saw them, and since when (its own monotonic
    // clock) it has seen them unchanged.
    struct Observation {
        Files::Info info;
        std::int64_t since_ms = 0;
    };
    std::map<std::string, Observation> observed;
    // Conditions already traced, by file name, so that a file that cannot be
    // taken or moved is traced once and then retried quietly.
    std::map<std::string, std::string> noted;
    // Folders of the share refused (a link where a folder must be), by path,
    // traced once while they stay so.
    std::set<std::string> refused_folders;
    // Command files seen at the first full tick: a stop file waits for them.
    std::optional<std::set<std::string>> present_at_start;
};

// A command file whose writer the platform cannot see is taken once this
// program has seen it unchanged for this long: longer than the pauses (up to
// a second) of a writer that writes in pieces, and than the attribute cache
// of an SMB mount (a second), which may show a size a second old.
inline constexpr std::int64_t kQuietMs = 1300;
// A file that needs no more than this to complete its quiet time is looked at
// again within the tick, rather than a whole tick later.
inline constexpr std::int64_t kRecheckWithinMs = 500;

// What the watchdog update keeps between TimerUPDATES ticks.
struct WatchdogState {
    // Our TKTSRVMONITOR.stp is still in place from an unfinished update.
    bool stop_file_in_place = false;
    // The new companion file as the previous tick saw it: it is installed only
    // once two checks in a row find it unchanged and not empty.
    std::optional<Files::Info> new_file_seen;
    // The new file last refused, and why: a refusal is logged once per file.
    std::optional<std::pair<Files::Info, std::string>> new_file_refused;
    // A link or other odd entry in the new companion's place was reported.
    bool odd_new_file_reported = false;
};

// The background retry of printers that did not connect (one per tick).
struct PrinterRetryState {
    std::int64_t next_round_ms = -1;  // monotonic time of the next round; -1: not yet counted
    bool in_round = false;
    std::size_t next_row = 0;    // the row of HFGFiscalPrinters a round tries next
    bool busy = false;           // a retry is running (a wait inside may tick again)
    std::string failure_traced;  // printer numbers whose failed retry was traced once
};

class App {
public:
    explicit App(Platform& platform);
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Platform& os;
    Files& files() { return *os.files; }
    Clock& clock() { return *os.clock; }
    const Regional& regional() const { return os.regional; }

    EventLoop loop;
    Timer& TimerMONITORIFH;
    Timer& TimerUPDATES;
    Timer& TimerFOLDERS;
    Timer& TimerRUNONCE;

    Globals g;
    Settings settings;
    Table HFGLabels;
    Table HFGFiscalPrinters;
    Table HFGComputers;
    Table HFGCompanies;
    TextList LBCONFIG;
    TextList LBMESES;
    WindowModel window;
    CycleState cycle;
    DatabaseKeySettings db_key;
    WatchdogState watchdog;
    PrinterRetryState printer_retry;
    // Lock files the traffic light waited out in this start-up and found
    // unchanged (path, creation time): the loaders after it do not wait for
    // the same lock again. Emptied at each initialisation.
    std::vector<std::pair<std::string, DateTime>> stale_locks;
    // Where the parts tell what they learn of the program's state; a board
    // that drops everything until the program's assembly wires the real one.
    StatusBoard& status() noexcept { return *status_; }
    // Nothing: back to the board that drops everything. The board must outlive
    // its use by this App.
    void wire_status(StatusBoard* board) noexcept { status_ = board ? board : &no_status_; }

    // HASARNG(n), n from 1 to 4; any other index raises error 340 as a
    // control array did. Controls are made on first use.
    PrinterControl& HASARNG(int index);
    bool has_printer(int index) const;

    // Ends the program at once (the runtime's End).
    [[noreturn]] void end_program(int exit_code = 0);

private:
    std::array<std::unique_ptr<PrinterControl>, 4> hasarng_;
    NoStatusBoard no_status_;
    StatusBoard* status_ = &no_status_;
};

inline constexpr char CR = '\r';

// A file or folder is present when a listing of its exact path returns a
// name; a drive or share that cannot be reached makes it absent.
bool is_present(App& app, const std::string& path);
bool is_dev_machine(const App& app);
bool is_main_machine(const App& app);
// The folder of the program's and the companion's executables.
inline const std::string& executables_folder(const App& app) {
    return app.os.executable_folder.empty() ? app.os.program_folder : app.os.executable_folder;
}

}  // namespace tktsrv
