#include "fiscal/claim.h"

#include <memory>
#include <set>

#include "core/fault_log.h"
#include "core/trace.h"
#include "fiscal/interpreter.h"
#include "platform/error.h"
#include "platform/vbtext.h"

namespace tktsrv {
namespace {

bool is_error(const std::exception& e, std::int32_t number) {
    const Error* err = as_error(e);
    return err && err->number() == number;
}

// A value kept on one line of the record.
std::string one_line(std::string s) {
    for (char& c : s)
        if (c == '\r' || c == '\n')
            c = ' ';
    return s;
}

bool ends_with(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() &&
           vb::equals_nocase(std::string_view(s).substr(s.size() - tail.size()), tail);
}

void ensure_folder(App& app, const std::string& path) {
    if (!app.files().present(path))
        app.files().create_folder(path);
}

// One claimed file: its place in Working and its record.
class Claim : public DocumentProgress {
public:
    // `content` is the claimed file as read through its one checked open.
    Claim(App& app, std::string ifh, std::string name, std::string content, Progress p = {})
        : app_(app),
          ifh_(std::move(ifh)),
          name_(std::move(name)),
          path_(join(working_folder(app_, ifh_), name_)),
          content_(std::move(content)),
          p_(std::move(p)) {}

    const std::string& path() const { return path_; }
    std::string record_path() const { return path_ + std::string(kProgressSuffix); }
    Progress& progress() { return p_; }

    void save() { app_.files().write_durable(record_path(), p_.text()); }

    // Kept in memory only: the printer is written with the first step that
    // matters. A crash before it leaves no record, and the file then runs
    // again, its first open cancelling whatever the crash left open.
    void before_call(std::int32_t printer) override { p_.printer = printer; }
    void opened(std::int32_t number) override {
        p_.opened = number;
        p_.closed.reset();
        save();
    }
    void closed(const CloseDocumentResult& r) override {
        p_.closed = r.numero;
        p_.pages = r.paginas;
        save();
    }
    void closure_sent(std::int32_t report_type) override {
        p_.sent = report_type == 90 ? "Z" : "X";
        save();
    }

    // Reads the claimed file from its start and files it.
    void run() {
        RunOutcome out;
        app_.status().file_started();
        try {
            auto file = make_bytes_line_reader(content_);
            out = RUN_COMMAND_FILE(app_, file, nullptr, this);
        } catch (const EndProgram&) {
            throw;
        } catch (const std::exception& e) {
            TRACE_LINE(app_, "Error = " + describe_error(e));
            out.failed = true;
            out.number = error_number(e);
            out.description = error_description(e);
        }
        TRACE_LINE(app_, "=============");
        TRACE_LINE(app_, "");
        p_.finished = true;
        p_.last_line = std::to_string(out.line_number) + ": " + one_line(out.last_line);
        if (out.failed) {
            p_.error =
                out.number == err::kPrinterOutcomeUnknown
                    ? std::string(kUncertain) + ": " + uncertain_detail() +
                          " (Error = " + std::to_string(out.number) + " : " +
                          one_line(out.description) + ")"
                    : "Error = " + std::to_string(out.number) + " : " + one_line(out.description);
        }
        app_.status().file_done(
            {name_, p_.printer, !out.failed, p_.error, out.failed, std::nullopt});
        // A ticket whose close is recorded needs nothing more to be moved
        // after a crash; anything else records that its run is over.
        bool recorded = out.failed || !p_.closed;
        if (recorded)
            save_quietly();
        if (!file_it() && !recorded)
            save_quietly();
    }

    // Only a failed move needs the record; the move is tried at once.
    void save_quietly() {
        try {
            save();
        } catch (const std::exception& e) {
            note_once(app_, name_, "REGISTRO NO GRABADO: " + path_ + " >>> " + describe_error(e));
        }
    }

    // Marks the file as never to be printed again, for a person to check.
    void give_up(const std::string& why) {
        p_.finished = true;
        p_.error = std::string(kUncertain) + ": " + why;
        TRACE_LINE(app_, "VERIFICAR EN IMPRESORA: " + name_ + " >>> " + why);
        app_.status().file_done({name_, p_.printer, false, p_.error, true, std::nullopt});
        save_quietly();
        file_it();
    }

    // Failed entry when it failed, the move to \Printed, the record removed.
    // A failure is traced once and the whole step is tried again next tick.
    bool file_it() {
        try {
            if (!p_.error.empty())
                write_failed_entry();
            // At start-up this comes before the first tick has made it.
            ensure_folder(app_, join(ifh_, "Printed"));
            app_.files().move_file(path_, join(join(ifh_, "Printed"), name_));
        } catch (const EndProgram&) {
            throw;
        } catch (const std::exception& e) {
            note_once(app_, name_,
                      "NO SE PUDO MOVER A Printed: " + name_ + " >>> " + describe_error(e));
            return false;
        }
        try {
            app_.files().delete_file(record_path());
        } catch (const std::exception& e) {
            if (!is_error(e, err::kFileNotFound))
                note_once(app_, name_,
                          "REGISTRO NO BORRADO: " + record_path() + " >>> " + describe_error(e));
            return true;
        }
        clear_note(app_, name_);
        return true;
    }

    std::string uncertain_detail() const {
        std::string d = "impresora " + std::to_string(p_.printer);
        if (!p_.sent.empty())
            return d + ", cierre '" + p_.sent + "' enviado sin respuesta";
        if (p_.opened)
            return d + ", documento " + std::to_string(*p_.opened) +
                   " abierto, cierre sin confirmar";
        return d + ", sin respuesta de la impresora";
    }

private:
    void write_failed_entry() {
        const std::string failed = failed_folder(ifh_);
        ensure_folder(app_, failed);
        // The bytes that were checked and run, never the name read again.
        app_.files().write(join(failed, name_), content_);
        std::string text;
        auto line = [&](std::string_view key, const std::string& value) {
            text += std::string(key) + ": " + value + "\r\n";
        };
        line("Archivo", name_);
        line("Fecha", record_datetime(app_.clock().local_now()));
        line("Maquina", app_.g.GLOBAL_MACHINE_NAME);
        line("Impresora", std::to_string(p_.printer));
        line("Error", p_.error);
        line("Ultima linea", p_.last_line);
        const std::string error_file = join(failed, name_ + std::string(kErrorSuffix));
        // The step is tried again while the move fails: the operator hears once.
        const bool first_time = !app_.files().present(error_file);
        app_.files().write(error_file, text);
        if (first_time)
            report_command_file_error(app_, name_, p_.error);
    }

    App& app_;
    std::string ifh_, name_, path_, content_;
    Progress p_;
};

std::optional<Progress> read_record(App& app, const std::string& path) {
    if (!app.files().present(path))
        return Progress{};
    try {
        return Progress::parse(app.files().read_all(path, 64 * 1024));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A claimed file read through its one open, checked to be a regular file with
// one name; anything else (a link, a FIFO, a second name of a file elsewhere)
// is refused, traced once and left where it is, never read, moved or copied.
std::optional<std::string> read_claimed(App& app, const std::string& claimed,
                                        const std::string& name) {
    try {
        return app.files().read_regular(claimed, kMaxCommandFileBytes);
    } catch (const EndProgram&) {
        throw;
    } catch (const std::exception& e) {
        if (!is_error(e, err::kFileNotFound))
            note_once(app, name, "ARCHIVO RECHAZADO: " + claimed + " >>> " + describe_error(e));
        return std::nullopt;
    }
}

// Decides what a claimed file left by an earlier run needs, and does it.
void settle(App& app, const std::string& ifh, const std::string& name, bool at_startup) {
    const std::string claimed = join(working_folder(app, ifh), name);
    auto content = read_claimed(app, claimed, name);
    if (!content)
        return;
    const std::string record = claimed + std::string(kProgressSuffix);
    auto p = read_record(app, record);
    if (!p) {
        note_once(app, name, "REGISTRO NO LEIDO: " + record);
        return;
    }
    Claim claim(app, ifh, name, std::move(*content), *p);
    Progress& pr = claim.progress();
    if (pr.finished || pr.closed) {
        if (!pr.finished) {
            pr.finished = true;
            TRACE_LINE(app, "RECUPERADO SIN IMPRIMIR: " + name + " (documento " +
                                std::to_string(*pr.closed) + ")");
            app.status().file_done({name, pr.printer, true, "", false,
                                    StatusBoard::Document{"Documento", *pr.closed}});
            // Recorded as over, so that a move that keeps failing is not traced again.
            if (!claim.file_it())
                claim.save_quietly();
            return;
        }
        if (at_startup)
            TRACE_LINE(app, "RECUPERADO SIN IMPRIMIR: " + name);
        claim.file_it();
        return;
    }
    if (!pr.sent.empty()) {
        claim.give_up(claim.uncertain_detail());
        return;
    }
    if (pr.printer == 0) {
        // Nothing of it reached a printer.
        if (at_startup)
            TRACE_LINE(app, "RECUPERADO: " + name);
        claim.run();
        return;
    }
    bool open = false;
    try {
        PrinterControl& printer = app.HASARNG(pr.printer);
        open = document_open(printer.ConsultarEstadoFiscal());
        if (open) {
            printer.CancelarDocumento();
            TRACE_LINE(app, "DOCUMENTO ABIERTO CANCELADO");
        }
    } catch (const EndProgram&) {
        throw;
    } catch (const std::exception& e) {
        // The printer cannot tell yet: asked again at the next tick.
        note_once(app, name,
                  "EN ESPERA DE LA IMPRESORA " + std::to_string(pr.printer) + ": " + name +
                      " >>> " + describe_error(e));
        return;
    }
    if (!open && pr.opened) {
        claim.give_up(claim.uncertain_detail());
        return;
    }
    // Its document was never issued: the file runs again from its start.
    try {
        pr = Progress{};
        app.files().delete_file(claim.record_path());
    } catch (const std::exception& e) {
        if (!is_error(e, err::kFileNotFound)) {
            note_once(app, name,
                      "REGISTRO NO BORRADO: " + claim.record_path() + " >>> " + describe_error(e));
            return;
        }
    }
    TRACE_LINE(app, "RECUPERADO: " + name);
    claim.run();
}

}  // namespace

std::string Progress::text() const {
    std::string t;
    auto line = [&](std::string_view key, const std::string& value) {
        t += std::string(key) + "=" + value + "\r\n";
    };
    line("impresora", std::to_string(printer));
    if (opened)
        line("abierto", std::to_string(*opened));
    if (closed) {
        line("cerrado", std::to_string(*closed));
        line("paginas", std::to_string(pages));
    }
    if (!sent.empty())
        line("enviado", sent);
    if (finished)
        line("fin", "1");
    if (!error.empty())
        line("error", one_line(error));
    if (!last_line.empty())
        line("linea", one_line(last_line));
    return t;
}

Progress Progress::parse(const std::string& text) {
    Progress p;
    std::size_t at = 0;
    auto number = [](const std::string& v) {
        try {
            return static_cast<std::int32_t>(std::stol(v));
        } catch (const std::exception&) {
            return std::int32_t{0};
        }
    };
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "impresora")
            p.printer = number(value);
        else if (key == "abierto")
            p.opened = number(value);
        else if (key == "cerrado")
            p.closed = number(value);
        else if (key == "paginas")
            p.pages = number(value);
        else if (key == "enviado")
            p.sent = value;
        else if (key == "fin")
            p.finished = value == "1";
        else if (key == "error")
            p.error = value;
        else if (key == "linea")
            p.last_line = value;
    }
    return p;
}

std::string working_folder(App& app, const std::string& ifh) {
    std::string machine = app.g.GLOBAL_MACHINE_NAME.empty() ? "_" : app.g.GLOBAL_MACHINE_NAME;
    return join(join(ifh, "Working"), machine);
}

std::string failed_folder(const std::string& ifh) {
    return join(ifh, "Failed");
}

bool usable_folder(App& app, const std::string& path) {
    bool usable = false;
    try {
        usable = !app.files().present(path) || app.files().info(path).has_value();
    } catch (const EndProgram&) {
        throw;
    } catch (const std::exception& e) {
        // A link on the way to it: refused like a link in its place.
        if (!is_error(e, err::kPathFileAccess))
            throw;
    }
    auto& refused = app.cycle.refused_folders;
    if (usable) {
        refused.erase(path);
    } else if (refused.insert(path).second) {
        TRACE_LINE(app, "CARPETA NO VALIDA: " + path);
    }
    return usable;
}

void note_once(App& app, const std::string& key, const std::string& text) {
    auto it = app.cycle.noted.find(key);
    if (it != app.cycle.noted.end() && it->second == text)
        return;
    app.cycle.noted[key] = text;
    TRACE_LINE(app, text);
}

void clear_note(App& app, const std::string& key) {
    app.cycle.noted.erase(key);
}

void PROCESS_COMMAND_FILE(App& app, const std::string& ifh, const std::string& name) {
    // On POSIX a backslash is part of a name; every path here is built with it
    // as the separator, so such a name would point somewhere else.
    if (name.find('\\') != std::string::npos || name.find('/') != std::string::npos) {
        note_once(app, name, "NOMBRE NO VALIDO: " + name);
        return;
    }
    const std::string path = join(ifh, name);
    const std::string work = working_folder(app, ifh);
    const std::string claimed = join(work, name);
    std::unique_ptr<LineReader> check;
    try {
        // The entry is looked at and opened in one step; only a regular file
        // goes on. The handle is dropped before the rename (Windows would
        // refuse a rename of a file held without delete sharing elsewhere).
        check = app.files().open_regular(path, kMaxCommandFileBytes);
        check.reset();
        if (app.files().present(claimed) ||
            app.files().present(claimed + std::string(kProgressSuffix))) {
            note_once(app, name, "EN ESPERA: " + name + " >>> " + claimed + " sin archivar");
            return;
        }
        ensure_folder(app, join(ifh, "Working"));
        ensure_folder(app, work);
        app.files().rename_file(path, claimed);
    } catch (const EndProgram&) {
        throw;
    } catch (const std::exception& e) {
        // Gone meanwhile: another machine took it.
        if (is_error(e, err::kFileNotFound))
            return;
        note_once(app, name, "ARCHIVO NO TOMADO: " + path + " >>> " + describe_error(e));
        return;
    }
    // Checked again through the one open that is read: the entry may have
    // been swapped between the look above and the rename.
    auto content = read_claimed(app, claimed, name);
    if (!content)
        return;
    clear_note(app, name);
    Claim(app, ifh, name, std::move(*content)).run();
}

void SETTLE_CLAIMED_FILES(App& app, const std::string& ifh, bool at_startup) {
    const std::string work = working_folder(app, ifh);
    const std::string working = join(ifh, "Working");
    if (!usable_folder(app, working) || !usable_folder(app, work))
        return;
    try {
        // Every machine has a folder there; anything else (a link in place of
        // a machine's folder) is refused and traced once while it stays. A
        // site lease file is expected there.
        auto& refused = app.cycle.refused_folders;
        const std::string prefix = working + "\\";
        std::set<std::string> bad;
        for (const auto& e : app.files().list(working)) {
            if (e.is_dir || vb::equals_nocase(e.name, "TKTSRV.lease"))
                continue;
            const std::string entry = join(working, e.name);
            bad.insert(entry);
            if (refused.insert(entry).second)
                TRACE_LINE(app, "ENTRADA NO VALIDA: " + entry);
        }
        for (auto it = refused.begin(); it != refused.end();)
            it = it->rfind(prefix, 0) == 0 && !bad.count(*it) ? refused.erase(it) : std::next(it);
    } catch (const EndProgram&) {
        throw;
    } catch (const std::exception&) {
    }
    std::vector<Files::Entry> entries;
    try {
        entries = app.files().list(work);
    } catch (const std::exception& e) {
        note_once(app, work, "NO SE PUDO LEER: " + work + " >>> " + describe_error(e));
        return;
    }
    for (const auto& e : entries) {
        if (e.is_dir)
            continue;
        if (ends_with(e.name, ".tmp")) {
            // A record write a crash cut short; the record itself is whole.
            try {
                app.files().delete_file(join(work, e.name));
            } catch (const std::exception&) {
            }
            continue;
        }
        if (ends_with(e.name, kProgressSuffix)) {
            std::string owner = e.name.substr(0, e.name.size() - kProgressSuffix.size());
            if (app.files().present(join(work, owner)))
                continue;
            // Its file was moved and the crash came before the record went.
            try {
                app.files().delete_file(join(work, e.name));
            } catch (const std::exception&) {
            }
            continue;
        }
        settle(app, ifh, e.name, at_startup);
    }
}

}  // namespace tktsrv
