// POSIX adapter of the files port.
#include "platform/posix/posix_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <random>
#include <vector>

#include "platform/error.h"
#include "platform/file_version.h"
#include "platform/posix/unique_fd.h"
#include "platform/vbtext.h"

namespace fs = std::filesystem;

namespace tktsrv {
namespace {

// Throws an Error with the given number, the fixed message from this table and the path. The
// number must be one of the table's keys, because the lookup uses at().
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

// Turns an errno value into one of the table's numbers and throws. `missing` lets a caller choose
// what a nonexistent entry raises, for example File not found for a source that must exist,
// instead of the default Path not found. Any errno not listed here becomes Device I/O error (57).
[[noreturn]] void raise_errno(int e, const std::string& path,
                              std::int32_t missing = err::kPathNotFound) {
    switch (e) {
        case ENOENT:
        case ENOTDIR:
            // raise is noreturn, so no case falls through into the next one.
            raise(missing, path);
        case EACCES:
        case EPERM:
        case EROFS:
            raise(err::kPermissionDenied, path);
        case EEXIST:
        case EISDIR:
        case ENOTEMPTY:
        case ELOOP:
            raise(err::kPathFileAccess, path);
        case ENOSPC:
        case EDQUOT:
            raise(err::kDiskFull, path);
        case EXDEV:
            raise(err::kRenameAcrossDrives, path);
        default:
            raise(57, path);
    }
}

using Fd = UniqueFd;

// Loops because write may take fewer bytes than asked. EINTR retries the same remainder; any other
// error raises through raise_errno, with the path used in the message.
void write_all(int fd, const char* p, std::size_t left, const std::string& path) {
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            raise_errno(errno, path);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// A LineReader over a descriptor it owns, splitting on CR: a CR or a CR LF pair ends a line, while
// a lone LF stays inside the line. A line longer than max_line is cut to max_line bytes, and no
// more than max_bytes bytes are ever read from the descriptor.
class FdLineReader : public LineReader {
public:
    FdLineReader(int fd, std::size_t max_line, std::size_t max_bytes)
        : fd_(fd), max_line_(max_line), left_(max_bytes) {}

    // Returns false only when the input is used up and nothing was taken in this call. A last line
    // with no CR is still returned with true, and line_ended then reports false for it.
    bool next(std::string& line) override {
        line.clear();
        bool any = false;
        for (;;) {
            // fill resets pos_ and len_, so the buffer is refilled only after it is fully
            // consumed.
            if (pos_ == len_ && !fill()) {
                ended_ = false;
                return any;
            }
            // A CR that ended the previous line may be followed by its LF.
            if (skip_lf_) {
                skip_lf_ = false;
                // An LF right after a CR is consumed without setting `any`, so "A\r\n" at the end
                // of the input yields one line, not an extra empty one.
                if (buf_[pos_] == '\n') {
                    ++pos_;
                    continue;
                }
            }
            any = true;
            const char* start = buf_ + pos_;
            const char* cr = static_cast<const char*>(std::memchr(start, '\r', len_ - pos_));
            // Example: with the buffer "ab\rcd" and pos_ 0, take is 2, "ab" is appended, pos_
            // moves to 3 past the CR and the call returns; the next call starts at "cd".
            std::size_t take = cr ? static_cast<std::size_t>(cr - start) : len_ - pos_;
            // Only the room left below max_line_ is appended, but pos_ still moves past the whole
            // run. The excess of a long line is therefore dropped, not returned as a next line.
            if (line.size() < max_line_)
                line.append(start, std::min(take, max_line_ - line.size()));
            pos_ += take;
            if (cr) {
                ++pos_;
                skip_lf_ = true;
                // skip_lf_ survives across calls and refills, so a CR at the end of one 64 KiB
                // block still pairs with an LF at the start of the next.
                ended_ = true;
                return true;
            }
        }
    }

    bool line_ended() const override { return ended_; }

private:
    // Reads the next block, limited to the buffer size and to the remaining budget left_. It
    // returns false at end of file, on a read error or once the budget is spent, and it retries
    // only on EINTR.
    bool fill() {
        for (;;) {
            if (left_ == 0)
                return false;
            ssize_t n = ::read(fd_.get(), buf_, std::min(sizeof buf_, left_));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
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

// The most entries a case-insensitive name search reads; past this, a name counts as not found.
constexpr std::size_t kCaseScanLimit = 256;

// Uses lstat, so a symbolic link counts as present even when its target is missing.
bool exists_native(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

// Example: "a\\b/c" becomes "a/b/c"; nothing else in the string changes.
std::string to_slashes(std::string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

}  // namespace

// The reader takes over fd.
std::unique_ptr<LineReader> make_fd_line_reader(int fd, std::size_t max_line,
                                                std::size_t max_bytes) {
    return std::make_unique<FdLineReader>(fd, max_line, max_bytes);
}

// Maps a Windows-style path onto the native tree. "X:rest" goes under the folder mapped for drive
// X (upper-cased), "\\\\host\\share\\rest" goes under unc_root/host/share, and any other path only
// has its backslashes turned into slashes. An unmapped drive, a UNC path with no host, or a share
// that is not an existing folder raises Bad file name or number.
std::string PathMap::to_native(const std::string& path) const {
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
        char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
        auto it = drives.find(letter);
        if (it == drives.end())
            raise(err::kBadFileName, path);
        std::string rest = to_slashes(path.substr(2));
        // Example: with C mapped to "/srv/c", "C:data\\x.txt" gives the rest "data/x.txt", a slash
        // is put in front, and the result is "/srv/c/data/x.txt"; "C:" alone gives "/srv/c".
        if (!rest.empty() && rest[0] != '/')
            rest = "/" + rest;
        return it->second + rest;
    }
    if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
        std::string rest = path.substr(2);
        auto host_end = rest.find('\\');
        auto share_end =
            host_end == std::string::npos ? std::string::npos : rest.find('\\', host_end + 1);
        if (unc_root.empty() || host_end == std::string::npos || host_end == 0)
            raise(err::kBadFileName, path);
        // Example: "\\\\srv\\tickets\\in\\a.txt" has host "srv" and share "tickets", so the mount
        // is unc_root + "/srv/tickets" and "/in/a.txt" is added to it. With no backslash after the
        // share, everything after the host is the share.
        std::string mount =
            unc_root + "/" + rest.substr(0, host_end) + "/" +
            rest.substr(host_end + 1, share_end == std::string::npos ? std::string::npos
                                                                     : share_end - host_end - 1);
        struct stat st;
        // stat follows links, so a mount that is a link to a folder is accepted.
        if (::stat(mount.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            raise(err::kBadFileName, path);
        return mount + (share_end == std::string::npos ? "" : to_slashes(rest.substr(share_end)));
    }
    return to_slashes(path);
}

namespace {

// The entry of `folder` whose name equals `name` without regard to case.
std::optional<std::string> find_nocase(const std::string& folder, const std::string& name) {
    // Both sides go through vb::upper, and the lengths are compared first as a cheap filter.
    const std::string want = vb::upper(name);
    std::error_code ec;
    std::size_t seen = 0;
    // Only folders of ordinary size are searched: a name missing from a folder
    // of thousands (\Printed) is taken as given, or every file moved there
    // would cost a scan of all the others.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end && seen++ < kCaseScanLimit;
         it.increment(ec)) {
        std::string candidate = it->path().filename().string();
        if (candidate.size() == name.size() && vb::upper(candidate) == want)
            return candidate;
    }
    return std::nullopt;
}

}  // namespace

// Finds the native path and corrects case where the exact name is missing. An existing exact path
// is returned as it is. Otherwise a missing parent is resolved recursively (never as creating) and
// the last name is looked up ignoring case. When nothing matches, the given spelling comes back,
// so the caller's next call reports the ordinary not-found error.
std::string PosixFiles::resolve(const std::string& path, bool creating) const {
    std::string native_path = map_.to_native(path);
    if (exists_native(native_path))
        return native_path;
    auto slash = native_path.find_last_of('/');
    // A path with no slash, or one that ends in a slash, has no last name to correct.
    if (slash == std::string::npos || slash + 1 == native_path.size())
        return native_path;
    std::string parent = native_path.substr(0, slash);
    std::string name = native_path.substr(slash + 1);
    // The usual case: the folder is right and only the last name may differ in case.
    if (parent.empty() || !exists_native(parent)) {
        if (parent.empty())
            return native_path;
        std::string resolved_parent = resolve(parent, false);
        // The recursion found no other spelling of the folder, so nothing below it can be found
        // either.
        if (resolved_parent == parent)
            return native_path;
        parent = std::move(resolved_parent);
        // A re-spelt parent may still be missing; the name is then appended unchanged.
        if (!exists_native(parent))
            return parent + "/" + name;
    }
    // A file about to be created keeps the name it is given.
    if (!creating) {
        // Example: if "/srv/c/In" holds "TICKET.TXT" and "/srv/c/In/ticket.txt" does not exist,
        // the result is "/srv/c/In/TICKET.TXT".
        if (auto found = find_nocase(parent, name))
            return parent + "/" + *found;
    }
    return parent + "/" + name;
}

// Gives the native path through resolve only; unlike locate, it does not walk share folders or
// check for links.
std::string PosixFiles::native(const std::string& path) {
    return resolve(path);
}

namespace {

[[noreturn]] void raise_link(const std::string& path) {
    throw Error(err::kPathFileAccess, "Path/File access error", path);
}

// Splits on both backslash and slash and drops empty parts and ".", so "a\\\\.\\b/" gives {"a",
// "b"}. ".." is kept so that locate can reject it.
std::vector<std::string> components(const std::string& rest) {
    std::vector<std::string> out;
    std::size_t at = 0;
    // The test uses <=, so a last part after the final separator is still taken.
    while (at <= rest.size()) {
        std::size_t end = rest.find_first_of("\\/", at);
        if (end == std::string::npos)
            end = rest.size();
        std::string part = rest.substr(at, end - at);
        if (!part.empty() && part != ".")
            out.push_back(std::move(part));
        at = end + 1;
    }
    return out;
}

// The entry of the open folder `dir` whose name equals `name` without regard
// to case (folders of ordinary size only, as find_nocase).
std::optional<std::string> find_nocase_at(int dir, const std::string& name) {
    // A second descriptor of the same folder is opened because fdopendir takes over the descriptor
    // it is given and closedir closes it; passing `dir` itself would close the caller's folder.
    int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0)
        return std::nullopt;
    DIR* d = ::fdopendir(copy);
    if (!d) {
        ::close(copy);
        return std::nullopt;
    }
    const std::string want = vb::upper(name);
    std::optional<std::string> found;
    std::size_t seen = 0;
    // Every entry, "." and ".." included, counts toward kCaseScanLimit.
    while (dirent* e = ::readdir(d)) {
        if (seen++ >= kCaseScanLimit)
            break;
        std::string candidate = e->d_name;
        if (candidate.size() == name.size() && vb::upper(candidate) == want) {
            found = candidate;
            break;
        }
    }
    ::closedir(d);
    return found;
}

// A folder below `dir`, opened without following a link: -1 with errno set
// when it is missing (ENOENT) or a file (ENOTDIR); a link or any other kind
// of entry raises 75.
int open_folder_at(int dir, const std::string& name, const std::string& path) {
    // With O_NOFOLLOW and O_DIRECTORY, a link may fail with ELOOP or with ENOTDIR, so both errors
    // are checked with fstatat before the result is decided.
    int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0)
        return fd;
    int e = errno;
    if (e == ELOOP || e == ENOTDIR) {
        struct stat st;
        // A regular file, or a failed fstatat, ends as ENOTDIR, which callers treat like a missing
        // folder.
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) &&
            !S_ISDIR(st.st_mode))
            raise_link(path);
        e = ENOTDIR;
    }
    errno = e;
    return -1;
}

// A random part for a temporary name nobody can have placed in advance.
std::string fresh_suffix() {
    // Seeded once per process from random_device, with the process id shifted into the upper bits,
    // so processes started at the same moment still draw different values.
    static std::mt19937_64 random{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())
                                                               << 32};
    static const char* hex = "0123456789abcdef";
    std::uint64_t v = random();
    // Twelve hex digits from the low 48 bits of one draw, lowest digit first.
    std::string s(12, '0');
    for (char& c : s) {
        c = hex[v & 15];
        v >>= 4;
    }
    return s;
}

// Creates a new file beside `name` under a fresh name (never an existing
// entry, never through a link): "NAME.<random>.tmp", so that a leftover of a
// crash reads as a temporary.
int create_fresh(int dir, const std::string& name, std::string& temp) {
    // Up to 16 names are tried. Only EEXIST leads to another try; any other failure returns -1 at
    // once with errno kept.
    for (int tries = 0; tries < 16; ++tries) {
        // The name is cut to 200 bytes, and the suffix adds 17 more.
        temp = name.substr(0, 200) + "." + fresh_suffix() + ".tmp";
        int fd =
            ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Copies until end of file. Read errors are reported against `from`, write errors against `to`.
void copy_fd(int in, int out, const std::string& from, const std::string& to) {
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            raise_errno(errno, from);
        if (n == 0)
            break;
        write_all(out, buf, static_cast<std::size_t>(n), to);
    }
}

// With cut, reading stops quietly at max_bytes and the text is truncated. Without cut, a file
// longer than max_bytes raises Out of memory (7) instead of returning part of it.
std::string read_fd(int fd, std::size_t max_bytes, bool cut, const std::string& path) {
    std::string out;
    char buf[64 * 1024];
    for (;;) {
        std::size_t want = sizeof buf;
        // max_bytes - out.size() cannot underflow, because no read ever asks for more than this.
        if (cut)
            want = std::min(want, max_bytes - out.size());
        if (want == 0)
            break;
        ssize_t r = ::read(fd, buf, want);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            raise_errno(errno, path);
        if (r == 0)
            break;
        // Example: with max_bytes 100 and 80 bytes already held, a read of 30 bytes makes 110 and
        // raises.
        if (!cut && out.size() + static_cast<std::size_t>(r) > max_bytes)
            raise(7, path);
        out.append(buf, static_cast<std::size_t>(r));
    }
    return out;
}

// Local wall time of a file time, built the same way as the clock's local_now.
DateTime civil_of(time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return DateTime::from_civil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                                tm.tm_sec);
}

}  // namespace

// Fills w with an open folder and a last name, and returns 0 or an errno value. Drive and UNC
// paths are walked one part at a time from the mapped root, refusing ".." and links, and in_share
// is set. Other paths go through resolve, and only their folder is opened. An empty w.name means
// the path named the root itself.
int PosixFiles::locate(const std::string& path, Where& w, bool creating) const {
    w.path = path;
    std::string root;
    std::string rest;
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
        char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
        auto it = map_.drives.find(letter);
        if (it == map_.drives.end())
            raise(err::kBadFileName, path);
        root = it->second;
        rest = path.substr(2);
    } else if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
        // The mount point itself is the administrator's; checked by to_native.
        std::string mount = map_.to_native(path);
        std::string share = path.substr(2);
        auto host_end = share.find('\\');
        auto share_end = share.find('\\', host_end + 1);
        rest = share_end == std::string::npos ? std::string() : share.substr(share_end);
        // The root is the mount minus the native form of the rest. Example: the mount
        // "/m/srv/share/in/a" with the rest "\\in\\a" leaves "/m/srv/share".
        root = mount.substr(0, mount.size() - to_slashes(rest).size());
    } else {
        // A native folder (the program folder): the administrator's ground,
        // where links are theirs to place.
        std::string n = resolve(path, creating);
        auto slash = n.rfind('/');
        // Example: "/opt/app/x.ini" gives the root "/opt/app" and the name "x.ini"; "/x" gives the
        // root "/"; a bare "x" gives the root ".".
        root = slash == std::string::npos ? "." : slash == 0 ? "/" : n.substr(0, slash);
        w.name = slash == std::string::npos ? n : n.substr(slash + 1);
        w.in_share = false;
        w.dir = UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // In this branch only the folder's open is checked; whether the last name exists is left
        // to the caller.
        return w.dir.get() < 0 ? errno : 0;
    }
    w.in_share = true;
    auto parts = components(rest);
    // ".." is refused anywhere in a share path, before any folder is opened, so the walk cannot
    // climb above the mapped root.
    for (const auto& p : parts)
        if (p == "..")
            raise(err::kBadFileName, path);
    w.dir = UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (w.dir.get() < 0)
        return errno == ENOTDIR ? ENOENT : errno;
    w.name.clear();
    if (parts.empty())
        return 0;
    // Every folder below the mapped root is walked without following a link.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        int fd = open_folder_at(w.dir.get(), parts[i], path);
        int e = errno;
        // ENOTDIR, a file with that name, gets no case retry.
        if (fd < 0 && e == ENOENT) {
            if (auto found = find_nocase_at(w.dir.get(), parts[i])) {
                fd = open_folder_at(w.dir.get(), *found, path);
                e = errno;
            }
        }
        if (fd < 0)
            return e;
        w.dir = UniqueFd(fd);
    }
    w.name = parts.back();
    struct stat st;
    // The last name is re-spelt only when it is missing and not being created. An existing entry,
    // which may be a link, is left for later calls to check.
    if (::fstatat(w.dir.get(), w.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT &&
        !creating) {
        if (auto found = find_nocase_at(w.dir.get(), w.name))
            w.name = *found;
    }
    return 0;
}

void PosixFiles::locate_or_raise(const std::string& path, Where& w, bool creating,
                                 std::int32_t missing) const {
    int e = locate(path, w, creating);
    if (e != 0)
        raise_errno(e, path, missing);
}

// Opens w's file for reading and returns a raw descriptor that the caller then owns. Only a
// regular file is accepted: it is checked by name before the open and again on the opened
// descriptor, so a file swapped in between is still refused. In a share, links are refused, and
// with one_link so is a file with more than one hard link.
int PosixFiles::open_checked(const Where& w, bool one_link) const {
    const int nofollow = w.in_share ? O_NOFOLLOW : 0;
    // A look first, so that a device is never opened at all; what was opened
    // is then checked on its descriptor.
    struct stat before;
    if (::fstatat(w.dir.get(), w.name.c_str(), &before, w.in_share ? AT_SYMLINK_NOFOLLOW : 0) != 0)
        raise_errno(errno, w.path, err::kFileNotFound);
    if (S_ISLNK(before.st_mode))
        raise_link(w.path);
    if (!S_ISREG(before.st_mode))
        throw Error(err::kPathFileAccess, "Not a regular file", w.path);
    // O_NONBLOCK keeps the open from waiting if a FIFO took the file's place after the look. It is
    // cleared again at the end, so reads block as usual.
    int fd = ::openat(w.dir.get(), w.name.c_str(),
                      O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | nofollow);
    if (fd < 0)
        raise_errno(errno, w.path, err::kFileNotFound);
    // owned holds the descriptor while the checks below may throw; release hands it to the caller
    // only after all of them pass.
    UniqueFd owned(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0)
        raise_errno(errno, w.path);
    if (!S_ISREG(st.st_mode))
        throw Error(err::kPathFileAccess, "Not a regular file", w.path);
    // A second name elsewhere (a hard link) would let the share reach a file
    // outside it.
    if (one_link && w.in_share && st.st_nlink != 1)
        throw Error(err::kPathFileAccess, "Not a regular file", w.path);
    int fl = ::fcntl(fd, F_GETFL);
    // If F_GETFL fails, the descriptor stays non-blocking, which has no effect on a regular file.
    if (fl >= 0)
        ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return owned.release();
}

// fill writes a new file under a fresh temporary name beside w.name, and the file is then renamed
// over w.name, so readers see either the old content or the new, never a partial file. Any failure
// removes the temporary and rethrows. With durable, the data is synced before the rename and the
// folder after it.
void PosixFiles::replace_with(const Where& w, const std::function<void(int)>& fill, bool durable) {
    // An empty name means the path named a root folder, which cannot be replaced.
    if (w.name.empty())
        raise(err::kPathFileAccess, w.path);
    std::string temp;
    Fd out(create_fresh(w.dir.get(), w.name, temp));
    if (out.get() < 0)
        raise_errno(errno, w.path);
    try {
        fill(out.get());
        if (durable && ::fsync(out.get()) != 0)
            raise_errno(errno, w.path);
        // release comes first so the Fd does not close the descriptor a second time. close is
        // checked because some file systems report write errors only when the file is closed.
        if (::close(out.release()) != 0)
            raise(57, w.path);
        // A rename replaces whatever has the name (a link too) and never
        // writes through it.
        if (::renameat(w.dir.get(), temp.c_str(), w.dir.get(), w.name.c_str()) != 0)
            raise_errno(errno, w.path);
    } catch (...) {
        ::unlinkat(w.dir.get(), temp.c_str(), 0);
        throw;
    }
    if (durable)
        ::fsync(w.dir.get());
}

// Any locate failure counts as absent. A root counts as present once its folder opened.
bool PosixFiles::present(const std::string& path) {
    Where w;
    if (locate(path, w, false) != 0)
        return false;
    if (w.name.empty())
        return true;
    struct stat st;
    return ::fstatat(w.dir.get(), w.name.c_str(), &st, w.in_share ? AT_SYMLINK_NOFOLLOW : 0) == 0;
}

// Lists a folder's entries except "." and "..", each with a flag for subfolders. A missing folder,
// or a file with the folder's name, gives an empty list instead of an error.
std::vector<Files::Entry> PosixFiles::list(const std::string& folder) {
    std::vector<Entry> out;
    Where w;
    int e = locate(folder, w, false);
    if (e == ENOENT || e == ENOTDIR)
        return out;
    if (e != 0)
        raise_errno(e, folder);
    // There are three cases: a root opens itself as "."; a share folder is opened without
    // following a link (a link raises); a native folder is opened normally, following links.
    int fd = w.name.empty() ? ::openat(w.dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
             : w.in_share
                 ? open_folder_at(w.dir.get(), w.name, folder)
                 : ::openat(w.dir.get(), w.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return out;
        raise_errno(errno, folder);
    }
    DIR* d = ::fdopendir(fd);
    if (!d) {
        // errno is saved first because close may change it.
        int err = errno;
        ::close(fd);
        raise_errno(err, folder);
    }
    while (dirent* ent = ::readdir(d)) {
        std::string name = ent->d_name;
        if (name == "." || name == "..")
            continue;
        // d_type describes the entry itself, so a link to a folder reports DT_LNK and is not
        // counted as a folder.
        bool is_dir = ent->d_type == DT_DIR;
        if (ent->d_type == DT_UNKNOWN) {
            // Never through a link: a link to a folder is not a folder here.
            struct stat st;
            is_dir = ::fstatat(::dirfd(d), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                     S_ISDIR(st.st_mode);
        }
        out.push_back({std::move(name), is_dir});
    }
    ::closedir(d);
    // The order an NTFS folder lists in: by upper-cased name.
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
        std::string ua = vb::upper(a.name), ub = vb::upper(b.name);
        // Example: "b", "A" and "a" sort as "A", "a", "b": names that are equal when upper-cased
        // fall back to the byte order of the originals.
        return ua != ub ? ua < ub : a.name < b.name;
    });
    return out;
}

// Creating a root (empty name) raises Path/File access error through EEXIST. An existing entry of
// the same name gives the same error through mkdirat's EEXIST.
void PosixFiles::create_folder(const std::string& path) {
    Where w;
    locate_or_raise(path, w, true);
    if (w.name.empty() || ::mkdirat(w.dir.get(), w.name.c_str(), 0777) != 0)
        raise_errno(w.name.empty() ? EEXIST : errno, path);
}

// The source is opened and checked before the destination is located. The copy goes through
// replace_with without syncing, so an existing destination is replaced whole.
void PosixFiles::copy_file(const std::string& from, const std::string& to) {
    Where src;
    locate_or_raise(from, src, false, err::kFileNotFound);
    Fd in(open_checked(src, true));
    Where dst;
    locate_or_raise(to, dst, true);
    replace_with(
        dst, [&](int out) { copy_fd(in.get(), out, from, to); }, false);
}

void PosixFiles::install_executable(const std::string& from, const std::string& to) {
    Where src;
    locate_or_raise(from, src, false, err::kFileNotFound);
    Fd in(open_checked(src, true));
    install_opened(in.get(), from, to);
}

namespace {

// Why a file may not run as this program: the installed copy runs with our
// user's rights, so only the administrator or that user may have made it.
std::string distrust(const struct stat& st) {
    // Returns the first objection found, or an empty string when no check objects. Example: a file
    // owned by uid 1000, read by a program running as uid 1001, gives the "owned by uid 1000"
    // reason.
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
    Where w;
    locate_or_raise(path, w, false, err::kFileNotFound);
    // O_NOFOLLOW is used here whether or not the path is in a share, so a link is refused even in
    // a native folder.
    int fd = ::openat(w.dir.get(), w.name.c_str(),
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // A link becomes a reason returned to the caller, not an error; any other failure to open
        // raises.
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
    // When there is a reason, owned gives the descriptor back as it leaves scope, and -1 is
    // returned.
    return why.empty() ? owned.release() : -1;
}

// Returns the reason the file would be refused, or an empty string if none; the opened descriptor
// is kept only until this returns. A missing file raises.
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

// Copies from the open descriptor into a temporary made by mkostemp in the destination's folder,
// sets mode 0755, syncs it and renames it over the destination, then syncs the folder. The
// destination comes from resolve and is used with plain rename, not walked through locate.
void PosixFiles::install_opened(int in, const std::string& from, const std::string& to) {
    const std::string dst = resolve(to);
    auto slash = dst.rfind('/');
    std::string temp =
        (slash == std::string::npos ? std::string(".") : dst.substr(0, slash)) + "/.install-XXXXXX";
    // mkostemp replaces the XXXXXX in place, which is why temp.data() is passed; the file is mode
    // 0600 until fchmod.
    Fd out(::mkostemp(temp.data(), O_CLOEXEC));
    if (out.get() < 0)
        raise_errno(errno, to);
    bool placed = false;
    try {
        copy_fd(in, out.get(), from, to);
        if (::fchmod(out.get(), 0755) != 0)
            raise_errno(errno, to);
        // On disk before it replaces the old one: after a power cut the
        // folder holds the old file or the whole new one, never an empty one
        // while the update's own copy is already deleted.
        if (::fsync(out.get()) != 0)
            raise_errno(errno, to);
        if (::close(out.release()) != 0)
            raise(57, to);
        if (::rename(temp.c_str(), dst.c_str()) != 0)
            raise_errno(errno, to);
        // After the rename the temporary name is gone, so placed stops the cleanup from unlinking
        // anything; the folder sync that follows is best effort.
        placed = true;
        Fd folder(::open(slash == std::string::npos ? "." : dst.substr(0, slash).c_str(),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() >= 0)
            ::fsync(folder.get());
    } catch (...) {
        if (!placed)
            ::unlink(temp.c_str());
        throw;
    }
}

// Flag 0 on unlinkat removes a file or a link but never a folder.
void PosixFiles::delete_file(const std::string& path) {
    Where w;
    locate_or_raise(path, w, false, err::kFileNotFound);
    if (w.name.empty())
        raise(err::kFileNotFound, path);
    // A link is removed itself, never what it points at.
    if (::unlinkat(w.dir.get(), w.name.c_str(), 0) == 0)
        return;
    int e = errno;
    // Only files are deleted: a folder of that name is "not found", as Kill said.
    struct stat st;
    // A folder can fail with EISDIR or EPERM, so both are accepted, and fstatat confirms the entry
    // really is a folder before File not found is chosen.
    if ((e == EISDIR || e == EPERM) &&
        ::fstatat(w.dir.get(), w.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode))
        raise(err::kFileNotFound, path);
    raise_errno(e, path, err::kFileNotFound);
}

// The source must exist; the destination may be new, and an existing file there is replaced by
// renameat.
void PosixFiles::rename_file(const std::string& from, const std::string& to) {
    Where src, dst;
    locate_or_raise(from, src, false, err::kFileNotFound);
    locate_or_raise(to, dst, true);
    if (src.name.empty() || dst.name.empty())
        raise(err::kPathFileAccess, to);
    if (::renameat(src.dir.get(), src.name.c_str(), dst.dir.get(), dst.name.c_str()) != 0) {
        int e = errno;
        // A folder in the way of a file: "not empty" or "is a directory" alike.
        raise_errno(e, e == ENOENT ? from : to, err::kFileNotFound);
    }
    ::fsync(dst.dir.get());
}

// A plain rename is tried first. Only Can't rename with different drive (EXDEV) falls back to
// copying and deleting; any other error propagates.
void PosixFiles::move_file(const std::string& from, const std::string& to) {
    try {
        rename_file(from, to);
        return;
    } catch (const Error& e) {
        if (e.number() != err::kRenameAcrossDrives)
            throw;
    }
    // Across file systems the copy is read from the one checked descriptor,
    // and the source name is removed only while it still names that file.
    Where src, dst;
    locate_or_raise(from, src, false, err::kFileNotFound);
    Fd in(open_checked(src, true));
    // The device and inode of the opened source are kept, to compare with the name after the copy.
    struct stat st;
    if (::fstat(in.get(), &st) != 0)
        raise_errno(errno, from);
    locate_or_raise(to, dst, true);
    replace_with(
        dst, [&](int out) { copy_fd(in.get(), out, from, to); }, true);
    // If the source name was removed, or now names another file, the copy stays in place and File
    // not found is raised instead of deleting that other file.
    struct stat now;
    if (::fstatat(src.dir.get(), src.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        now.st_dev != st.st_dev || now.st_ino != st.st_ino)
        raise(err::kFileNotFound, from);
    if (::unlinkat(src.dir.get(), src.name.c_str(), 0) != 0)
        raise_errno(errno, from, err::kFileNotFound);
}

std::unique_ptr<LineReader> PosixFiles::open_regular(const std::string& path, std::size_t max_bytes,
                                                     std::size_t max_line) {
    Where w;
    locate_or_raise(path, w, false, err::kFileNotFound);
    // The descriptor from open_checked passes to the reader, which owns it from then on.
    return make_fd_line_reader(open_checked(w, true), max_line, max_bytes);
}

std::string PosixFiles::read_regular(const std::string& path, std::size_t max_bytes) {
    Where w;
    locate_or_raise(path, w, false, err::kFileNotFound);
    Fd in(open_checked(w, true));
    // cut is true, so reading stops at max_bytes with no error; read_all raises instead.
    return read_fd(in.get(), max_bytes, true, path);
}

// Like write, but the file and the folder are synced, so the new content survives a crash once
// this returns.
void PosixFiles::write_durable(const std::string& path, const std::string& bytes) {
    Where w;
    locate_or_raise(path, w, true);
    replace_with(
        w, [&](int out) { write_all(out, bytes.data(), bytes.size(), path); }, true);
}

std::unique_ptr<LineReader> PosixFiles::open_lines(const std::string& path, std::size_t max_line) {
    Where w;
    locate_or_raise(path, w, false, err::kFileNotFound);
    // No byte limit is passed, so the reader's default max_bytes applies.
    return make_fd_line_reader(open_checked(w, true), max_line);
}

std::string PosixFiles::read_all(const std::string& path, std::size_t max_bytes) {
    Where w;
    locate_or_raise(path, w, false, err::kFileNotFound);
    Fd in(open_checked(w, true));
    return read_fd(in.get(), max_bytes, false, path);
}

// Appends to a file, creating it if missing, without following a link in a share and without
// writing through a FIFO or a second hard-link name.
void PosixFiles::append(const std::string& path, const std::string& bytes) {
    Where w;
    locate_or_raise(path, w, true);
    if (w.name.empty())
        raise(err::kPathFileAccess, path);
    const int nofollow = w.in_share ? O_NOFOLLOW : 0;
    Fd out;
    // The loop ends once out holds a descriptor. A file that vanishes between steps is retried,
    // with at most five attempts in all.
    for (int tries = 0; out.get() < 0; ++tries) {
        // A new file is created as new; an existing one must be a plain file
        // of its own (no link, no FIFO, no second name).
        int fd = ::openat(w.dir.get(), w.name.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | nofollow, 0666);
        if (fd < 0 && errno == EEXIST) {
            struct stat st;
            if (::fstatat(w.dir.get(), w.name.c_str(), &st, w.in_share ? AT_SYMLINK_NOFOLLOW : 0) !=
                0) {
                if (errno == ENOENT && tries < 4)
                    continue;
                raise_errno(errno, path);
            }
            if (S_ISLNK(st.st_mode))
                raise_link(path);
            if (!S_ISREG(st.st_mode))
                throw Error(err::kPathFileAccess, "Not a regular file", path);
            // Without O_CREAT this open cannot create anything; if the name vanished since
            // fstatat, it fails with ENOENT and the exclusive create is tried again.
            fd = ::openat(w.dir.get(), w.name.c_str(),
                          O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | nofollow);
            if (fd < 0 && errno == ENOENT && tries < 4)
                continue;
            if (fd >= 0) {
                Fd check(fd);
                // The opened file is checked again because the entry may have changed between
                // fstatat and the open.
                if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
                    (w.in_share && st.st_nlink != 1))
                    throw Error(err::kPathFileAccess, "Not a regular file", path);
                fd = check.release();
            }
        }
        if (fd < 0)
            raise_errno(errno, path);
        out = Fd(fd);
    }
    write_all(out.get(), bytes.data(), bytes.size(), path);
}

void PosixFiles::write(const std::string& path, const std::string& bytes) {
    Where w;
    locate_or_raise(path, w, true);
    replace_with(
        w, [&](int out) { write_all(out, bytes.data(), bytes.size(), path); }, false);
}

// Gives the size, local modification time and modification stamp in nanoseconds of a file or
// folder, or nullopt for anything missing or of another kind. A root (empty name) is measured on
// its folder descriptor.
std::optional<Files::Info> PosixFiles::info(const std::string& path) {
    Where w;
    if (locate(path, w, false) != 0)
        return std::nullopt;
    struct stat st;
    if (w.name.empty() ? ::fstat(w.dir.get(), &st) != 0
                       : ::fstatat(w.dir.get(), w.name.c_str(), &st,
                                   w.in_share ? AT_SYMLINK_NOFOLLOW : 0) != 0)
        return std::nullopt;
    // A link or a FIFO has no size or time of a file.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return std::nullopt;
    // Example: a modification time of 1 s and 500 ns gives the stamp 1000000500.
    return Info{static_cast<std::uint64_t>(st.st_size), civil_of(st.st_mtime),
                static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// A root (empty name) gives nullopt.
std::optional<DateTime> PosixFiles::created(const std::string& path) {
    Where w;
    if (locate(path, w, false) != 0 || w.name.empty())
        return std::nullopt;
    struct statx stx {};
    if (::statx(w.dir.get(), w.name.c_str(), w.in_share ? AT_SYMLINK_NOFOLLOW : 0,
                STATX_BTIME | STATX_MTIME | STATX_TYPE, &stx) != 0)
        return std::nullopt;
    if (S_ISLNK(stx.stx_mode))
        return std::nullopt;
    // Not every file system keeps a birth time (older kernels, some mounts).
    return civil_of((stx.stx_mask & STATX_BTIME) ? static_cast<time_t>(stx.stx_btime.tv_sec)
                                                 : static_cast<time_t>(stx.stx_mtime.tv_sec));
}

// Uses resolve rather than locate, so share folders are not walked; any exception while mapping
// gives unknown. The path is split into folder and name for writers_, and "/x" gives the folder
// "/".
Files::WriterState PosixFiles::writer_state(const std::string& path) {
    std::string n;
    try {
        n = resolve(path);
    } catch (const std::exception&) {
        return WriterState::unknown;
    }
    auto slash = n.rfind('/');
    if (slash == std::string::npos || slash + 1 == n.size())
        return WriterState::unknown;
    return writers_->state(slash == 0 ? "/" : n.substr(0, slash), n.substr(slash + 1));
}

// Searches the file's bytes for the marker and returns the run of digits and dots right after it,
// or an empty string. one_link is false, so a file with several hard links is still read.
std::string PosixFiles::file_version(const std::string& path) {
    Where w;
    locate_or_raise(path, w, false, err::kFileNotFound);
    Fd in(open_checked(w, false));
    static constexpr std::string_view marker = TKTSRV_FILE_VERSION_MARKER;
    // Scan in blocks that overlap by the marker's length.
    std::string window;
    char buf[256 * 1024];
    for (;;) {
        ssize_t r = ::read(in.get(), buf, sizeof buf);
        if (r < 0 && errno == EINTR)
            continue;
        // End of file and read errors both end the search with an empty string.
        if (r <= 0)
            return {};
        window.append(buf, static_cast<std::size_t>(r));
        auto at = window.find(marker);
        if (at != std::string::npos) {
            std::string version;
            // Example: "...<marker>1.2.3" followed by a NUL returns "1.2.3"; the first byte that
            // is neither a digit nor a dot ends the version.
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
        // Between reads with no match, the window keeps only its last 64 bytes, so memory stays
        // bounded while the end of one block is still searched together with the next.
        if (window.size() > 64)
            window.erase(0, window.size() - 64);
    }
}

}  // namespace tktsrv
