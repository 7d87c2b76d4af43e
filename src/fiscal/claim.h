// A command file is claimed before the first printer call: renamed into
// IFH\Working\<machine>\, where a progress record beside it says how far its
// document got, so that a crash at any moment neither prints it twice nor
// loses it silently.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/app.h"
#include "core/printer_control.h"

namespace tktsrv {

// What the progress record NAME.progress holds: lines "key=value" CR LF.
struct Progress {
    std::int32_t printer = 0;               // "impresora": 0 until a printer call
    std::optional<std::int32_t> opened;     // "abierto": number AbrirDocumento returned
    std::optional<std::int32_t> closed;     // "cerrado": number CerrarDocumento returned
    std::int32_t pages = 0;                 // "paginas"
    std::string sent;                       // "enviado": "Z" or "X" once the closure is called
    bool finished = false;                  // "fin": the run is over, only the move is left
    std::string error;                      // "error": why the file failed
    std::string last_line;                  // "linea": the last line read

    std::string text() const;
    static Progress parse(const std::string& text);
};

inline constexpr std::string_view kProgressSuffix = ".progress";
inline constexpr std::string_view kErrorSuffix = ".error.txt";
inline constexpr std::string_view kUncertain = "verificar en impresora";
// A command file is a few kilobytes; reading stops well past any real one.
inline constexpr std::size_t kMaxCommandFileBytes = 4 * 1024 * 1024;

// IFH\Working\<machine> and IFH\Failed for the command-file folder `ifh`.
std::string working_folder(App& app, const std::string& ifh);
std::string failed_folder(const std::string& ifh);

// Takes one command file of the folder: claims it, runs it, files it. A file
// that cannot be taken (not a regular file, unreadable, a name the platform
// cannot express, claimed by another machine) is left where it is, traced once.
void PROCESS_COMMAND_FILE(App& app, const std::string& ifh, const std::string& name);

// Settles every file this machine has claimed and not yet filed: moves the
// ones whose run is over, cancels a document a crash left open and runs its
// file again, runs the ones that never reached the printer, and files as
// uncertain ("verificar en impresora") the ones the printer cannot vouch for.
// At start-up, after the printers are connected; then at every tick, where it
// retries moves that failed.
void SETTLE_CLAIMED_FILES(App& app, const std::string& ifh, bool at_startup);

// Whether a folder of the share can be worked in: absent (it is made when
// needed) or a real folder. A link or anything else in its place is refused
// and traced once while it stays so.
bool usable_folder(App& app, const std::string& path);

// Traces `text` once for `key` until the condition changes or clears.
void note_once(App& app, const std::string& key, const std::string& text);
void clear_note(App& app, const std::string& key);

}  // namespace tktsrv
