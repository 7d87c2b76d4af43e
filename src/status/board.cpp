/*
 * Keeps the status model that the running program's notifications update, and turns it into the
 * snapshot file and the status mailbox. Each notification runs inside quietly, so a failure loses
 * only that one fact. A notification calls touch when something a reader would see has changed; a
 * refreshed seen time alone does not call it. end_of_tick, which start and stopped also call,
 * decides whether to render and write: on a change, once the refresh period has passed, and never
 * before the retry delay after a failed write. current_document_ carries what a command file
 * printed, from document_opened or closure_done to file_done, and file_started clears it.
 */
#include "status/board.h"

#include <algorithm>

#include "core/app.h"
#include "core/status_mailbox.h"
#include "core/trace.h"
#include "platform/error.h"
#include "platform/processes.h"
#include "status/document_types.h"
#include "status/redaction.h"
#include "status/snapshot_format.h"
#include "status/snapshot_json.h"

namespace tktsrv {
namespace {

// Indices into the mechanism flags of printer_status; either one set makes the printer's paper
// "out".
constexpr std::size_t kJournalPaperOut = 3, kReceiptPaperOut = 4;

// A notification whose noting fails (memory, a clock that raises) loses that
// fact only: the part that told it carries on.
template <typename Body>
void quietly(Body&& body) noexcept {
    // Every exception is swallowed, so a noexcept notification cannot end the program through a
    // throw from the model, the clock or an allocation.
    try {
        body();
    } catch (...) {
    }
}

// The names of the set flags, in index order: flags {false, true, true} with names {a, b, c} give
// {b, c}.
template <std::size_t N>
std::vector<std::string> names_set(const std::array<bool, N>& flags,
                                   const std::array<const char*, N>& names) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < N; ++i)
        if (flags[i])
            out.emplace_back(names[i]);
    return out;
}

// The printer number of an FP cell: its last character; empty is printer 1.
std::optional<int> printer_number(const std::string& fp) {
    // Only the last character counts: "FP2" is printer 2. A cell ending in any character other
    // than 1 to 4 gives nothing, and the callers then ignore that printer.
    if (fp.empty())
        return 1;
    const char last = fp.back();
    if (last < '1' || last > '4')
        return std::nullopt;
    return last - '0';
}

}  // namespace

// Local wall time, used for the snapshot's seen and finished times; the write pacing in
// end_of_tick uses the monotonic clock instead.
DateTime SnapshotBoard::now() {
    return app_.clock().local_now();
}

void SnapshotBoard::start() noexcept {
    quietly([&] {
        // A start after a stop in the same process clears the stopped time, so a later snapshot
        // does not carry an old stop time beside running.
        model_.started = now();
        model_.running = true;
        model_.stopped.reset();
        if (app_.os.processes) {
            // A pid that cannot be read leaves the field as it was, and the rest of the start goes
            // on.
            try {
                model_.pid = app_.os.processes->self_id();
            } catch (const std::exception&) {
            }
        }
        if (app_.os.files && !app_.os.program_folder.empty()) {
            const std::string path = join(app_.os.program_folder, kStatusFileName);
            try {
                // The old file is read only up to kMaxStatusFileBytes, and restore_snapshot
                // receives the current time along with the file's content.
                if (app_.files().present(path))
                    restore_snapshot(app_.files().read_all(path, kMaxStatusFileBytes), now(),
                                     model_);
            } catch (const std::exception&) {
                // A previous snapshot that cannot be read only loses its history.
            }
        }
        // Marks the board changed, so the end_of_tick below writes the first snapshot at once,
        // whatever the refresh period says.
        touch();
    });
    // Outside quietly because end_of_tick guards itself.
    end_of_tick();
}

void SnapshotBoard::shared_root(const std::string& path, bool reachable) noexcept {
    quietly([&] {
        // Only a change of path or reachability marks the board. A repeated report just refreshes
        // shared_seen, which the periodic write then carries out.
        if (path != model_.shared_path || model_.shared_reachable != reachable)
            touch();
        model_.shared_path = path;
        model_.shared_reachable = reachable;
        model_.shared_seen = now();
    });
}

void SnapshotBoard::traffic_light(const std::string& state, const std::string& detail) noexcept {
    quietly([&] {
        if (state != model_.light_state || detail != model_.light_detail)
            touch();
        model_.light_state = state;
        model_.light_detail = detail;
        model_.light_seen = now();
    });
}

void SnapshotBoard::printer_result(const std::string& fp, const std::string& address,
                                   bool connected, const std::string& reason) noexcept {
    quietly([&] {
        auto number = printer_number(fp);
        if (!number)
            return;
        StatusModel::Printer& p = printer(*number);
        // A connected printer keeps no failure reason, so a reconnect clears the last one.
        const std::string why = connected ? std::string() : reason;
        if ((!address.empty() && address != p.address) || p.connected != connected ||
            p.reason != why)
            touch();
        // An empty address keeps the last known one and does not count as a change.
        if (!address.empty())
            p.address = address;
        p.connected = connected;
        p.reason = why;
        p.seen = now();
    });
}

void SnapshotBoard::printer_status(int number, const PrinterFlags& mechanism,
                                   const FiscalFlags* fiscal) noexcept {
    quietly([&] {
        StatusModel::Printer& p = printer(number);
        // fisc stays empty when no fiscal flags were given; empty compares unequal to a previous
        // set of flags, so the disappearance of fiscal flags marks the board.
        auto mech = names_set(mechanism, kPrinterFlagNames);
        std::optional<std::vector<std::string>> fisc;
        if (fiscal)
            fisc = names_set(*fiscal, kFiscalFlagNames);
        const std::string paper =
            mechanism[kJournalPaperOut] || mechanism[kReceiptPaperOut] ? "out" : "ok";
        if (p.printer_flags != mech || p.fiscal_flags != fisc || p.paper != paper)
            touch();
        p.printer_flags = std::move(mech);
        p.fiscal_flags = std::move(fisc);
        p.paper = paper;
        // seen also moves in printer_result and in the document notifications, so it holds the
        // latest news of this printer of any kind.
        p.status_seen = p.seen = now();
    });
}

void SnapshotBoard::document_opened(int printer_no, std::int32_t type,
                                    std::int32_t number) noexcept {
    quietly([&] {
        // The type name is kept for document_closed and file_done. The printer's per-type table
        // gets the number now, and a document that opens clears any pending Z closure.
        current_document_ = Document{document_type_name(type), number};
        StatusModel::Printer& p = printer(printer_no);
        p.documents[current_document_->type] = number;
        p.z_due = false;
        p.seen = now();
        touch();
    });
}

void SnapshotBoard::document_closed(int printer_no, std::int32_t number) noexcept {
    quietly([&] {
        // A close with no open since file_started is recorded as type "Documento".
        if (!current_document_)
            current_document_ = Document{"Documento", std::nullopt};
        current_document_->number = number;
        StatusModel::Printer& p = printer(printer_no);
        p.documents[current_document_->type] = number;
        const DateTime at = now();
        p.seen = at;
        // The document is counted in the per-hour figures at the time it closes, not when it
        // opened.
        model_.count_document(at);
        touch();
    });
}

void SnapshotBoard::closure_done(int printer_no, std::int32_t report_type,
                                 std::int32_t z_number) noexcept {
    quietly([&] {
        StatusModel::Printer& p = printer(printer_no);
        // Report type 90 is taken as a Z closure: its number is kept and z_due is cleared. Any
        // other type is recorded as an X closure with no number.
        if (report_type == 90) {
            current_document_ = Document{"CierreZ", z_number};
            p.documents["CierreZ"] = z_number;
            p.z_due = false;
        } else {
            current_document_ = Document{"CierreX", std::nullopt};
        }
        p.seen = now();
        touch();
    });
}

void SnapshotBoard::z_due(int printer_no) noexcept {
    quietly([&] {
        StatusModel::Printer& p = printer(printer_no);
        // Only the first report marks the board; repeated reports only refresh seen.
        if (!p.z_due)
            touch();
        p.z_due = true;
        p.seen = now();
    });
}

void SnapshotBoard::waiting_files(std::vector<WaitingFile> files) noexcept {
    quietly([&] {
        auto& waiting = model_.waiting;
        // Compared in order by name, size and settling, so the same files in another order count
        // as a change.
        bool same = files.size() == waiting.size();
        for (std::size_t i = 0; same && i < files.size(); ++i) {
            const WaitingFile& a = files[i];
            const WaitingFile& b = waiting[i].file;
            same = a.name == b.name && a.size == b.size && a.settling == b.settling;
        }
        if (same)
            return;
        std::vector<StatusModel::Waiting> next;
        next.reserve(files.size());
        const DateTime at = now();
        for (auto& f : files) {
            auto before =
                std::find_if(waiting.begin(), waiting.end(),
                             [&](const StatusModel::Waiting& w) { return w.file.name == f.name; });
            // A file that was already waiting keeps its since time. Example: A waiting since 10:00
            // and a new list A, B at 10:05 give A since 10:00 and B since 10:05. Files missing
            // from the new list drop out.
            next.push_back({std::move(f), before == waiting.end() ? at : before->since});
        }
        waiting = std::move(next);
        touch();
    });
}

void SnapshotBoard::file_started() noexcept {
    // Clearing here keeps a document of the previous file from being credited to this one.
    current_document_.reset();
}

void SnapshotBoard::file_done(FileDone done) noexcept {
    quietly([&] {
        StatusModel::Recent r;
        r.name = std::move(done.name);
        r.finished = now();
        r.ok = done.ok;
        // A document the caller names wins over the one the notifications recorded.
        r.document = done.document ? done.document : current_document_;
        r.error = std::move(done.error);
        r.failed = done.failed;
        r.printer = done.printer;
        current_document_.reset();
        auto& waiting = model_.waiting;
        // The finished file leaves the waiting list at once, not at the next waiting_files report.
        waiting.erase(
            std::remove_if(waiting.begin(), waiting.end(),
                           [&](const StatusModel::Waiting& w) { return w.file.name == r.name; }),
            waiting.end());
        // Newest first, trimmed from the old end to kRecentFilesKept.
        model_.recent.push_front(std::move(r));
        while (model_.recent.size() > kRecentFilesKept) model_.recent.pop_back();
        touch();
    });
}

void SnapshotBoard::companion(bool running, bool started) noexcept {
    quietly([&] {
        // Only a start after the companion was once seen up counts as a restart; the first start
        // counts none.
        if (started && model_.companion_ever)
            ++model_.companion_restarts;
        const bool up = running || started;
        if (up)
            model_.companion_ever = true;
        // A start always marks the board, even when the companion was already shown as running, so
        // the new restart count gets written.
        if (model_.companion_running != up || started)
            touch();
        model_.companion_running = up;
        model_.companion_seen = now();
    });
}

void SnapshotBoard::error_record(const std::vector<std::string>& fields) noexcept {
    quietly([&] {
        std::string text;
        // Empty fields are skipped: {"A", "", "B"} gives "A, B".
        for (const auto& f : fields) {
            if (f.empty())
                continue;
            if (!text.empty())
                text += ", ";
            text += f;
        }
        model_.errors.push_front({now(), text});
        while (model_.errors.size() > kErrorRecordsKept) model_.errors.pop_back();
        touch();
    });
}

std::string SnapshotBoard::render() {
    const DateTime at = now();
    // When roll_day reports a new day, the snapshot must be written even with no other news.
    if (model_.roll_day(at))
        touch();
    // Gathers the secrets the program holds into secrets_, so the Redactor below can hide them in
    // the rendered text.
    remember_secrets(app_, secrets_);
    const Globals& g = app_.g;

    // Every printer of the table, tried or not, and any other one heard of.
    const Table& table = app_.HFGFiscalPrinters;
    // Column 4 holds the address and column 1 the FP cell; a table with fewer columns is skipped
    // rather than read out of range. A printer that already has an address from printer_result
    // keeps it.
    if (table.cols() > 4) {
        for (std::size_t row = 0; row < table.rows(); ++row) {
            if (table.cell(row, 4).empty())
                continue;
            auto number = printer_number(table.cell(row, 1));
            if (!number)
                continue;
            StatusModel::Printer& p = printer(*number);
            if (p.address.empty())
                p.address = table.cell(row, 4);
        }
    }
    // The configured machine name wins, with the computer's own name as the fallback.
    const SnapshotFacts facts{
        at, g.GLOBAL_MACHINE_NAME.empty() ? app_.os.computer_name : g.GLOBAL_MACHINE_NAME,
        g.GLOBAL_CONNECTED_PRINTERS};
    return render_snapshot(model_, facts, Redactor(secrets_));
}

void SnapshotBoard::write(const std::string& text) {
    const std::int64_t now_ms = app_.clock().monotonic_ms();
    // The mailbox gets every rendered snapshot, even one whose file write then fails.
    if (app_.os.status_mailbox)
        app_.os.status_mailbox->put(text);
    // With no file system or program folder there is nothing to retry, so the snapshot counts as
    // written.
    if (!app_.os.files || app_.os.program_folder.empty()) {
        dirty_ = false;
        last_write_ms_ = now_ms;
        return;
    }
    const std::string path = join(app_.os.program_folder, kStatusFileName);
    // On failure dirty_ stays set, so end_of_tick tries again once next_try_ms_ has passed.
    try {
        app_.files().write_durable(path, text);
    } catch (const std::exception& e) {
        // Tried again a little later; the failure is traced once.
        next_try_ms_ = now_ms + kStatusRetryMs;
        const std::string why = describe_error(e);
        // Traced only when the message differs from the last failure. write_error_ is cleared
        // after a good write, so the next failure after it is traced again.
        if (why != write_error_) {
            write_error_ = why;
            TRACE_LINE(app_, "ESTADO NO GRABADO: " + path + " >>> " + why);
        }
        return;
    }
    write_error_.clear();
    dirty_ = false;
    last_write_ms_ = now_ms;
}

void SnapshotBoard::end_of_tick() noexcept {
    // The snapshot is a view of the work, never a reason to stop it.
    quietly([&] {
        const std::int64_t now_ms = app_.clock().monotonic_ms();
        // Example: a write that failed at 100 000 ms blocks every try before 105 000 ms, changed
        // or not.
        if (now_ms < next_try_ms_)
            return;
        // Skips when unchanged and written less than kStatusRefreshMs ago. Example: last write at
        // 100 000 ms and now 130 000 ms gives 30 000 < 60 000, so no write. Before the first write
        // last_write_ms_ is empty, and the write goes ahead.
        if (!dirty_ && last_write_ms_ && now_ms - *last_write_ms_ < kStatusRefreshMs)
            return;
        write(render());
    });
}

void SnapshotBoard::stopped() noexcept {
    quietly([&] {
        model_.running = false;
        model_.stopped = now();
        // Clears any retry delay, so the last snapshot is tried now rather than held back.
        next_try_ms_ = 0;
        touch();
    });
    end_of_tick();
}

}  // namespace tktsrv
