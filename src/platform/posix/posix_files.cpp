// POSIX adapter of the files port.
#include "platform/posix/posix_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>

#include "platform/error.h"
#include "platform/file_version.h"
#include "platform/vbtext.h"
#include "platform/posix/unique_fd.h"

namespace fs = std::filesystem;

namespace tktsrv {
namespace {

[[noreturn]] void raise(std::int32_t number, const std::string& path) {
    static const std::map<std::int32_t, const char*> texts = {
        {err::kBadFileName, "Bad file name or number"},
        {err::kFileNotFound, "File not found"},
        {err::kPermissionDenied, "Permission denied"},
        {err::kPathFileAccess, "Path/File access error"},
        {err::kPathNotFound, "Path not found"},
        {7, "Out of memory"},
        {57, "Device I/O error"},
        {err::kDiskFull, "Disk full"},
        {err::kRenameAcrossDrives, "Can't rename with different drive"},
    };
    throw Error(number, texts.at(number), path);
}

[[noreturn]] void raise_errno(int e, const std::string& path, std::int32_t missing = err::kPathNotFound) {
    switch (e) {
        case ENOENT: case ENOTDIR: raise(missing, path);
        case EACCES: case EPERM: case EROFS: raise(err::kPermissionDenied, path);
        case EEXIST: case EISDIR: case ENOTEMPTY: case ELOOP: raise(err::kPathFileAccess, path);
        case ENOSPC: case EDQUOT: raise(err::kDiskFull, path);
        case EXDEV: raise(err::kRenameAcrossDrives, path);
        default: raise(57, path);
    }
}

using Fd = UniqueFd;

void write_all(int fd, const char* p, std::size_t left, const std::string& path) {
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            raise_errno(errno, path);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

class FdLineReader : public LineReader {
public:
    FdLineReader(int fd, std::size_t max_line, std::size_t max_bytes)
        : fd_(fd), max_line_(max_line), left_(max_bytes) {}

    bool next(std::string& line) override {
        line.clear();
        bool any = false;
        for (;;) {
            if (pos_ == len_ && !fill()) {
                ended_ = false;
                return any;
            }
            // A CR that ended the previous line may be followed by its LF.
            if (skip_lf_) {
                skip_lf_ = false;
                if (buf_[pos_] == '\n') {
                    ++pos_;
                    continue;
                }
            }
            any = true;
            const char* start = buf_ + pos_;
            const char* cr = static_cast<const char*>(std::memchr(start, '\r', len_ - pos_));
            std::size_t take = cr ? static_cast<std::size_t>(cr - start) : len_ - pos_;
            if (line.size() < max_line_) line.append(start, std::min(take, max_line_ - line.size()));
            pos_ += take;
            if (cr) {
                ++pos_;
                skip_lf_ = true;
                ended_ = true;
                return true;
            }
        }
    }

    bool line_ended() const override { return ended_; }

private:
    bool fill() {
        for (;;) {
            if (left_ == 0) return false;
            ssize_t n = ::read(fd_.get(), buf_, std::min(sizeof buf_, left_));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            pos_ = 0;
            len_ = static_cast<std::size_t>(n);
            left_ -= len_;
            return true;
        }
    }

    Fd fd_;
    std::size_t max_line_;
    std::size_t left_;
    char buf_[64 * 1024];
    std::size_t pos_ = 0, len_ = 0;
    bool skip_lf_ = false;
    bool ended_ = false;
};

constexpr std::size_t kCaseScanLimit = 256;

bool exists_native(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

std::string to_slashes(std::string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

}  // namespace

std::unique_ptr<LineReader> make_fd_line_reader(int fd, std::size_t max_line, std::size_t max_bytes) {
    return std::make_unique<FdLineReader>(fd, max_line, max_bytes);
}

std::string PathMap::to_native(const std::string& path) const {
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
        char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
        auto it = drives.find(letter);
        if (it == drives.end()) raise(err::kBadFileName, path);
        std::string rest = to_slashes(path.substr(2));
        if (!rest.empty() && rest[0] != '/') rest = "/" + rest;
        return it->second + rest;
    }
    if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
        std::string rest = path.substr(2);
        auto host_end = rest.find('\\');
        auto share_end = host_end == std::string::npos ? std::string::npos : rest.find('\\', host_end + 1);
        if (unc_root.empty() || host_end == std::string::npos || host_end == 0) raise(err::kBadFileName, path);
        std::string mount = unc_root + "/" + rest.substr(0, host_end) + "/" +
                            rest.substr(host_end + 1, share_end == std::string::npos
                                                          ? std::string::npos
                                                          : share_end - host_end - 1);
        struct stat st;
        if (::stat(mount.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) raise(err::kBadFileName, path);
        return mount + (share_end == std::string::npos ? "" : to_slashes(rest.substr(share_end)));
    }
    return to_slashes(path);
}

namespace {

// The entry of `folder` whose name equals `name` without regard to case.
std::optional<std::string> find_nocase(const std::string& folder, const std::string& name) {
    const std::string want = vb::upper(name);
    std::error_code ec;
    std::size_t seen = 0;
    // Only folders of ordinary size are searched: a name missing from a folder
    // of thousands (\Printed) is taken as given, or every file moved there
    // would cost a scan of all the others.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end && seen++ < kCaseScanLimit;
         it.increment(ec)) {
        std::string candidate = it->path().filename().string();
        if (candidate.size() == name.size() && vb::upper(candidate) == want) return candidate;
    }
    return std::nullopt;
}

}  // namespace

std::string PosixFiles::resolve(const std::string& path, bool creating) const {
    std::string native_path = map_.to_native(path);
    if (exists_native(native_path)) return native_path;
    auto slash = native_path.find_last_of('/');
    if (slash == std::string::npos || slash + 1 == native_path.size()) return native_path;
    std::string parent = native_path.substr(0, slash);
    std::string name = native_path.substr(slash + 1);
    // The usual case: the folder is right and only the last name may differ in case.
    if (parent.empty() || !exists_native(parent)) {
        if (parent.empty()) return native_path;
        std::string resolved_parent = resolve(parent, false);
        if (resolved_parent == parent) return native_path;
        parent = std::move(resolved_parent);
        if (!exists_native(parent)) return parent + "/" + name;
    }
    // A file about to be created keeps the name it is given.
    if (!creating) {
        if (auto found = find_nocase(parent, name)) return parent + "/" + *found;
    }
    return parent + "/" + name;
}

std::string PosixFiles::native(const std::string& path) { return resolve(path); }

int PosixFiles::open_path(const std::string& path, int flags, bool creating) const {
    // The name as given first: resolving costs a stat or a folder scan, and
    // the cycle opens thousands of files that are spelled right.
    std::string n = map_.to_native(path);
    int fd = ::open(n.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
        int first_errno = errno;
        std::string r = resolve(path, creating);
        if (r != n) {
            fd = ::open(r.c_str(), flags | O_CLOEXEC, 0666);
        } else {
            errno = first_errno;
        }
    }
    return fd;
}

bool PosixFiles::present(const std::string& path) {
    std::string n = resolve(path);
    // A trailing separator asks about the folder itself.
    while (n.size() > 1 && n.back() == '/') n.pop_back();
    struct stat st;
    return ::stat(n.c_str(), &st) == 0;
}

std::vector<Files::Entry> PosixFiles::list(const std::string& folder) {
    std::string n = resolve(folder);
    std::vector<Entry> out;
    std::error_code ec;
    fs::directory_iterator it(n, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return out;
        raise_errno(ec.value(), folder);
    }
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code ec2;
        out.push_back({it->path().filename().string(), it->is_directory(ec2)});
    }
    // The order an NTFS folder lists in: by upper-cased name.
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
        std::string ua = vb::upper(a.name), ub = vb::upper(b.name);
        return ua != ub ? ua < ub : a.name < b.name;
    });
    return out;
}

void PosixFiles::create_folder(const std::string& path) {
    std::string n = resolve(path, true);
    if (::mkdir(n.c_str(), 0777) != 0) raise_errno(errno, path);
}

void PosixFiles::copy_file(const std::string& from, const std::string& to) {
    Fd in(open_path(from, O_RDONLY, false));
    if (in.get() < 0) raise_errno(errno, from, err::kFileNotFound);
    Fd out(open_path(to, O_WRONLY | O_CREAT | O_TRUNC, true));
    if (out.get() < 0) raise_errno(errno, to);
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = ::read(in.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) raise_errno(errno, from);
        if (n == 0) break;
        write_all(out.get(), buf, static_cast<std::size_t>(n), to);
    }
    if (::close(out.release()) != 0) raise(57, to);
}

void PosixFiles::install_executable(const std::string& from, const std::string& to) {
    Fd in(open_path(from, O_RDONLY, false));
    if (in.get() < 0) raise_errno(errno, from, err::kFileNotFound);
    install_opened(in.get(), from, to);
}

namespace {

// Why a file may not run as this program: the installed copy runs with our
// user's rights, so only the administrator or that user may have made it.
std::string distrust(const struct stat& st) {
    if (S_ISLNK(st.st_mode))
        return "it is a symbolic link";
    if (!S_ISREG(st.st_mode))
        return "it is not a regular file";
    if (st.st_uid != 0 && st.st_uid != ::geteuid())
        return "it is owned by uid " + std::to_string(st.st_uid) +
               ", neither root nor this program's user";
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return "it is writable by its group or by others";
    return {};
}

}  // namespace

// The open never follows a link nor waits (a FIFO), and the checks are on the
// descriptor that is then copied from, so nothing can be swapped in between.
int PosixFiles::open_trusted(const std::string& path, std::string& why) const {
    int fd = open_path(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, false);
    if (fd < 0) {
        if (errno == ELOOP) {
            why = "it is a symbolic link";
            return -1;
        }
        raise_errno(errno, path, err::kFileNotFound);
    }
    Fd owned(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0)
        raise_errno(errno, path);
    why = distrust(st);
    return why.empty() ? owned.release() : -1;
}

std::string PosixFiles::untrusted_executable(const std::string& path) {
    std::string why;
    Fd fd(open_trusted(path, why));
    return why;
}

void PosixFiles::install_trusted_executable(const std::string& from, const std::string& to) {
    std::string why;
    Fd in(open_trusted(from, why));
    if (in.get() < 0)
        throw Error(err::kPathFileAccess, "Not installed: " + why, from);
    install_opened(in.get(), from, to);
}

void PosixFiles::install_opened(int in, const std::string& from, const std::string& to) {
    const std::string dst = resolve(to);
    auto slash = dst.rfind('/');
    std::string temp = (slash == std::string::npos ? std::string(".") : dst.substr(0, slash)) +
                       "/.install-XXXXXX";
    Fd out(::mkostemp(temp.data(), O_CLOEXEC));
    if (out.get() < 0) raise_errno(errno, to);
    bool placed = false;
    try {
        char buf[64 * 1024];
        for (;;) {
            ssize_t n = ::read(in, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) raise_errno(errno, from);
            if (n == 0) break;
            write_all(out.get(), buf, static_cast<std::size_t>(n), to);
        }
        if (::fchmod(out.get(), 0755) != 0) raise_errno(errno, to);
        // On disk before it replaces the old one: after a power cut the
        // folder holds the old file or the whole new one, never an empty one
        // while the update's own copy is already deleted.
        if (::fsync(out.get()) != 0) raise_errno(errno, to);
        if (::close(out.release()) != 0) raise(57, to);
        if (::rename(temp.c_str(), dst.c_str()) != 0) raise_errno(errno, to);
        placed = true;
        Fd folder(::open(slash == std::string::npos ? "." : dst.substr(0, slash).c_str(),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() >= 0) ::fsync(folder.get());
    } catch (...) {
        if (!placed) ::unlink(temp.c_str());
        throw;
    }
}

void PosixFiles::delete_file(const std::string& path) {
    std::string n = map_.to_native(path);
    if (::unlink(n.c_str()) == 0) return;
    if (errno == ENOENT || errno == ENOTDIR) {
        std::string r = resolve(path);
        if (r == n) raise(err::kFileNotFound, path);
        n = r;
        if (::unlink(n.c_str()) == 0) return;
    }
    int e = errno;
    // Only files are deleted: a folder of that name is "not found", as Kill said.
    struct stat st;
    if ((e == EISDIR || e == EPERM) && ::lstat(n.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        raise(err::kFileNotFound, path);
    }
    raise_errno(e, path, err::kFileNotFound);
}

namespace {

// Makes a rename or a new file durable: the folder that holds the name is synced.
void sync_parent(const std::string& native_path) {
    auto slash = native_path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : native_path.substr(0, slash);
    Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.get() >= 0) ::fsync(d.get());
}

}  // namespace

void PosixFiles::rename_file(const std::string& from, const std::string& to) {
    std::string src = resolve(from);
    std::string dst = resolve(to, true);
    if (::rename(src.c_str(), dst.c_str()) != 0) {
        int e = errno;
        // A folder in the way of a file: "not empty" or "is a directory" alike.
        raise_errno(e, e == ENOENT ? from : to, err::kFileNotFound);
    }
    sync_parent(dst);
}

void PosixFiles::move_file(const std::string& from, const std::string& to) {
    try {
        rename_file(from, to);
    } catch (const Error& e) {
        if (e.number() != err::kRenameAcrossDrives) throw;
        copy_file(from, to);
        delete_file(from);
    }
}

std::unique_ptr<LineReader> PosixFiles::open_regular(const std::string& path, std::size_t max_bytes,
                                                     std::size_t max_line) {
    // No link is followed and nothing waits: a FIFO opens at once without a
    // writer and is then refused like a device or a folder.
    int fd = open_path(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, false);
    if (fd < 0) raise_errno(errno, path, err::kFileNotFound);
    Fd owned(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) raise_errno(errno, path);
    if (!S_ISREG(st.st_mode)) throw Error(err::kPathFileAccess, "Not a regular file", path);
    int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return make_fd_line_reader(owned.release(), max_line, max_bytes);
}

void PosixFiles::write_durable(const std::string& path, const std::string& bytes) {
    const std::string dst = resolve(path, true);
    const std::string temp = dst + ".tmp";
    Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (out.get() < 0) raise_errno(errno, path);
    try {
        write_all(out.get(), bytes.data(), bytes.size(), path);
        if (::fsync(out.get()) != 0) raise_errno(errno, path);
        if (::close(out.release()) != 0) raise(57, path);
        if (::rename(temp.c_str(), dst.c_str()) != 0) raise_errno(errno, path);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    sync_parent(dst);
}

std::unique_ptr<LineReader> PosixFiles::open_lines(const std::string& path, std::size_t max_line) {
    int fd = open_path(path, O_RDONLY, false);
    if (fd < 0) raise_errno(errno, path, err::kFileNotFound);
    return make_fd_line_reader(fd, max_line);
}

std::string PosixFiles::read_all(const std::string& path, std::size_t max_bytes) {
    Fd in(open_path(path, O_RDONLY, false));
    if (in.get() < 0) raise_errno(errno, path, err::kFileNotFound);
    std::string out;
    char buf[64 * 1024];
    for (;;) {
        ssize_t r = ::read(in.get(), buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) raise_errno(errno, path);
        if (r == 0) break;
        if (out.size() + static_cast<std::size_t>(r) > max_bytes) raise(7, path);
        out.append(buf, static_cast<std::size_t>(r));
    }
    return out;
}

void PosixFiles::append(const std::string& path, const std::string& bytes) {
    Fd out(open_path(path, O_WRONLY | O_CREAT | O_APPEND, true));
    if (out.get() < 0) raise_errno(errno, path);
    write_all(out.get(), bytes.data(), bytes.size(), path);
}

void PosixFiles::write(const std::string& path, const std::string& bytes) {
    Fd out(open_path(path, O_WRONLY | O_CREAT | O_TRUNC, true));
    if (out.get() < 0) raise_errno(errno, path);
    write_all(out.get(), bytes.data(), bytes.size(), path);
}

std::optional<Files::Info> PosixFiles::info(const std::string& path) {
    std::string n = resolve(path);
    struct stat st;
    if (::stat(n.c_str(), &st) != 0) return std::nullopt;
    std::tm tm{};
    time_t t = st.st_mtime;
    localtime_r(&t, &tm);
    return Info{static_cast<std::uint64_t>(st.st_size),
                DateTime::from_civil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                     tm.tm_min, tm.tm_sec),
                static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::optional<DateTime> PosixFiles::created(const std::string& path) {
    std::string n = resolve(path);
    struct statx stx{};
    if (::statx(AT_FDCWD, n.c_str(), 0, STATX_BTIME | STATX_MTIME, &stx) != 0) return std::nullopt;
    // Not every file system keeps a birth time (older kernels, some mounts).
    time_t t = (stx.stx_mask & STATX_BTIME) ? static_cast<time_t>(stx.stx_btime.tv_sec)
                                            : static_cast<time_t>(stx.stx_mtime.tv_sec);
    std::tm tm{};
    localtime_r(&t, &tm);
    return DateTime::from_civil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                                tm.tm_sec);
}

Files::WriterState PosixFiles::writer_state(const std::string& path) {
    std::string n;
    try {
        n = resolve(path);
    } catch (const std::exception&) {
        return WriterState::unknown;
    }
    auto slash = n.rfind('/');
    if (slash == std::string::npos || slash + 1 == n.size()) return WriterState::unknown;
    return writers_->state(slash == 0 ? "/" : n.substr(0, slash), n.substr(slash + 1));
}

std::string PosixFiles::file_version(const std::string& path) {
    std::string n = resolve(path);
    Fd in(::open(n.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) raise_errno(errno, path, err::kFileNotFound);
    static constexpr std::string_view marker = TKTSRV_FILE_VERSION_MARKER;
    // Scan in blocks that overlap by the marker's length.
    std::string window;
    char buf[256 * 1024];
    for (;;) {
        ssize_t r = ::read(in.get(), buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return {};
        window.append(buf, static_cast<std::size_t>(r));
        auto at = window.find(marker);
        if (at != std::string::npos) {
            std::string version;
            for (std::size_t i = at + marker.size(); i < window.size(); ++i) {
                char c = window[i];
                if ((c >= '0' && c <= '9') || c == '.') {
                    version += c;
                } else {
                    return version;
                }
            }
            // The marker sits at the block's end: read on for the digits.
            continue;
        }
        if (window.size() > 64) window.erase(0, window.size() - 64);
    }
}

}  // namespace tktsrv
