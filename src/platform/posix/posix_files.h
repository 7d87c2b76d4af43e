// POSIX: the files port over std::filesystem, with the drive map and UNC root
// that let a Linux box serve a Windows suite.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/writer_watch.h"

namespace tktsrv {

struct PathMap {
    std::map<char, std::string> drives;  // upper-case letter -> directory
    std::string unc_root;                // \\HOST\SHARE\x -> unc_root/HOST/SHARE/x

    // The native path, or an Error 52 when the drive or share is not there.
    std::string to_native(const std::string& path) const;
};

class PosixFiles : public Files {
public:
    explicit PosixFiles(PathMap map) : map_(std::move(map)) {}

    bool present(const std::string& path) override;
    std::vector<Entry> list(const std::string& folder) override;
    void create_folder(const std::string& path) override;
    void copy_file(const std::string& from, const std::string& to) override;
    void install_executable(const std::string& from, const std::string& to) override;
    std::string untrusted_executable(const std::string& path) override;
    void install_trusted_executable(const std::string& from, const std::string& to) override;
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

    const PathMap& path_map() const { return map_; }

private:
    // Native path with each missing component matched without regard to case,
    // as the Windows file system the suite writes to does (in folders of up to
    // a few hundred entries; a mounted Windows share does this by itself). A
    // missing last name of a file being created is kept as given.
    std::string resolve(const std::string& path, bool creating = false) const;
    // Where a core path lands: the folder that holds its last name, opened
    // by walking every folder below the mapped root without following a link
    // (a link on the way raises 75), and that name. A native path (the
    // program folder) is the administrator's ground: its folder is opened as
    // given. An empty name is the mapped root itself.
    struct Where {
        UniqueFd dir;
        std::string name;
        std::string path;
        bool in_share = true;
    };
    // 0, or the errno of a folder on the way that is missing (ENOENT) or a file.
    int locate(const std::string& path, Where& w, bool creating) const;
    void locate_or_raise(const std::string& path, Where& w, bool creating,
                         std::int32_t missing = err::kPathNotFound) const;
    // Opens the name to read, never through a link in the share and never a
    // FIFO or device; in the share a file with a second name (a hard link) is
    // refused when `one_link`. Returns the descriptor that was checked.
    int open_checked(const Where& w, bool one_link) const;
    // Writes a new file under a fresh name beside w.name and renames it over
    // the name: a link there is replaced, never written through.
    void replace_with(const Where& w, const std::function<void(int)>& fill, bool durable);
    // The file opened to read when it may become an executable of this
    // program; else -1 and `why` says why not.
    int open_trusted(const std::string& path, std::string& why) const;
    // Copies the opened `in` to `to` as install_executable promises.
    void install_opened(int in, const std::string& from, const std::string& to);

    PathMap map_;
    std::unique_ptr<WriterWatch> writers_ = std::make_unique<WriterWatch>();
};

// Reads lines from any byte source (used by the adapter and by tests).
std::unique_ptr<LineReader> make_fd_line_reader(int fd, std::size_t max_line,
                                                std::size_t max_bytes = SIZE_MAX);

}  // namespace tktsrv
