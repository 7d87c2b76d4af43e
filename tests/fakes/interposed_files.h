// A files port that passes every call to a real one, after a hook that may
// raise or change the files (a file vanishing mid-read, a locked file), and
// with creation times a test can set.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace tktsrv::testing {

class InterposedFiles : public Files {
public:
    explicit InterposedFiles(Files& inner) : inner_(inner) {}

    // Called before each operation with its name ("present", "read_all", ...)
    // and its path (the destination for rename_file and move_file).
    std::function<void(std::string_view op, const std::string& path)> before;
    // Replaces the creation time the real port reports.
    std::function<std::optional<DateTime>(const std::string& path, std::optional<DateTime> real)>
        on_created;
    // What a file's writer is doing, by file name (the path's last part);
    // names not in it get what the real port tells.
    std::map<std::string, WriterState> writer_states;

    bool present(const std::string& p) override { return hook("present", p), inner_.present(p); }
    std::vector<Entry> list(const std::string& p) override {
        return hook("list", p), inner_.list(p);
    }
    void create_folder(const std::string& p) override {
        hook("create_folder", p), inner_.create_folder(p);
    }
    void copy_file(const std::string& a, const std::string& b) override {
        hook("copy_file", a), inner_.copy_file(a, b);
    }
    void delete_file(const std::string& p) override {
        hook("delete_file", p), inner_.delete_file(p);
    }
    void rename_file(const std::string& a, const std::string& b) override {
        hook("rename_file", b), inner_.rename_file(a, b);
    }
    void move_file(const std::string& a, const std::string& b) override {
        hook("move_file", b), inner_.move_file(a, b);
    }
    std::unique_ptr<LineReader> open_regular(const std::string& p, std::size_t max_bytes,
                                             std::size_t max_line) override {
        return hook("open_regular", p), inner_.open_regular(p, max_bytes, max_line);
    }
    std::string read_regular(const std::string& p, std::size_t max_bytes) override {
        return hook("read_regular", p), inner_.read_regular(p, max_bytes);
    }
    void write_durable(const std::string& p, const std::string& bytes) override {
        hook("write_durable", p), inner_.write_durable(p, bytes);
    }
    std::unique_ptr<LineReader> open_lines(const std::string& p, std::size_t max_line) override {
        return hook("open_lines", p), inner_.open_lines(p, max_line);
    }
    std::string read_all(const std::string& p, std::size_t max_bytes) override {
        return hook("read_all", p), inner_.read_all(p, max_bytes);
    }
    void append(const std::string& p, const std::string& bytes) override {
        hook("append", p), inner_.append(p, bytes);
    }
    void write(const std::string& p, const std::string& bytes) override {
        hook("write", p), inner_.write(p, bytes);
    }
    std::optional<Info> info(const std::string& p) override {
        return hook("info", p), inner_.info(p);
    }
    std::optional<DateTime> created(const std::string& p) override {
        hook("created", p);
        auto real = inner_.created(p);
        return on_created ? on_created(p, real) : real;
    }
    WriterState writer_state(const std::string& p) override {
        hook("writer_state", p);
        auto it = writer_states.find(p.substr(p.find_last_of("\\/") + 1));
        return it != writer_states.end() ? it->second : inner_.writer_state(p);
    }
    std::string file_version(const std::string& p) override {
        return hook("file_version", p), inner_.file_version(p);
    }
    std::string native(const std::string& p) override { return inner_.native(p); }

private:
    void hook(std::string_view op, const std::string& p) {
        if (before)
            before(op, p);
    }
    Files& inner_;
};

}  // namespace tktsrv::testing
