// The status board as every part of the program sees it: a place to tell what
// it just learnt of the program's state (a printer connected, a file done, the
// shared folder out of reach). The board itself, which keeps the snapshot
// TKTSRV.status.json, lives above the parts that tell it; the program's
// assembly wires it into App.
//
// Telling the board something never calls a printer, never waits and never
// raises: every notification is noexcept, and a board that fails inside keeps
// the failure to itself. The printer path must not stop for a view of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/printer_control.h"

namespace tktsrv {

class StatusBoard {
public:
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

    StatusBoard() = default;
    StatusBoard(const StatusBoard&) = delete;
    StatusBoard& operator=(const StatusBoard&) = delete;
    virtual ~StatusBoard() = default;

    // The program begins its work: its own facts, and what the board kept of
    // the previous run.
    virtual void start() noexcept = 0;
    virtual void shared_root(const std::string& path, bool reachable) noexcept = 0;
    virtual void traffic_light(const std::string& state, const std::string& detail) noexcept = 0;
    // A connection attempt on the printer of FP text `fp` (its last character
    // is the printer number; empty is printer 1). An empty address keeps the
    // one known. `reason` says why it is not connected.
    virtual void printer_result(const std::string& fp, const std::string& address, bool connected,
                                const std::string& reason) noexcept = 0;
    // Status flags read from printer `number`; the fiscal record is not read
    // when the mechanism already showed a problem.
    virtual void printer_status(int number, const PrinterFlags& mechanism,
                                const FiscalFlags* fiscal) noexcept = 0;
    virtual void document_opened(int printer, std::int32_t type, std::int32_t number) noexcept = 0;
    virtual void document_closed(int printer, std::int32_t number) noexcept = 0;
    // A daily closure (90 Z, 88 X) the printer made.
    virtual void closure_done(int printer, std::int32_t report_type,
                              std::int32_t z_number) noexcept = 0;
    // The printer refused a document because a Z closure is due.
    virtual void z_due(int printer) noexcept = 0;
    // The command files left in the folder after this tick, replacing the list.
    virtual void waiting_files(std::vector<WaitingFile> files) noexcept = 0;
    // A command file's run begins: what it prints is noted from here on.
    virtual void file_started() noexcept = 0;
    virtual void file_done(FileDone done) noexcept = 0;
    // The watchdog's look for its companion: found running, or started by us.
    virtual void companion(bool running, bool started) noexcept = 0;
    // A record written to the shared error file (its fields, stamp and
    // signature left out).
    virtual void error_record(const std::vector<std::string>& fields) noexcept = 0;
    // A tick of the program's timers is over: the moment to publish.
    virtual void end_of_tick() noexcept = 0;
    // The program ends normally.
    virtual void stopped() noexcept = 0;
};

// The board of an App nobody wired one into (a one-off command, most tests):
// every notification is dropped.
class NoStatusBoard final : public StatusBoard {
public:
    void start() noexcept override {}
    void shared_root(const std::string&, bool) noexcept override {}
    void traffic_light(const std::string&, const std::string&) noexcept override {}
    void printer_result(const std::string&, const std::string&, bool,
                        const std::string&) noexcept override {}
    void printer_status(int, const PrinterFlags&, const FiscalFlags*) noexcept override {}
    void document_opened(int, std::int32_t, std::int32_t) noexcept override {}
    void document_closed(int, std::int32_t) noexcept override {}
    void closure_done(int, std::int32_t, std::int32_t) noexcept override {}
    void z_due(int) noexcept override {}
    void waiting_files(std::vector<WaitingFile>) noexcept override {}
    void file_started() noexcept override {}
    void file_done(FileDone) noexcept override {}
    void companion(bool, bool) noexcept override {}
    void error_record(const std::vector<std::string>&) noexcept override {}
    void end_of_tick() noexcept override {}
    void stopped() noexcept override {}
};

}  // namespace tktsrv
