/*
 * Guards a loader's open of a database: DATABASE_TRAFFIC_LIGHT polls for the database's lock file,
 * reads from it who holds the lock, and shows a countdown in the main window. After sixty waits on
 * the same lock, it deletes the lock and remembers it in app.stale_locks so a later call does not
 * wait for it again. It then waits a bounded time while a control copy is present, and finally
 * shows green or red on the status board. Problems go through append_error_record to Errors.txt; a
 * deleted lock is also logged to the machine's TL file.
 */
#include "core/traffic_light.h"

#include <algorithm>

#include "core/labels.h"
#include "core/trace.h"
#include "platform/error.h"

namespace tktsrv {
namespace {

// pass counts from 0 and is checked before it is incremented, so the lock is deleted on the 61st
// look, after 60 waits on one lock.
constexpr int kStalePasses = 59;
// attempts starts at 1 and is incremented before this check, so the 16th failure ends the wait,
// after 15 waits.
constexpr int kMaxAttempts = 16;

// Labels for the countdown caption, each written directly before its value.
struct Captions {
    const char* database;
    const char* routine;
    const char* machine;
    const char* user;
};

// Language "2" and "3" get their own labels; any other value, including an empty one, gets the
// last set.
Captions captions_for(const std::string& language) {
    if (language == "2")
        return {"Base Aberta: ", "Rotina: ", "Maquina: ", "Por: "};
    if (language == "3")
        return {"Database Open: ", "Routine: ", "Terminal: ", "By: "};
    return {"Base Abierta: ", "Rutina: ", "Maquina: ", "Por: "};
}

// Sets GLOBAL_NOW from the server's clock before the stamps are rebuilt; callers then read
// GLOBAL_STAMP.
void refresh_stamp(App& app) {
    app.g.GLOBAL_NOW = GET_NETWORK_TIME(app, app.g.GLOBAL_SERVER_NAME);
    SET_TIME_STAMPS(app, app.g.GLOBAL_NOW);
}

// Words followed by a blank name the machine, then the user; a last word
// with no blank after it names nobody.
void split_lock_words(const std::string& text, std::string& machine, std::string& user) {
    // For example, "PC1 ana " gives machine "PC1" and user "ana", while "PC1 ana" gives only the
    // machine. An output with no word found is left as the caller had it, so a value from an
    // earlier pass stays.
    int slot = 0;
    std::string word;
    for (char c : text) {
        if (c != ' ') {
            word += c;
            continue;
        }
        if (word.empty())
            continue;
        if (slot == 0)
            machine = word;
        else if (slot == 1)
            user = word;
        ++slot;
        word.clear();
    }
}

}  // namespace

// For example, `"x,y" junk, z` followed by CR LF yields "x,y" and then "z", so "z" is returned; an
// empty or blank text returns nullopt.
std::optional<std::string> last_input_item(std::string_view bytes) {
    std::optional<std::string> last;
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    auto at_line_end = [&](std::size_t k) {
        return k >= n || bytes[k] == '\r' || bytes[k] == '\n';
    };
    while (i < n) {
        while (i < n && (bytes[i] == ' ' || bytes[i] == '\t')) ++i;
        if (at_line_end(i)) {
            ++i;  // a line with nothing (left) on it gives no item
            continue;
        }
        std::string item;
        // A missing closing quote takes the rest of the text into the item.
        if (bytes[i] == '"') {
            ++i;
            while (i < n && bytes[i] != '"') item += bytes[i++];
            if (i < n)
                ++i;
            // Whatever follows the closing quote up to the separator is dropped.
            while (!at_line_end(i) && bytes[i] != ',') ++i;
        } else {
            while (!at_line_end(i) && bytes[i] != ',') item += bytes[i++];
        }
        // A trailing comma produces no empty item, because the line end that follows is skipped.
        if (i < n && bytes[i] == ',')
            ++i;
        last = std::move(item);
    }
    return last;
}

bool append_error_record(App& app, const std::vector<std::string>& fields) {
    // The folder comes from the label; while the label is empty, nothing is stamped or written.
    const std::string folder = labels::if_shaped(app, labels::kFilesFolder);
    if (folder.empty())
        return false;
    refresh_stamp(app);
    Record r;
    r.text(app.g.GLOBAL_STAMP);
    for (const auto& f : fields) r.text(f);
    r.text(app.g.GLOBAL_MACHINE_NAME).text("Quarry");
    if (!append_record(app, join(folder, "Errors.txt"), r))
        return false;
    // The status board hears only of records that reached the file.
    app.status().error_record(fields);
    return true;
}

bool DATABASE_TRAFFIC_LIGHT(App& app, const std::string& database_path,
                            const std::string& caller_label) {
    MainWindow& w = *app.os.window;
    // With no database, the window is forced visible in a large font, and the caller is told no
    // lock was seen.
    if (database_path.empty()) {
        app.window.label = "NO Database";
        app.status().traffic_light("red", "NO Database");
        w.set_label(app.window.label);
        app.window.label_visible = app.window.image_visible = true;
        app.window.font_size = 24;
        w.set_font_size(24);
        app.window.visible = true;
        w.set_visible(true);
        w.repaint();
        return false;
    }

    w.set_busy_pointer(true);
    // Saved so the countdown caption can be undone at the end.
    const std::string saved_caption = app.window.label;
    const int saved_font = app.window.font_size;

    const std::string files_folder = labels::if_shaped(app, labels::kFilesFolder);
    const std::string shared_folder = labels::if_shaped(app, labels::kSharedFolder);
    const std::string language = labels::if_shaped(app, labels::kLanguage);
    auto slash = database_path.rfind('\\');
    const std::string db_name =
        slash == std::string::npos ? database_path : database_path.substr(slash + 1);
    // The last three characters are swapped for "ldb", so "D:\Data\Sales.mdb" gives
    // "D:\Data\Sales.ldb"; a path shorter than three characters becomes just "ldb".
    const std::string lock_path =
        database_path.substr(0, database_path.size() >= 3 ? database_path.size() - 3 : 0) + "ldb";
    const std::string tl_path = files_folder + "\\TL\\" + app.g.GLOBAL_MACHINE_NAME + " TL.txt";
    // For example, "Sales 2024.mdb" gives the control copy "SalesC.mdb" in the shared folder.
    auto blank = db_name.find(' ');
    // A name without a blank has no control copy to wait for.
    const std::string control_path = blank == std::string::npos
                                         ? std::string()
                                         : join(shared_folder, db_name.substr(0, blank) + "C.mdb");

    int pass = 0;
    int countdown = 60;
    int attempts = 1;
    // Left at the default DateTime until the first lock read succeeds; this is the creation time a
    // deletion is checked against.
    DateTime first_created;  // unset: day zero
    std::string lock_machine, lock_user;
    bool first_look = true;
    bool lock_seen = false;
    std::string gave_up;  // why the wait ended before the database was free

    for (;;) {
        const bool present = is_present(app, lock_path);
        // Only the first look decides the return value, even if the lock later goes away or is
        // deleted.
        if (first_look)
            lock_seen = present;
        first_look = false;
        if (!present)
            break;
        const Captions cap = captions_for(language);
        DateTime created;
        try {
            auto c = app.files().created(lock_path);
            // A lock that vanishes between the presence check and this read is handled like any
            // other read failure.
            if (!c)
                throw Error(err::kFileNotFound, "File not found", lock_path);
            created = *c;
            auto last = last_input_item(app.files().read_all(lock_path, kMaxItemFileBytes));
            split_lock_words(last.value_or(std::string()), lock_machine, lock_user);
        } catch (const std::exception& e) {
            const std::int32_t number = error_number(e);
            const std::string description = error_description(e);
            append_error_record(app, {db_name, caller_label,
                                      "Error: " + std::to_string(number) + " | " + description,
                                      "Terminal: " + lock_machine, "By: " + lock_user});
            // The loop continues without touching pass or the countdown, so unreadable passes do
            // not bring the deletion closer.
            if (++attempts > kMaxAttempts) {
                gave_up = "Lock ilegible: " + std::to_string(number) + " | " + description;
                break;
            }
            app.loop.wait_dispatching(1);
            continue;
        }
        // Set once; later passes compare against this value.
        if (first_created == DateTime{})
            first_created = created;
        app.status().traffic_light("yellow", db_name + " - " + caller_label + " - Terminal: " +
                                                 lock_machine + " - By: " + lock_user);
        // Waited out once in this start-up and still the same file: the point
        // of sale keeps it while open, so waiting again would only cost a minute.
        if (std::find(app.stale_locks.begin(), app.stale_locks.end(),
                      std::make_pair(lock_path, created)) != app.stale_locks.end()) {
            break;
        }
        // Here the lock has been seen on 60 earlier passes.
        if (pass > kStalePasses) {
            // The lock is deleted only if it is still the one first seen; a lock with another
            // creation time resets the count to zero.
            if (created == first_created) {
                if (!files_folder.empty()) {
                    refresh_stamp(app);
                    append_record(app, tl_path,
                                  Record()
                                      .text(app.g.GLOBAL_STAMP)
                                      .text(db_name)
                                      .text(caller_label)
                                      .text("Terminal: " + lock_machine)
                                      .text("By: " + lock_user)
                                      .text("Quarry"));
                }
                std::int32_t number = 0;
                std::string description;
                try {
                    app.files().delete_file(lock_path);
                } catch (const std::exception& e) {
                    number = error_number(e);
                    description = error_description(e);
                }
                // Recorded even when the delete failed, so this file with this creation time is
                // not waited for again in this run.
                app.stale_locks.emplace_back(lock_path, first_created);
                if (number != 0 || !description.empty()) {
                    append_error_record(app,
                                        {db_name, caller_label,
                                         "Error: " + std::to_string(number) + " | " + description,
                                         "TRAFFICLIGHTCOUNTER: " + std::to_string(pass),
                                         "Terminal: " + lock_machine, "By: " + lock_user});
                }
                break;
            }
            pass = 0;
        } else {
            ++pass;
        }
        app.loop.wait_dispatching(1);
        // The first decrement takes the count below 60, so the caption is redrawn on every pass
        // while the label is shown.
        --countdown;
        if (countdown < 60 && app.window.label_visible) {
            app.window.font_size = 12;
            w.set_font_size(12);
            app.window.label = saved_caption + CR + cap.database + CR + db_name + CR + cap.routine +
                               caller_label + CR + cap.machine + lock_machine + CR + cap.user +
                               lock_user + CR + std::to_string(countdown);
            w.set_label(app.window.label);
            w.repaint();
        }
    }

    // Runs even after a lock timeout; each pass logs the control path to Errors.txt.
    if (!control_path.empty()) {
        attempts = 1;
        while (is_present(app, control_path)) {
            append_error_record(app, {control_path, caller_label, "", "", ""});
            if (++attempts > kMaxAttempts) {
                gave_up = "Copia de control presente: " + control_path;
                break;
            }
            app.loop.wait_dispatching(1);
        }
    }

    // Given up waiting: the loader opens the database anyway.
    app.status().traffic_light(
        gave_up.empty() ? "green" : "red",
        db_name + " - " + caller_label + (gave_up.empty() ? "" : " - " + gave_up));
    // The caption and font are put back whether the wait ended green or red.
    app.window.label = saved_caption;
    app.window.font_size = saved_font;
    w.set_font_size(saved_font);
    w.set_label(saved_caption);
    w.set_busy_pointer(false);
    return lock_seen;
}

}  // namespace tktsrv
