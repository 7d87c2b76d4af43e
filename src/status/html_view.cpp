/*
 * Builds the self-refreshing status page from a snapshot, using the health rules of health.cpp so
 * that the banner, the cards and the row colours agree with problems. render_html works section by
 * section: the heading and meta line, the all-well or needs-attention banner, one card per
 * printer, the suite table, the per-hour chart, and then the waiting files, recent files and last
 * errors. Every text taken from the snapshot passes through html_escape before it reaches tag or
 * row, which insert their content as given.
 */
#include "status/html_view.h"

#include <algorithm>
#include <vector>

#include "status/health.h"

namespace tktsrv::status_view {

using nlohmann::json;

// Escapes the five characters that can break markup or a quoted attribute: "a<b" becomes "a&lt;b".
std::string html_escape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                // Controls other than tab and line ends have no place in a page.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
                    out += "&#xFFFD;";
                else
                    out += c;
        }
    }
    return out;
}

namespace {

// The style is inline, so the page needs no second file from the server.
constexpr const char* kStyle = R"(
body{font-family:sans-serif;margin:1em;background:#f4f4f4;color:#222}
h1{font-size:1.4em;margin:0 0 .2em}h2{font-size:1.1em;margin:1.2em 0 .4em}
.meta{color:#555;margin:0 0 .8em}
.banner{padding:.6em 1em;border-radius:6px;font-weight:bold;margin-bottom:1em}
.banner.ok{background:#d8f0d8;border:2px solid #2a8a2a}
.banner.bad{background:#f8d8d8;border:2px solid #c62828}
.banner ul{margin:.3em 0 0;font-weight:normal}
.cards{display:flex;flex-wrap:wrap;gap:1em}
.card{background:#fff;border:3px solid #2a8a2a;border-radius:8px;padding:.6em 1em;min-width:16em}
.card.bad{border-color:#c62828;background:#fdecec}
.card h3{margin:0 0 .3em}.card .state{font-weight:bold}
.card.bad .state,.why{color:#c62828}
table{border-collapse:collapse;background:#fff}
td,th{border:1px solid #ccc;padding:.2em .5em;text-align:left;vertical-align:top}
tr.bad td{color:#c62828}
.chart text{font-size:11px;fill:#333}.chart rect{fill:#3b6fb6}
)";

// Neither inner nor the class is escaped: callers pass text that is already escaped and fixed
// class names.
std::string tag(const char* name, const std::string& inner, const std::string& cls = {}) {
    return std::string("<") + name + (cls.empty() ? "" : " class=\"" + cls + "\"") + ">" + inner +
           "</" + name + ">";
}

// bad turns the whole row red through the tr.bad style; cell is "th" for header rows.
std::string row(const std::vector<std::string>& cells, bool bad = false, const char* cell = "td") {
    std::string out = bad ? "<tr class=\"bad\">" : "<tr>";
    for (const auto& c : cells) out += tag(cell, c);
    return out + "</tr>\n";
}

// The meta refresh makes the browser reload the page every refresh_seconds, so it follows the
// snapshot without any script.
std::string page_head(int refresh_seconds, const std::string& title) {
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
           "<meta http-equiv=\"refresh\" content=\"" +
           std::to_string(refresh_seconds) +
           "\">\n<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n"
           "<title>" +
           html_escape(title) + "</title>\n<style>" + kStyle + "</style></head>\n<body>\n";
}

// Bars of documents per hour of the business day, drawn inline.
std::string chart(const PerHour& hours) {
    // A fixed layout: 24 slots of 30 pixels make a chart 720 pixels wide, with bars up to 120
    // pixels tall, room above for the count and room below for the hour.
    const int bar = 26, gap = 4, height = 120, top = 16, bottom = 18;
    const int width = 24 * (bar + gap);
    // Starting at 1 makes an all-zero day divide by 1 and draw no bars.
    std::int64_t max = 1;
    for (auto c : hours.counts) max = std::max(max, c);
    std::string svg = "<svg class=\"chart\" role=\"img\" width=\"" + std::to_string(width) +
                      "\" height=\"" + std::to_string(top + height + bottom) + "\" viewBox=\"0 0 " +
                      std::to_string(width) + " " + std::to_string(top + height + bottom) +
                      "\">\n<title>Documents per hour" + "</title>\n";
    for (int i = 0; i < 24; ++i) {
        const int x = i * (bar + gap);
        // Slot 0 is the business day's start hour: with start_hour 6, slot 20 is hour 2.
        const int hour = (hours.start_hour + i) % 24;
        const std::int64_t c = hours.counts[i];
        // Scaled to the largest count. Example: with max 10, a count of 5 gives 60 pixels, drawn
        // from y 76 down to the baseline at 136.
        const int h = static_cast<int>(c * height / max);
        svg += "<g><title>" + two(hour) + ":00 " + std::to_string(c) + " documents</title>";
        // A count too small to reach one pixel draws no bar but still shows its number.
        if (h > 0)
            svg += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(top + height - h) +
                   "\" width=\"" + std::to_string(bar) + "\" height=\"" + std::to_string(h) +
                   "\"/>";
        if (c > 0)
            svg += "<text x=\"" + std::to_string(x + bar / 2) + "\" y=\"" +
                   std::to_string(top + height - h - 3) + "\" text-anchor=\"middle\">" +
                   std::to_string(c) + "</text>";
        svg += "<text x=\"" + std::to_string(x + bar / 2) + "\" y=\"" +
               std::to_string(top + height + 13) + "\" text-anchor=\"middle\">" + two(hour) +
               "</text></g>\n";
    }
    return svg + "</svg>\n";
}

}  // namespace

// Shown when no snapshot has been written yet; the refresh loads the real page on a later visit.
std::string render_html_waiting(int refresh_seconds) {
    return page_head(refresh_seconds, "TKTSRV") +
           "<h1>TKTSRV</h1>\n<p class=\"banner bad\">The program has not written its status "
           "yet; this page refreshes by itself.</p>\n</body></html>\n";
}

std::string render_html(const json& snapshot, DateTime now, int refresh_seconds) {
    // Problems are worked out once and shared by the banner and the printer cards.
    const auto found = problems(snapshot, now);
    const auto e = [](const std::string& s) { return html_escape(s); };
    const json& prog = object_or_empty(snapshot, "program");
    std::string machine = text(prog, "machine");
    // The title carries the machine name, so pages from several machines can be told apart.
    std::string out = page_head(refresh_seconds, "TKTSRV" + (machine.empty() ? "" : " " + machine));

    out += tag("h1", e(program_line(snapshot))) + "\n";
    std::string meta;
    if (auto s = text(prog, "started"); !s.empty())
        meta += "Running since " + e(when(s, now)) + ". ";
    if (auto w = text(snapshot, "written"); !w.empty())
        meta += "Status written " + e(when(w, now)) + e(age(w, now)) + ". ";
    meta += "This page refreshes every " + std::to_string(refresh_seconds) + " seconds.";
    out += "<p class=\"meta\">" + meta + "</p>\n";

    if (found.empty()) {
        out += "<div class=\"banner ok\">All well</div>\n";
    } else {
        out += "<div class=\"banner bad\">Needs attention<ul>";
        for (const auto& p : found) out += tag("li", e(p.subject) + ": " + e(p.text));
        out += "</ul></div>\n";
    }

    out += "<h2>Printers</h2>\n<div class=\"cards\">\n";
    const json& printers = array_or_empty(snapshot, "printers");
    // With no printers, the section still closes its div below.
    if (printers.empty())
        out += "<p>No fiscal printer configured (or not loaded yet).</p>\n";
    for (const auto& p : printers) {
        if (!p.is_object())
            continue;
        auto n = integer(p, "number");
        // A printer with no number asks for -1, the same number problems gives it, so its problems
        // still show on its card.
        auto wrong = printer_problems(found, n ? static_cast<int>(*n) : -1);
        auto connected = boolean(p, "connected");
        // The card turns red when any problem concerns this printer.
        out += std::string("<section class=\"card ") + (wrong.empty() ? "ok" : "bad") + "\">";
        out += tag("h3", "Printer " + e(printer_number(p)));
        if (auto a = text(p, "address"); !a.empty())
            out += tag("div", "Address " + e(a));
        out += tag("div",
                   connected == true    ? "Connected"
                   : connected == false ? "Not connected"
                                        : "Not known yet",
                   "state");
        for (const auto& w : wrong) out += tag("div", e(w), "why");
        // The reason of a disconnected printer is already among its problems, so Last error shows
        // a reason only for any other state.
        if (auto r = text(p, "reason"); !r.empty() && connected != false)
            out += tag("div", "Last error: " + e(r), "why");
        if (auto d = documents_text(p); !d.empty())
            out += tag("div", "Last documents: " + e(d));
        if (auto pa = text(p, "paper"); !pa.empty())
            out += tag("div", "Paper: " + e(pa));
        if (auto f = flags_text(p); !f.empty())
            out += tag("div", "Status flags: " + e(f));
        if (auto s = text(p, "seen"); !s.empty())
            out += tag("div", "Seen " + e(when(s, now)), "meta");
        out += "</section>\n";
    }
    out += "</div>\n";

    out += "<h2>Suite</h2>\n<table>\n";
    const json& root = object_or_empty(snapshot, "shared_root");
    auto reachable = boolean(root, "reachable");
    // The row turns red only for a folder reported unreachable, which matches the problem the
    // banner lists.
    out += row({"Shared folder", e(text(root, "path")),
                reachable == true    ? "reachable"
                : reachable == false ? "cannot be reached"
                                     : "not known yet",
                e(when(text(root, "seen"), now))},
               reachable == false);
    const json& light = object_or_empty(snapshot, "traffic_light");
    out += row({"Traffic light", e(text(light, "state")), e(text(light, "detail")),
                e(when(text(light, "seen"), now))});
    const json& companion = object_or_empty(snapshot, "companion");
    auto comp_running = boolean(companion, "running");
    auto restarts = integer(companion, "restarts");
    out += row({"Companion",
                comp_running == true    ? "running"
                : comp_running == false ? "not running"
                                        : "not known yet",
                restarts ? std::to_string(*restarts) + " restarts" : "",
                e(when(text(companion, "seen"), now))});
    out += "</table>\n";

    PerHour hours = per_hour(snapshot);
    out += "<h2>Documents per hour: " + std::to_string(hours.total) + " in the business day" +
           (hours.day.empty() ? "" : " " + e(hours.day)) + "</h2>\n" + chart(hours);

    const json& waiting = array_or_empty(snapshot, "waiting");
    out += "<h2>Waiting (" + std::to_string(waiting.size()) + ")</h2>\n";
    if (!waiting.empty()) {
        // The third column has no heading: it tells settling from ready.
        out += "<table>\n" + row({"File", "Bytes", "", "Since"}, false, "th");
        for (const auto& w : waiting) {
            if (w.is_object())
                out += row({e(text(w, "name")), e(text(w, "size")),
                            boolean(w, "settling") == true ? "settling" : "ready",
                            e(when(text(w, "since"), now))});
        }
        out += "</table>\n";
    }

    const json& recent = array_or_empty(snapshot, "recent");
    out += "<h2>Recent files (" + std::to_string(recent.size()) + ", newest first)</h2>\n";
    if (!recent.empty()) {
        out += "<table>\n" + row({"Finished", "File", "Outcome"}, false, "th");
        for (const auto& r : recent) {
            // Rows of failed files turn red by the same file_failed rule that problems uses,
            // though problems lists only the failures of the last hour.
            if (r.is_object())
                out +=
                    row({e(when(text(r, "finished"), now)), e(text(r, "name")), e(outcome_text(r))},
                        file_failed(r));
        }
        out += "</table>\n";
    }

    const json& errors = array_or_empty(snapshot, "errors");
    if (!errors.empty()) {
        out += "<h2>Last errors (newest first)</h2>\n<table>\n";
        for (const auto& er : errors) {
            // Entries that are not objects are left out, as in the other tables.
            if (er.is_object())
                out += row({e(when(text(er, "time"), now)), e(text(er, "text"))});
        }
        out += "</table>\n";
    }
    // Links to /status.json, the raw snapshot, on the same server.
    out +=
        "<p class=\"meta\">The same as <code>TKTSRV status</code>; the snapshot itself is at "
        "<a href=\"/status.json\">/status.json</a>.</p>\n</body></html>\n";
    return out;
}

}  // namespace tktsrv::status_view
