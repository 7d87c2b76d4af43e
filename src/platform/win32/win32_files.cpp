// Windows adapter of the files port.
#include "platform/win32/win32_files.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/error.h"
#include "platform/win32/win32_handles.h"
#include "platform/win32/win32_text.h"

namespace tktsrv {
namespace {

using win32::FileHandle;
using win32::FindHandle;
using win32::widen;

// Maps a runtime error number to its message and throws it, with the path as the source. Any
// number not listed is replaced by 57 with 'Device I/O error'.
[[noreturn]] void raise(std::int32_t number, const std::string& path) {
    const char* text = "Device I/O error";
    switch (number) {
        case err::kBadFileName:
            text = "Bad file name or number";
            break;
        case err::kFileNotFound:
            text = "File not found";
            break;
        case err::kPermissionDenied:
            text = "Permission denied";
            break;
        case err::kPathFileAccess:
            text = "Path/File access error";
            break;
        case err::kPathNotFound:
            text = "Path not found";
            break;
        case 7:
            text = "Out of memory";
            break;
        case err::kDiskFull:
            text = "Disk full";
            break;
        case err::kRenameAcrossDrives:
            text = "Can't rename with different drive";
            break;
        default:
            number = 57;
            break;
    }
    throw Error(number, text, path);
}

// Win32 errors that mean the drive or network location cannot be reached. Callers turn these into
// 'Bad file name or number'.
bool unreachable_code(DWORD e) {
    return e == ERROR_INVALID_DRIVE || e == ERROR_NOT_READY || e == ERROR_BAD_NETPATH ||
           e == ERROR_BAD_NET_NAME || e == ERROR_NETWORK_UNREACHABLE || e == ERROR_BAD_NET_RESP;
}

// The runtime's number for a failed Win32 file call.
[[noreturn]] void raise_last(DWORD e, const std::string& path,
                             std::int32_t missing = err::kPathNotFound) {
    // Unreachable drives and shares are checked first. `missing` lets a caller report
    // ERROR_FILE_NOT_FOUND as 'File not found'; by default it is 'Path not found'.
    if (unreachable_code(e))
        raise(err::kBadFileName, path);
    switch (e) {
        case ERROR_FILE_NOT_FOUND:
            raise(missing, path);
        case ERROR_PATH_NOT_FOUND:
            raise(err::kPathNotFound, path);
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
            raise(err::kPermissionDenied, path);
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
        case ERROR_DIR_NOT_EMPTY:
            raise(err::kPathFileAccess, path);
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            raise(err::kDiskFull, path);
        case ERROR_NOT_SAME_DEVICE:
            raise(err::kRenameAcrossDrives, path);
        default:
            raise(57, path);
    }
}

// Converts a UTC file time to local wall-clock time in whole seconds; milliseconds are dropped.
DateTime to_local(const FILETIME& ft) {
    FILETIME local;
    SYSTEMTIME st;
    ::FileTimeToLocalFileTime(&ft, &local);
    ::FileTimeToSystemTime(&local, &st);
    return DateTime::from_civil(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
}

// Writes chunks of at most 1 MiB (1u << 20), so each count fits a DWORD. The position advances by
// what WriteFile reports as written until every byte is out.
void write_all(HANDLE h, const std::string& bytes, const std::string& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        DWORD wrote = 0;
        if (!::WriteFile(h, bytes.data() + done, chunk, &wrote, nullptr))
            raise_last(::GetLastError(), path);
        done += wrote;
    }
}

// Reads CR-terminated lines from a handle through a 64 KiB buffer. An LF right after a CR is
// skipped, so CRLF and a lone CR both end a line, while an LF elsewhere stays in the text. A line
// longer than max_line is cut to max_line bytes, but the rest of it is still consumed. No more
// than max_bytes bytes are read from the file in all.
class HandleLineReader : public LineReader {
public:
    HandleLineReader(FileHandle h, std::size_t max_line, std::size_t max_bytes = SIZE_MAX)
        : h_(std::move(h)), max_line_(max_line), left_(max_bytes) {}

    // Returns false only when nothing was read before the end. line_ended() tells whether the line
    // ended with a CR. For 'ab\r\ncd' the calls give 'ab' (ended), then 'cd' (not ended), then
    // false, and a trailing CRLF adds no empty line.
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
            // Set for any part of a line, even an empty line closed by a CR, so empty lines are
            // reported.
            any = true;
            const char* start = buf_.data() + pos_;
            const char* cr = static_cast<const char*>(std::memchr(start, '\r', len_ - pos_));
            std::size_t take = cr ? static_cast<std::size_t>(cr - start) : len_ - pos_;
            // Once max_line bytes are held, the line stops growing, but the scan still runs on to
            // its CR.
            if (line.size() < max_line_)
                line.append(start, std::min(take, max_line_ - line.size()));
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
    // Fills the buffer with no more than the remaining byte budget. A read error and the end of
    // the file both end the stream.
    bool fill() {
        DWORD n = 0;
        if (left_ == 0)
            return false;
        DWORD want = static_cast<DWORD>(std::min<std::size_t>(buf_.size(), left_));
        if (!::ReadFile(h_.get(), buf_.data(), want, &n, nullptr) || n == 0)
            return false;
        pos_ = 0;
        len_ = n;
        left_ -= n;
        return true;
    }

    FileHandle h_;
    std::size_t max_line_;
    std::size_t left_;
    std::vector<char> buf_ = std::vector<char>(64 * 1024);
    std::size_t pos_ = 0, len_ = 0;
    bool skip_lf_ = false;
    bool ended_ = false;
};

// Attributes that rule a handle out as a regular file, for open_checked and append.
constexpr DWORD kNotPlain =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;

// Opens the name itself (a reparse point is opened as itself, never what it
// points at) and checks what was opened: a file on disk, not a folder, not a
// reparse point, with one name. What is read is what was checked.
FileHandle open_checked(const std::wstring& path, const std::string& core_path) {
    FileHandle h(::CreateFileW(path.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h)
        raise_last(::GetLastError(), core_path, err::kFileNotFound);
    BY_HANDLE_FILE_INFORMATION fi;
    // The handle must be on a disk, not a pipe or a character device, and have exactly one link,
    // so a file with hard links is refused too.
    if (::GetFileType(h.get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h.get(), &fi) ||
        (fi.dwFileAttributes & kNotPlain) != 0 || fi.nNumberOfLinks != 1)
        throw Error(err::kPathFileAccess, "Not a regular file", core_path);
    return h;
}

// Reads to the end of the file. With `cut`, the result stops quietly at max_bytes. Without it,
// growing past max_bytes raises error 7. For example, with max_bytes 100 and a 150-byte file, cut
// gives the first 100 bytes, otherwise error 7 is raised.
std::string read_handle(HANDLE h, std::size_t max_bytes, bool cut, const std::string& path) {
    std::string out;
    std::vector<char> buf(64 * 1024);
    for (;;) {
        DWORD want = static_cast<DWORD>(buf.size());
        if (cut)
            want = static_cast<DWORD>(std::min<std::size_t>(want, max_bytes - out.size()));
        if (want == 0)
            break;
        DWORD n = 0;
        if (!::ReadFile(h, buf.data(), want, &n, nullptr))
            raise_last(::GetLastError(), path);
        if (n == 0)
            break;
        if (!cut && out.size() + n > max_bytes)
            raise(7, path);
        out.append(buf.data(), n);
    }
    return out;
}

// Writes a new file under a fresh name beside `dst` (created new, never an
// existing entry) and moves it over `dst`: a reparse point of that name is
// replaced itself, never written through.
void replace_with(const std::wstring& dst, const std::string& path,
                  const std::function<void(HANDLE)>& fill, bool durable) {
    // The counter is shared by all calls in the process. Together with the process id and the tick
    // count it makes each temp name new, and CREATE_NEW refuses any existing entry.
    static unsigned counter = 0;
    std::wstring temp;
    FileHandle h;
    // Up to 16 names are tried. Only 'already exists' moves on to the next name; any other failure
    // raises at once, and 16 taken names give 'Path/File access error'.
    for (int tries = 0; tries < 16 && !h; ++tries) {
        temp = dst + L"." + std::to_wstring(::GetCurrentProcessId()) + L"-" +
               std::to_wstring(::GetTickCount()) + L"-" + std::to_wstring(++counter) + L".tmp";
        h = FileHandle(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!h && ::GetLastError() != ERROR_FILE_EXISTS)
            raise_last(::GetLastError(), path);
    }
    if (!h)
        raise(err::kPathFileAccess, path);
    // If filling or flushing throws, the temp file is closed and deleted and dst is left as it
    // was.
    try {
        fill(h.get());
        if (durable && !::FlushFileBuffers(h.get()))
            raise_last(::GetLastError(), path);
    } catch (...) {
        h.reset();
        ::DeleteFileW(temp.c_str());
        throw;
    }
    // The temp file was opened with no sharing, so it is closed before the move.
    h.reset();
    // The move replaces dst in one step. On failure the temp file is deleted and the error is
    // raised under the caller's path.
    if (!::MoveFileExW(temp.c_str(), dst.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DWORD e = ::GetLastError();
        ::DeleteFileW(temp.c_str());
        raise_last(e, path);
    }
}

// Copies 64 KiB at a time until ReadFile reports zero bytes. Read errors name the source path and
// write errors the destination.
void copy_handle(HANDLE in, HANDLE out, const std::string& from, const std::string& to) {
    std::vector<char> buf(64 * 1024);
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(in, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr))
            raise_last(::GetLastError(), from);
        if (n == 0)
            break;
        write_all(out, std::string(buf.data(), n), to);
    }
}

}  // namespace

// Maps the path with native() and checks each folder below the root with GetFileAttributesW. The
// last component is not checked, and neither is a folder that does not exist. For example,
// C:\a\b\f.txt checks C:\a and C:\a\b, and empty components from doubled separators are skipped.
std::string Win32Files::walked(const std::string& path) {
    std::string n = native(path);
    // Below the drive (C:\) or the share (\\HOST\SHARE\) every folder on the
    // way is looked at: none may be a reparse point.
    std::size_t at = 0;
    if (n.size() >= 3 && n[1] == ':')
        at = 3;
    else if (n.rfind("\\\\", 0) == 0) {
        // For \\HOST\SHARE\rest, checking starts after SHARE\. A path with no share separator
        // leaves nothing to check.
        at = n.find('\\', 2);
        at = at == std::string::npos ? n.size() : n.find('\\', at + 1);
        at = at == std::string::npos ? n.size() : at + 1;
    }
    for (;;) {
        std::size_t slash = n.find('\\', at);
        if (slash == std::string::npos)
            break;
        if (slash > at) {
            DWORD attrs = ::GetFileAttributesW(widen(n.substr(0, slash)).c_str());
            if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT))
                raise(err::kPathFileAccess, path);
        }
        at = slash + 1;
    }
    return n;
}

// With an empty map, every path is used as given. Otherwise the drive letter is uppercased and
// looked up in map_.drives, and its target replaces the letter. For example, with D mapped to
// C:\data, 'd:x\y' becomes 'C:\data\x\y'.
std::string Win32Files::native(const std::string& path) {
    if (map_.empty())
        return path;
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
        char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
        auto it = map_.drives.find(letter);
        if (it == map_.drives.end()) {
            // An unmapped letter is allowed only inside one of map_.native_roots. The root is
            // compared without case and must end at a separator or at the end of the path;
            // anything else is a bad file name.
            for (const auto& root : map_.native_roots) {
                if (path.size() >= root.size() &&
                    ::_strnicmp(path.c_str(), root.c_str(), root.size()) == 0 &&
                    (path.size() == root.size() || path[root.size()] == '\\'))
                    return path;
            }
            raise(err::kBadFileName, path);
        }
        std::string rest = path.substr(2);
        if (!rest.empty() && rest[0] != '\\')
            rest = "\\" + rest;
        return it->second + rest;
    }
    if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
        std::string rest = path.substr(2);
        auto host_end = rest.find('\\');
        if (map_.unc_root.empty() || host_end == std::string::npos || host_end == 0)
            raise(err::kBadFileName, path);
        auto share_end = rest.find('\\', host_end + 1);
        std::string mount = map_.unc_root + "\\" + rest.substr(0, share_end);
        DWORD attrs = ::GetFileAttributesW(widen(mount).c_str());
        if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY))
            raise(err::kBadFileName, path);
        return mount + (share_end == std::string::npos ? "" : rest.substr(share_end));
    }
    // Relative paths and other forms pass through unmapped.
    return path;
}

// A found entry counts unless its name is empty or '.'. An unreachable drive or share raises
// instead of answering false.
bool Win32Files::present(const std::string& path) {
    std::string n = walked(path);
    // A trailing separator asks about the folder itself.
    while (n.size() > 3 && n.back() == '\\') n.pop_back();
    WIN32_FIND_DATAW data;
    FindHandle h(::FindFirstFileW(widen(n).c_str(), &data));
    if (h)
        return data.cFileName[0] != L'\0' && std::wcscmp(data.cFileName, L".") != 0;
    DWORD e = ::GetLastError();
    if (unreachable_code(e))
        raise(err::kBadFileName, path);
    // A drive root lists nothing by name but is there when its attributes are.
    if (n.size() <= 3)
        return ::GetFileAttributesW(widen(n).c_str()) != INVALID_FILE_ATTRIBUTES;
    return false;
}

// Entries come without '.' and '..'. A missing folder, or a name that is not a folder, gives an
// empty list rather than an error.
std::vector<Files::Entry> Win32Files::list(const std::string& folder) {
    std::string n = walked(folder);
    // The folder itself must not be a reparse point either.
    DWORD self = ::GetFileAttributesW(widen(n).c_str());
    if (self != INVALID_FILE_ATTRIBUTES && (self & FILE_ATTRIBUTE_REPARSE_POINT))
        raise(err::kPathFileAccess, folder);
    while (!n.empty() && n.back() == '\\') n.pop_back();
    std::vector<Entry> out;
    WIN32_FIND_DATAW data;
    FindHandle h(::FindFirstFileW(widen(n + "\\*").c_str(), &data));
    if (!h) {
        DWORD e = ::GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_NO_MORE_FILES ||
            e == ERROR_DIRECTORY)
            return out;
        raise_last(e, folder);
    }
    do {
        if (std::wcscmp(data.cFileName, L".") == 0 || std::wcscmp(data.cFileName, L"..") == 0)
            continue;
        // A junction or a link to a folder is not a folder here.
        out.push_back(
            {win32::narrow(data.cFileName),
             (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
                 FILE_ATTRIBUTE_DIRECTORY});
    } while (::FindNextFileW(h.get(), &data));
    return out;
}

// Creates one folder level. An existing entry of that name maps to 'Path/File access error'.
void Win32Files::create_folder(const std::string& path) {
    if (!::CreateDirectoryW(widen(walked(path)).c_str(), nullptr))
        raise_last(::GetLastError(), path);
}

// The source is read through its checked handle into a fresh temp file, which is moved over `to`
// without a flush.
void Win32Files::copy_file(const std::string& from, const std::string& to) {
    FileHandle in = open_checked(widen(walked(from)), from);
    replace_with(
        widen(walked(to)), to, [&](HANDLE out) { copy_handle(in.get(), out, from, to); }, false);
}

// open_checked only checks the source here, and its handle is closed at once. The copy itself is
// made with CopyFileW between the native() names, to the fixed name '<dst>.install', and is then
// moved over the destination.
void Win32Files::install_executable(const std::string& from, const std::string& to) {
    // The update is read only when it is a plain file of its own.
    open_checked(widen(walked(from)), from);
    std::wstring src = widen(native(from));
    std::wstring dst = widen(native(to));
    if (::GetFileAttributesW(src.c_str()) == INVALID_FILE_ATTRIBUTES)
        raise_last(::GetLastError(), from, err::kFileNotFound);
    // Copied beside the destination first, then moved over it in one step.
    std::wstring temp = dst + L".install";
    if (!::CopyFileW(src.c_str(), temp.c_str(), FALSE))
        raise_last(::GetLastError(), to);
    if (!::MoveFileExW(temp.c_str(), dst.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DWORD e = ::GetLastError();
        ::DeleteFileW(temp.c_str());
        raise_last(e, to);
    }
}

void Win32Files::delete_file(const std::string& path) {
    std::wstring n = widen(walked(path));
    if (::DeleteFileW(n.c_str()))
        return;
    DWORD e = ::GetLastError();
    // Only files are deleted: a folder of that name is "not found", as Kill said.
    DWORD attrs = ::GetFileAttributesW(n.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
        raise(err::kFileNotFound, path);
    // Other failures go through raise_last, where a missing file reports 'File not found' rather
    // than 'Path not found'.
    raise_last(e, path, err::kFileNotFound);
}

// An existing `to` is replaced. A missing source names `from` in the error; every other error
// names `to`, including a move across volumes, which move_file catches.
void Win32Files::rename_file(const std::string& from, const std::string& to) {
    if (!::MoveFileExW(widen(walked(from)).c_str(), widen(walked(to)).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DWORD e = ::GetLastError();
        raise_last(e, e == ERROR_FILE_NOT_FOUND ? from : to, err::kFileNotFound);
    }
}

// A rename is tried first. Only 'different drive' falls back to a flushed copy and then a delete
// of the source. The inner scope closes the source handle before DeleteFileW runs, so a failed
// delete raises after `to` is already in place.
void Win32Files::move_file(const std::string& from, const std::string& to) {
    try {
        rename_file(from, to);
        return;
    } catch (const Error& e) {
        if (e.number() != err::kRenameAcrossDrives)
            throw;
    }
    // Across volumes the copy is read from the one checked open of the source.
    std::wstring src = widen(walked(from));
    {
        FileHandle in = open_checked(src, from);
        replace_with(
            widen(walked(to)), to, [&](HANDLE out) { copy_handle(in.get(), out, from, to); }, true);
    }
    if (!::DeleteFileW(src.c_str()))
        raise_last(::GetLastError(), from, err::kFileNotFound);
}

// Like open_lines, but reading stops after max_bytes bytes of the file.
std::unique_ptr<LineReader> Win32Files::open_regular(const std::string& path, std::size_t max_bytes,
                                                     std::size_t max_line) {
    return std::make_unique<HandleLineReader>(open_checked(widen(walked(path)), path), max_line,
                                              max_bytes);
}

// Returns at most max_bytes bytes, dropping the rest.
std::string Win32Files::read_regular(const std::string& path, std::size_t max_bytes) {
    FileHandle h = open_checked(widen(walked(path)), path);
    return read_handle(h.get(), max_bytes, true, path);
}

// The temp file is flushed to disk before it is moved over the target.
void Win32Files::write_durable(const std::string& path, const std::string& bytes) {
    replace_with(
        widen(walked(path)), path, [&](HANDLE h) { write_all(h, bytes, path); }, true);
}

// No limit on the file size; only each line is capped at max_line.
std::unique_ptr<LineReader> Win32Files::open_lines(const std::string& path, std::size_t max_line) {
    return std::make_unique<HandleLineReader>(open_checked(widen(walked(path)), path), max_line);
}

// A file larger than max_bytes raises error 7 ('Out of memory').
std::string Win32Files::read_all(const std::string& path, std::size_t max_bytes) {
    FileHandle h = open_checked(widen(walked(path)), path);
    return read_handle(h.get(), max_bytes, false, path);
}

void Win32Files::append(const std::string& path, const std::string& bytes) {
    // A reparse point of the name is opened as itself and refused; an
    // existing file must be a plain file with one name.
    FileHandle h(::CreateFileW(widen(walked(path)).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                               nullptr));
    // OPEN_ALWAYS creates a missing file, and with FILE_APPEND_DATA each write goes to the end.
    if (!h)
        raise_last(::GetLastError(), path);
    // The same disk, attribute and single-link checks as open_checked, made on the handle that is
    // then written.
    BY_HANDLE_FILE_INFORMATION fi;
    if (::GetFileType(h.get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h.get(), &fi) ||
        (fi.dwFileAttributes & kNotPlain) != 0 || fi.nNumberOfLinks != 1)
        throw Error(err::kPathFileAccess, "Not a regular file", path);
    // Appends in place, with no temp file and no flush, unlike write and write_durable.
    write_all(h.get(), bytes, path);
}

// Takes the same temp-file path as write_durable, without the flush.
void Win32Files::write(const std::string& path, const std::string& bytes) {
    replace_with(
        widen(walked(path)), path, [&](HANDLE h) { write_all(h, bytes, path); }, false);
}

// A missing path, a reparse point or a device gives nothing. Otherwise the result holds the 64-bit
// size, the local write time, and the raw UTC write time as one 64-bit count of 100 ns intervals
// joined from its two halves.
std::optional<Files::Info> Win32Files::info(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!::GetFileAttributesExW(widen(walked(path)).c_str(), GetFileExInfoStandard, &a) ||
        (a.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)))
        return std::nullopt;
    return Info{(std::uint64_t{a.nFileSizeHigh} << 32) | a.nFileSizeLow,
                to_local(a.ftLastWriteTime),
                static_cast<std::int64_t>((std::uint64_t{a.ftLastWriteTime.dwHighDateTime} << 32) |
                                          a.ftLastWriteTime.dwLowDateTime)};
}

// Only native() is applied, not walked(). Nothing is returned when the attributes cannot be read.
std::optional<DateTime> Win32Files::created(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!::GetFileAttributesExW(widen(native(path)).c_str(), GetFileExInfoStandard, &a))
        return std::nullopt;
    return to_local(a.ftCreationTime);
}

// A path that native() rejects gives unknown rather than raising.
Files::WriterState Win32Files::writer_state(const std::string& path) {
    std::wstring w;
    try {
        w = widen(native(path));
    } catch (const std::exception&) {
        return WriterState::unknown;
    }
    // An open that lets others only read fails while anyone holds the file
    // for writing, here or on the server of a share; it is closed at once.
    FileHandle h(::CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h) return WriterState::done;
    // A successful open means no writer holds the file. A sharing or lock violation means someone
    // still writes. Any other failure, a missing file included, is unknown.
    switch (::GetLastError()) {
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return WriterState::still_writing;
        default:
            return WriterState::unknown;
    }
}

std::string win32_file_version(const std::string& native_path) {
    std::wstring w = widen(native_path);
    DWORD ignored = 0;
    DWORD size = ::GetFileVersionInfoSizeW(w.c_str(), &ignored);
    if (size == 0)
        return {};
    std::vector<char> data(size);
    if (!::GetFileVersionInfoW(w.c_str(), 0, size, data.data()))
        return {};
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    if (!::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &len) || !fixed ||
        len < sizeof(VS_FIXEDFILEINFO))
        return {};
    return std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
           std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
           std::to_string(LOWORD(fixed->dwFileVersionLS));
}

// A missing file raises 'File not found', while a file without version data gives an empty string.
std::string Win32Files::file_version(const std::string& path) {
    std::string n = native(path);
    if (::GetFileAttributesW(widen(n).c_str()) == INVALID_FILE_ATTRIBUTES)
        raise_last(::GetLastError(), path, err::kFileNotFound);
    return win32_file_version(n);
}

}  // namespace tktsrv
