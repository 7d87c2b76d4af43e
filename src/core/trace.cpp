/*
 * Builds comma-style records of #date#, quoted text and number fields and appends them to files,
 * and keeps the program's trace, its time stamps and the heartbeat log. Tracing is on only while a
 * file named after the app title with ".deb" sits in the program folder: CHECK_TRACE_FILE sets
 * GLOBAL_TRACE_FILE from that, and TRACE_LINE drops every line while it is empty, so the check
 * must run first. WRITE_HEARTBEAT first refreshes GLOBAL_NOW and the stamps, then appends one line
 * to the site's daily log.
 */
#include "core/trace.h"

#include <cstdio>

#include "core/labels.h"
#include "platform/time_text.h"
#include "platform/vbtext.h"

namespace tktsrv {

// The date is left out only when the day number is 0 and a time is present, giving "#<time>#".
// Midnight of any day gives "#<date>#", with no trailing space. A day with a nonzero time gives
// "#<date> <time>#".
std::string record_datetime(DateTime when) {
    std::string out = "#";
    if (when.day_number() != 0 || when.seconds_of_day() == 0) {
        out += format_time_text(when, time_pattern::kDate);
        if (when.seconds_of_day() != 0)
            out += ' ';
    }
    if (when.seconds_of_day() != 0)
        out += format_time_text(when, time_pattern::kTime);
    return out + "#";
}

Record& Record::date(DateTime when) {
    sep();
    line_ += record_datetime(when);
    return *this;
}

// The value goes between double quotes exactly as given.
Record& Record::text(std::string_view value) {
    sep();
    line_ += '"';
    line_ += value;
    line_ += '"';
    return *this;
}

Record& Record::number(std::int64_t value) {
    sep();
    line_ += std::to_string(value);
    return *this;
}

// Any std::exception from the append comes back as false, so a failing log or trace never stops
// the caller.
bool append_record(App& app, const std::string& path, const Record& record) {
    try {
        app.files().append(path, record.line());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

DateTime GET_NETWORK_TIME(App& app, const std::string& server_name) {
    const Globals& g = app.g;
    // The local clock is used, without asking the network, in four cases: a local shared root, dev
    // mode, a machine name holding the dev mark, or this machine being the server itself.
    if (app.settings.shared_local || app.settings.dev_mode ||
        (!g.GLOBAL_DEV_MARK.empty() &&
         vb::contains_nocase(g.GLOBAL_MACHINE_NAME, g.GLOBAL_DEV_MARK)) ||
        vb::equals_nocase(g.GLOBAL_MACHINE_NAME, server_name)) {
        return app.clock().local_now();
    }
    try {
        std::optional<TimeOfDay> tod;
        if (vb::trim(server_name).empty()) {
            tod = app.os.network->remote_time_of_day("");
        } else {
            // The UNC "\\" prefix is added only when the name lacks it. A server that gives no
            // time is retried once with an empty name.
            std::string server =
                server_name.rfind("\\\\", 0) == 0 ? server_name : "\\\\" + server_name;
            tod = app.os.network->remote_time_of_day(server);
            if (!tod)
                tod = app.os.network->remote_time_of_day("");
        }
        if (!tod)
            return app.clock().local_now();
        // The zone is minutes west of UTC; a negative time of day moves into the day before.
        return DateTime::from_civil(tod->year, tod->month, tod->day, tod->hours,
                                    tod->mins - tod->timezone, tod->secs);
    } catch (const std::exception&) {
        return app.clock().local_now();
    }
}

void SET_TIME_STAMPS(App& app, DateTime moment) {
    CivilTime c = moment.civil();
    app.g.GLOBAL_STAMP = format_time_text(moment, time_pattern::kCompactStamp);
    constexpr int kBusinessDayStart = 8 * 60;  // "08:00"
    DateTime business = moment;
    // Times before 08:00 belong to the day before: 07:59 on a day D gives business date D-1, while
    // 08:00 gives D.
    if (c.hour * 60 + c.minute < kBusinessDayStart)
        business = moment.plus_days(-1);
    app.g.GLOBAL_BUSINESS_DATE = format_time_text(business, time_pattern::kCompactDate);
}

void CHECK_TRACE_FILE(App& app) {
    std::string path = join(app.os.program_folder, app.g.GLOBAL_APP_TITLE + ".deb");
    bool present = false;
    try {
        present = app.files().present(path);
    } catch (const std::exception&) {
        present = false;
    }
    // With the file gone, trace_started is cleared, so the file's next appearance starts a fresh
    // trace.
    if (!present) {
        app.g.GLOBAL_TRACE_FILE.clear();
        app.settings.trace_started = false;
        return;
    }
    app.g.GLOBAL_TRACE_FILE = path;
    if (!app.settings.trace_started) {
        try {
            // The trace of the run before (perhaps one that crashed) is kept
            // once as TKTSRV.deb.1: copied, since the file's presence is the
            // switch, and a crash right after a rename would leave tracing off.
            auto info = app.files().info(path);
            if (info && info->size > 0)
                app.files().copy_file(path, path + ".1");
        } catch (const std::exception&) {
        }
        try {
            // Truncated so this run's trace starts empty after the START banner.
            app.files().write(path, "");
        } catch (const std::exception&) {
        }
        TRACE_LINE(app, "i==============================   START   ==============================");
        TRACE_LINE(app, "VERSION: " + app.g.GLOBAL_VERSION);
        app.settings.trace_started = true;
    }
}

void TRACE_LINE(App& app, std::string_view text) {
    if (app.g.GLOBAL_TRACE_FILE.empty())
        return;
    append_record(app, app.g.GLOBAL_TRACE_FILE, Record().date(app.clock().local_now()).text(text));
}

void TRACE_DLL_ERROR(App& app, std::int32_t code, std::string_view message, std::string_view module,
                     std::string_view procedure) {
    std::string text = "DLL ERROR: " + std::to_string(code) + " at ";
    text += module;
    text += "\\";
    text += procedure;
    text += " >>> ";
    text += message;
    TRACE_LINE(app, text);
}

void WRITE_HEARTBEAT(App& app) {
    app.g.GLOBAL_NOW = GET_NETWORK_TIME(app, app.g.GLOBAL_SERVER_NAME);
    SET_TIME_STAMPS(app, app.g.GLOBAL_NOW);
    const std::string& stamp = app.g.GLOBAL_STAMP;
    std::string path = join(labels::command_folder(app), "Logs") + "\\" + app.g.GLOBAL_SITE_CODE +
                       " " + app.g.GLOBAL_BUSINESS_DATE.substr(2, 6) + " IFH.log";
    // The stamp is cut into its characters from index 2 to 7 and from index 8 on, joined by "-",
    // followed by an empty quoted field.
    append_record(app, path, Record().text(stamp.substr(2, 6) + "-" + stamp.substr(8)).text(""));
}

}  // namespace tktsrv
