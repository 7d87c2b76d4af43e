// POSIX adapter of the registry port (a REGEDIT4 text file).
#include "platform/posix/file_registry.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

#include "platform/posix/unique_fd.h"
#include "platform/vbtext.h"

namespace tktsrv {

namespace {

// load stops reading once the bytes read pass this limit and marks the document unreadable, so a
// file this large is neither used nor rewritten.
constexpr std::size_t kMaxFileBytes = 8 * 1024 * 1024;

// One entry of the file: a comment, a blank line, a value (possibly spread
// over several lines) or a line that could not be read. Kept as it stood.
struct Item {
    // The exact bytes of the entry, line ends and continuation lines included; save writes these
    // back unchanged, so untouched entries keep their form, and an item whose raw is cleared is
    // left out of the file.
    std::string raw;
    // Set only for a well-formed value inside a usable key that is not a "-" deletion; query,
    // set_text and delete_value look only at items with this set.
    bool is_value = false;
    // Upper-cased, so value names match without regard to case.
    std::string name;
    RegValue value;
};

// A key header and the entries that follow it up to the next header; the first section of a
// Document holds the lines before any key.
struct Section {
    std::string raw_header;  // empty for the lines before the first key
    // True for the hives HKEY_LOCAL_MACHINE and HKLM; query, set_text and delete_value consider
    // only these sections, whatever RegRoot they are given.
    bool local_machine = false;
    bool deletes_key = false;  // [-HKEY_...] removes the key when imported
    std::string key;           // without the hive, upper-cased for matching
    std::vector<Item> items;
};

// Upper-cases and strips backslashes at both ends, so "\Software\X\" and "software\x" both become
// "SOFTWARE\X".
std::string key_id(const std::string& key) {
    std::string k = vb::upper(key);
    while (!k.empty() && k.back() == '\\') k.pop_back();
    while (!k.empty() && k.front() == '\\') k.erase(0, 1);
    return k;
}

std::string ltrim(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return s.substr(i);
}

// Also strips CR and LF, so a raw physical line with its end can be turned straight into its text.
std::string rtrim(std::string s) {
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.pop_back();
    return s;
}

// -1 for anything that is not a hex digit; every caller treats that as a parse error.
int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A quoted text with the \\ and \" escapes; pos is at the opening quote and
// ends after the closing one. False when the quote is never closed.
bool parse_quoted(const std::string& s, std::size_t& pos, std::string& out) {
    out.clear();
    for (++pos; pos < s.size(); ++pos) {
        char c = s[pos];
        if (c == '\\' && pos + 1 < s.size() && (s[pos + 1] == '\\' || s[pos + 1] == '"')) {
            out += s[++pos];
        } else if (c == '"') {
            ++pos;
            return true;
        } else {
            out += c;
        }
    }
    return false;
}

// The inverse of parse_quoted: every backslash and quote is escaped, so parse_quoted gives the
// text back unchanged.
std::string quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// The data after "=": fills value, or returns why it cannot be read.
std::string parse_data(const std::string& data, RegValue& value, bool& deletion) {
    deletion = false;
    std::string d = rtrim(ltrim(data));
    if (d == "-") {
        deletion = true;
        return {};
    }
    if (!d.empty() && d[0] == '"') {
        std::size_t pos = 0;
        std::string text;
        if (!parse_quoted(d, pos, text))
            return "text value without its closing quote";
        std::string rest = rtrim(ltrim(d.substr(pos)));
        // After the closing quote only blanks or a ';' comment may follow.
        if (!rest.empty() && rest[0] != ';')
            return "unexpected characters after the text value";
        value = {regtype::kSz, text};
        return {};
    }
    std::string lower = d;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The digits are read as one number and stored as four little-endian bytes: dword:00000102
    // gives the bytes 02 01 00 00.
    if (lower.rfind("dword:", 0) == 0) {
        std::string digits = d.substr(6);
        if (digits.empty() || digits.size() > 8)
            return "dword value needs 1 to 8 hex digits";
        std::uint32_t v = 0;
        for (char c : digits) {
            int h = hex_digit(c);
            if (h < 0)
                return "dword value needs 1 to 8 hex digits";
            v = v * 16 + static_cast<std::uint32_t>(h);
        }
        std::string bytes;
        for (int i = 0; i < 4; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
        value = {regtype::kDword, bytes};
        return {};
    }
    // Plain "hex:" is binary; "hex(n):" takes n as the type. The byte list allows blanks around
    // commas and a trailing comma, so "hex:01, 2a," gives 01 2a, and an empty list gives empty
    // data.
    if (lower.rfind("hex", 0) == 0) {
        std::size_t pos = 3;
        std::uint32_t type = regtype::kBinary;
        if (pos < d.size() && d[pos] == '(') {
            auto close = d.find(')', pos);
            // Rejects a missing ')', empty parentheses and more than 8 digits, so the type always
            // fits in 32 bits.
            if (close == std::string::npos || close == pos + 1 || close - pos - 1 > 8)
                return "bad hex(type)";
            type = 0;
            for (std::size_t i = pos + 1; i < close; ++i) {
                int h = hex_digit(d[i]);
                if (h < 0)
                    return "bad hex(type)";
                type = type * 16 + static_cast<std::uint32_t>(h);
            }
            pos = close + 1;
        }
        if (pos >= d.size() || d[pos] != ':')
            return "hex value without ':'";
        std::string bytes;
        std::string list = d.substr(pos + 1);
        std::size_t i = 0;
        while (i < list.size()) {
            while (i < list.size() && (list[i] == ' ' || list[i] == '\t')) ++i;
            if (i >= list.size())
                break;
            if (i + 1 >= list.size() || hex_digit(list[i]) < 0 || hex_digit(list[i + 1]) < 0)
                return "hex bytes must be pairs of hex digits separated by commas";
            bytes += static_cast<char>(hex_digit(list[i]) * 16 + hex_digit(list[i + 1]));
            i += 2;
            while (i < list.size() && (list[i] == ' ' || list[i] == '\t')) ++i;
            if (i < list.size()) {
                if (list[i] != ',')
                    return "hex bytes must be pairs of hex digits separated by commas";
                ++i;
            }
        }
        value = {type, bytes};
        return {};
    }
    return "unknown kind of value (expected \"text\", dword:, hex: or hex(n):)";
}

// A text goes in quotes unless it holds what a quoted line cannot carry.
std::string value_line(const std::string& name, const std::string& text, const std::string& eol) {
    std::string head = name.empty() ? "@=" : quote(name) + "=";
    if (text.find_first_of(std::string("\0\r\n", 3)) == std::string::npos)
        return head + quote(text) + eol;
    std::string out = head + "hex(1):";
    char b[4];
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(text[i]));
        if (i)
            out += ',';
        out += b;
    }
    return out + eol;
}

}  // namespace

// Always holds at least one section, the one before the first key; eol follows the file's first
// line and is used for every line set_text adds.
struct FileRegistry::Document {
    bool readable = true;  // false: the file is there but cannot be used; never rewrite it
    std::string eol = "\r\n";
    std::vector<Section> sections;
    std::vector<std::string> problems;
};

FileRegistry::FileRegistry(std::string path, Warn warn)
    : path_(std::move(path)), warn_(std::move(warn)) {
    // With no warn callback given, problems go to stderr.
    if (!warn_)
        warn_ = [](const std::string& m) { std::fprintf(stderr, "TKTSRV: %s\n", m.c_str()); };
    // Runs once per object, before any load or save.
    remove_stale_temporaries();
}

// A write killed half-way leaves its temporary (path.tmpPID) beside the file;
// one whose writer is gone is removed.
void FileRegistry::remove_stale_temporaries() {
    // The temporaries are named as save names them: the file name, ".tmp", then the writer's
    // decimal pid.
    auto slash = path_.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path_.substr(0, slash);
    std::string prefix = (slash == std::string::npos ? path_ : path_.substr(slash + 1)) + ".tmp";
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::string digits = name.substr(prefix.size());
        // At most 9 digits, so std::stol cannot overflow and the number fits a pid_t.
        if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9)
            continue;
        pid_t pid = static_cast<pid_t>(std::stol(digits));
        // Removed when it is this process's own or when no process has that pid; a pid that exists
        // under another user (kill fails with EPERM) is left alone.
        if (pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH))
            ::unlink((dir + "/" + name).c_str());
    }
}

// Warns only when the problems or the content hash differ from the last report, so repeated loads
// of an unchanged file do not repeat the same warnings.
void FileRegistry::report(const std::vector<std::string>& problems, std::size_t content_hash) {
    if (problems == reported_ && content_hash == reported_hash_)
        return;
    reported_ = problems;
    reported_hash_ = content_hash;
    for (const auto& p : problems) warn_(p);
}

// The file is read and parsed again on every call; nothing is cached between query, set_text and
// delete_value.
FileRegistry::Document FileRegistry::load() {
    Document doc;
    doc.sections.emplace_back();
    UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        // A file that does not exist is a readable, empty document, which lets set_text create it;
        // any other open failure makes the document unreadable.
        if (errno != ENOENT) {
            doc.readable = false;
            doc.problems.push_back("registry file " + path_ + ": cannot be read (" +
                                   std::strerror(errno) + ")");
        }
        report(doc.problems, 0);
        return doc;
    }
    std::string bytes;
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            doc.readable = false;
            doc.problems.push_back("registry file " + path_ + ": cannot be read (" +
                                   std::strerror(errno) + ")");
            break;
        }
        if (n == 0)
            break;
        bytes.append(buf, static_cast<std::size_t>(n));
        // Checked after each append, so reading stops within one buffer past the limit; a file of
        // exactly 8 MiB is still used.
        if (bytes.size() > kMaxFileBytes) {
            doc.readable = false;
            doc.problems.push_back("registry file " + path_ + ": larger than 8 MiB, not used");
            break;
        }
    }
    fd.reset();
    // A UTF-16 byte-order mark in either byte order makes the file unusable.
    if (doc.readable && bytes.size() >= 2 &&
        ((bytes[0] == '\xFF' && bytes[1] == '\xFE') ||
         (bytes[0] == '\xFE' && bytes[1] == '\xFF'))) {
        doc.readable = false;
        doc.problems.push_back("registry file " + path_ +
                               ", line 1: UTF-16 text; save it as REGEDIT4 (ANSI) text");
    }
    // Hashed even when unreadable, so a changed but still broken file is reported again.
    const std::size_t hash = std::hash<std::string>{}(bytes);
    if (!doc.readable) {
        report(doc.problems, hash);
        return doc;
    }

    // Physical lines with their ends.
    std::vector<std::string> lines;
    // Splits after each LF and keeps it in the line; a CR stays in the line, and the last line may
    // have no end at all.
    for (std::size_t start = 0; start < bytes.size();) {
        auto nl = bytes.find('\n', start);
        std::size_t end = nl == std::string::npos ? bytes.size() : nl + 1;
        lines.push_back(bytes.substr(start, end - start));
        start = end;
    }
    // "\n" is chosen whenever the first line does not end in CR LF, including a one-line file with
    // no end.
    if (!lines.empty() &&
        (lines[0].size() < 2 || lines[0].compare(lines[0].size() - 2, 2, "\r\n") != 0))
        doc.eol = "\n";

    auto problem = [&](std::size_t line_no, const std::string& what) {
        doc.problems.push_back("registry file " + path_ + ", line " + std::to_string(line_no) +
                               ": " + what + "; line ignored");
    };

    // The first line that is neither blank nor a comment should be the header; if it is not, a
    // problem is noted and the same line is then read as a key or a value.
    bool header_seen = false;
    // Set by a key header without ']'; values after it are not honoured until the next well-formed
    // header.
    bool in_bad_section = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::size_t line_no = i + 1;
        std::string raw = lines[i];
        std::string text = rtrim(raw);
        std::string body = ltrim(text);
        // Used only before this iteration pushes a new section; push_back may move the sections,
        // so the reference is not used after it.
        Section& current = doc.sections.back();
        if (body.empty() || body[0] == ';') {
            current.items.push_back({raw});
            continue;
        }
        if (!header_seen) {
            header_seen = true;
            if (body == "REGEDIT4" || body == "Windows Registry Editor Version 5.00") {
                current.items.push_back({raw});
                continue;
            }
            doc.problems.push_back("registry file " + path_ + ", line " + std::to_string(line_no) +
                                   ": expected the header REGEDIT4; reading on");
        }
        if (body[0] == '[') {
            Section s;
            s.raw_header = raw;
            // The last ']' closes the key; anything after it is ignored.
            auto close = body.rfind(']');
            if (close == std::string::npos) {
                problem(line_no, "key without its closing ']'");
                // The header text moves into an item so that save still writes the line exactly
                // once.
                s.raw_header.clear();
                s.items.push_back({raw});
                in_bad_section = true;
                doc.sections.push_back(std::move(s));
                continue;
            }
            std::string path = body.substr(1, close - 1);
            if (!path.empty() && path[0] == '-') {
                s.deletes_key = true;
                path.erase(0, 1);
            }
            auto slash = path.find('\\');
            std::string hive = vb::upper(path.substr(0, slash));
            s.local_machine = hive == "HKEY_LOCAL_MACHINE" || hive == "HKLM";
            // A header holding only a hive gets an empty key.
            s.key = slash == std::string::npos ? std::string() : key_id(path.substr(slash + 1));
            in_bad_section = false;
            doc.sections.push_back(std::move(s));
            continue;
        }
        if (body[0] == '"' || body[0] == '@') {
            // A value may go on over lines that end with a backslash.
            std::string all_raw = raw;
            std::string logical = text;
            while (!logical.empty() && logical.back() == '\\' && i + 1 < lines.size()) {
                logical.pop_back();
                all_raw += lines[++i];
                logical += ltrim(rtrim(lines[i]));
            }
            Item item{all_raw};
            std::string lb = ltrim(logical);
            std::size_t pos = 0;
            std::string name;
            if (lb[0] == '@') {
                pos = 1;
            } else if (!parse_quoted(lb, pos, name)) {
                problem(line_no, "value name without its closing quote");
                current.items.push_back(std::move(item));
                continue;
            }
            while (pos < lb.size() && (lb[pos] == ' ' || lb[pos] == '\t')) ++pos;
            if (pos >= lb.size() || lb[pos] != '=') {
                problem(line_no, "value without '='");
                current.items.push_back(std::move(item));
                continue;
            }
            bool deletion = false;
            // A parse error is reported first; a valid value in the first section or after a bad
            // header is reported as being outside a key; in either case the line is kept but
            // matches nothing.
            std::string why = parse_data(lb.substr(pos + 1), item.value, deletion);
            if (!why.empty()) {
                problem(line_no, why);
            } else if (doc.sections.size() == 1 || in_bad_section) {
                problem(line_no, "value outside a key");
            } else if (!deletion) {
                item.is_value = true;
                item.name = vb::upper(name);
            }
            current.items.push_back(std::move(item));
            continue;
        }
        problem(line_no, "not a key, a value or a comment");
        current.items.push_back({raw});
    }
    report(doc.problems, hash);
    return doc;
}

// Rebuilds the file from raw headers and items, writes it to path.tmpPID, syncs it to disk and
// renames it over the file, so a reader sees either the old or the new content; on any failure the
// temporary is removed and false is returned.
bool FileRegistry::save(const Document& doc) {
    std::string out;
    for (const auto& s : doc.sections) {
        out += s.raw_header;
        for (const auto& item : s.items) out += item.raw;
    }
    std::string tmp = path_ + ".tmp" + std::to_string(::getpid());
    UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid())
        return false;
    const char* p = out.data();
    std::size_t left = out.size();
    bool ok = true;
    while (left > 0) {
        ssize_t n = ::write(fd.get(), p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (ok && ::fsync(fd.get()) != 0)
        ok = false;
    // close can report a write error that write did not, so its result counts too.
    if (::close(fd.release()) != 0)
        ok = false;
    if (ok && ::rename(tmp.c_str(), path_.c_str()) != 0)
        ok = false;
    if (!ok)
        ::unlink(tmp.c_str());
    return ok;
}

// Walks every matching section in order, so the last appearance wins and a [-key] section forgets
// what came before it: with "x"="1", then [-HKLM\A], then "x"="2" under [HKLM\A] the result is
// "2"; without the last section it is empty.
std::optional<RegValue> FileRegistry::query(RegRoot, const std::string& key,
                                            const std::string& name) {
    Document doc = load();
    const std::string k = key_id(key), n = vb::upper(name);
    std::optional<RegValue> found;
    for (const auto& s : doc.sections) {
        if (!s.local_machine || s.key != k)
            continue;
        if (s.deletes_key) {
            found.reset();
            continue;
        }
        for (const auto& item : s.items) {
            if (item.is_value && item.name == n)
                found = item.value;
        }
    }
    return found;
}

bool FileRegistry::set_text(RegRoot, const std::string& key, const std::string& name,
                            const std::string& text) {
    Document doc = load();
    // An unreadable file is never rewritten.
    if (!doc.readable)
        return false;
    const std::string k = key_id(key), n = vb::upper(name);
    // Only a file that is empty or absent gets the REGEDIT4 header and a blank line; a file of
    // comments alone gets none.
    if (doc.sections.size() == 1 && doc.sections[0].items.empty()) {
        doc.sections[0].items.push_back({"REGEDIT4" + doc.eol});
        doc.sections[0].items.push_back({doc.eol});
    }
    // The line keeps the name's own case; n is used only for matching.
    std::string line = value_line(name, text, doc.eol);
    // The value takes the place of its last appearance; earlier copies go.
    Item* last = nullptr;
    Section* last_section = nullptr;
    bool duplicates = false;
    for (auto& s : doc.sections) {
        if (!s.local_machine || s.key != k)
            continue;
        if (s.deletes_key) {
            // A value before a [-key] section is not reused; the value goes after the deletion,
            // where query will find it.
            last = nullptr;
            last_section = nullptr;
            continue;
        }
        last_section = &s;
        for (auto& item : s.items) {
            if (!item.is_value || item.name != n)
                continue;
            if (last) {
                // Earlier copies lose their raw text, so save drops them.
                last->raw.clear(), last->is_value = false;
                duplicates = true;
            }
            last = &item;
        }
    }
    // Nothing is written when the last copy already reads exactly the new line and no earlier copy
    // had to be dropped.
    if (last && last->raw == line && last->value.type == regtype::kSz && last->value.data == text &&
        !duplicates) {
        return true;  // unchanged: the file is not written again
    }
    if (last) {
        last->raw = line;
        last->value = {regtype::kSz, text};
    } else if (last_section) {
        // After the section's last value, before its trailing blank lines.
        auto& items = last_section->items;
        std::size_t at = items.size();
        while (at > 0 && rtrim(items[at - 1].raw).empty()) --at;
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(at),
                     Item{line, true, n, {regtype::kSz, text}});
    } else {
        // No section of the key exists: one is appended at the end of the file, its header
        // spelling the key as given.
        Section s;
        std::string before;
        const auto& prev = doc.sections.back();
        std::string tail = prev.items.empty() ? prev.raw_header : prev.items.back().raw;
        // If the file ends without a line end, one is added first; if its last line has text, a
        // blank line separates the new key: a last line "a"="b" with no end gives two line ends
        // before the header.
        if (!tail.empty() && tail.back() != '\n')
            before = doc.eol;
        if (!tail.empty() && !rtrim(tail).empty())
            before += doc.eol;
        s.raw_header = before + "[HKEY_LOCAL_MACHINE\\" + key + "]" + doc.eol;
        s.local_machine = true;
        s.key = k;
        s.items.push_back({line, true, n, {regtype::kSz, text}});
        doc.sections.push_back(std::move(s));
    }
    return save(doc);
}

// Drops every copy of the value in every usable section of the key; returns true without writing
// when none was there, false when the file cannot be used.
bool FileRegistry::delete_value(RegRoot, const std::string& key, const std::string& name) {
    Document doc = load();
    if (!doc.readable)
        return false;
    const std::string k = key_id(key), n = vb::upper(name);
    bool changed = false;
    for (auto& s : doc.sections) {
        if (!s.local_machine || s.key != k || s.deletes_key)
            continue;
        for (auto& item : s.items) {
            if (item.is_value && item.name == n) {
                item.raw.clear();
                item.is_value = false;
                changed = true;
            }
        }
    }
    return changed ? save(doc) : true;
}

}  // namespace tktsrv
