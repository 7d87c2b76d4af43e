// Windows: the files port over the Win32 file API. Paths are used as they
// stand (the core already keeps their Windows form); a drive map may send
// drive letters and \\HOST\SHARE to other folders, which is how tests give a
// scratch folder the part of drive G:.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/files.h"

namespace tktsrv {

struct Win32DriveMap {
    std::map<char, std::string> drives;  // upper-case letter -> folder (native path)
    std::string unc_root;                // \\HOST\SHARE\x -> unc_root\HOST\SHARE\x
    // Native folders used as they stand even with a mapping (a test's scratch folder).
    std::vector<std::string> native_roots;
    // With any mapping, a drive or share the map does not know counts as
    // unreachable (error 52), so that a test never touches the real ones.
    bool empty() const { return drives.empty() && unc_root.empty(); }
};

class Win32Files : public Files {
public:
    explicit Win32Files(Win32DriveMap map = {}) : map_(std::move(map)) {}

    bool present(const std::string& path) override;
    std::vector<Entry> list(const std::string& folder) override;
    void create_folder(const std::string& path) override;
    void copy_file(const std::string& from, const std::string& to) override;
    void install_executable(const std::string& from, const std::string& to) override;
    void delete_file(const std::string& path) override;
    void rename_file(const std::string& from, const std::string& to) override;
    void move_file(const std::string& from, const std::string& to) override;
    std::unique_ptr<LineReader> open_regular(const std::string& path, std::size_t max_bytes,
                                             std::size_t max_line = kMaxLine) override;
    std::string read_regular(const std::string& path, std::size_t max_bytes) override;
    void write_durable(const std::string& path, const std::string& bytes) override;
    std::unique_ptr<LineReader> open_lines(const std::string& path,
                                           std::size_t max_line = kMaxLine) override;
    std::string read_all(const std::string& path, std::size_t max_bytes) override;
    void append(const std::string& path, const std::string& bytes) override;
    void write(const std::string& path, const std::string& bytes) override;
    std::optional<Info> info(const std::string& path) override;
    std::optional<DateTime> created(const std::string& path) override;
    WriterState writer_state(const std::string& path) override;
    std::string file_version(const std::string& path) override;
    std::string native(const std::string& path) override;

private:
    // The native path of a core path, refused (75) when a folder on the way
    // below its drive or share is a reparse point (a link or a junction).
    std::string walked(const std::string& path);

    Win32DriveMap map_;
};

// The dotted version (a.b.c.d) of a file's version resource; "" when it has none.
std::string win32_file_version(const std::string& native_path);

}  // namespace tktsrv
