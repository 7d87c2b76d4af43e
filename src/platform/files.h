// Files port. Paths keep their Windows form inside the core (G:\Shared\Files,
// \\MAIN\G\Shared); the adapter turns them into native paths at the last moment.
// Promises: listings come back in a stable listing order; nothing stays open
// after a call returns (a LineReader holds its file until it is destroyed).
// The shared folder is hostile ground (any machine or user of the suite writes
// it): below a mapped drive or share no link (symbolic link, reparse point) is
// ever followed, on the way to a name or at the name itself; a link where a
// folder is needed raises 75. Every read opens the name once and checks what
// it opened (a regular file, and in the share one with no second name); every
// file written is created new or written under a fresh name and renamed into
// place, so a link of the name is replaced, never written through. Native
// folders (the program folder) are the administrator's: links there are kept.
// Raises tktsrv::Error with the runtime's file-error numbers: 52 when the drive
// or share cannot be reached, 53 file not found, 70 permission denied, 75
// path/file access error, 76 path not found; 61 when the disk is full, 74 for
// a rename across volumes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/datetime.h"

namespace tktsrv {

// Reads a text file line by line as the runtime's Line Input did: CR LF or a
// lone CR ends a line, a lone LF stays in the line. A line longer than the
// limit keeps its first max_line bytes and the rest is skipped, so memory
// stays bounded whatever the file holds.
class LineReader {
public:
    virtual ~LineReader() = default;
    virtual bool next(std::string& line) = 0;
    // Whether the last line next() gave had its line end; false when the
    // file ended inside it (a writer may not have finished it).
    virtual bool line_ended() const { return true; }
};

class Files {
public:
    struct Entry {
        std::string name;
        bool is_dir = false;  // a real folder: a link to one is not
    };
    static constexpr std::size_t kMaxLine = 64 * 1024;

    virtual ~Files() = default;

    // The presence test: a listing of the exact path, folders included,
    // returns a name (a link is there as itself). An absent path on a
    // reachable drive is not an error.
    virtual bool present(const std::string& path) = 0;
    // Everything directly in a folder ("." and ".." left out), in listing
    // order. A missing folder on a reachable drive lists nothing.
    virtual std::vector<Entry> list(const std::string& folder) = 0;
    virtual void create_folder(const std::string& path) = 0;
    // Copies, replacing the destination: the source is read through one
    // checked open, the copy written under a fresh name and renamed over.
    virtual void copy_file(const std::string& from, const std::string& to) = 0;
    // Puts a copy of an executable at `to`, replacing what is there. Where the
    // platform allows, the copy is written beside `to` and renamed over it, so
    // that `to` is never half-written (nor a running program written to) and
    // it is left executable.
    virtual void install_executable(const std::string& from, const std::string& to) {
        copy_file(from, to);
    }
    // Why `path` may not become an executable of this program: empty when it
    // is a regular file (not a link) owned by the administrator or by this
    // program's user and writable by no one else. Where the platform has no
    // such owners, always empty. Raises like open_regular when it cannot look.
    virtual std::string untrusted_executable(const std::string& path) {
        (void)path;
        return {};
    }
    // install_executable of a file untrusted_executable accepts, checked on
    // the file as opened (it cannot be swapped in between); else raises 75
    // with the reason and `to` is left alone.
    virtual void install_trusted_executable(const std::string& from, const std::string& to) {
        install_executable(from, to);
    }
    virtual void delete_file(const std::string& path) = 0;
    // Renames in one step, replacing a file (or a link itself) of the
    // destination's name (never a folder: that raises 75). Both names must be
    // on one volume, else 74 and nothing is done. The new name is on disk
    // when this returns.
    virtual void rename_file(const std::string& from, const std::string& to) = 0;
    // A rename where both names are on one volume, else a copy read from the
    // one checked open of the source (a regular file with one name), renamed
    // into place, then the source's name removed while it still names it.
    virtual void move_file(const std::string& from, const std::string& to) = 0;
    // Opens a file to read only when it is a regular file with exactly one
    // name, never through a link and never waiting (a FIFO, a device or a
    // hard-linked file raises 75 at once: what is read is what was checked).
    // Reading ends after max_bytes, as if the file ended there.
    virtual std::unique_ptr<LineReader> open_regular(const std::string& path, std::size_t max_bytes,
                                                     std::size_t max_line = kMaxLine) = 0;
    // The bytes of a file opened and checked as open_regular does, read
    // through that one open; reading ends after max_bytes.
    virtual std::string read_regular(const std::string& path, std::size_t max_bytes) = 0;
    // Creates or replaces the file so that a crash leaves either the old
    // content or the new, never a mix: written beside under a fresh name
    // ending ".tmp", flushed to disk, renamed over.
    virtual void write_durable(const std::string& path, const std::string& bytes) = 0;
    virtual std::unique_ptr<LineReader> open_lines(const std::string& path,
                                                   std::size_t max_line = kMaxLine) = 0;
    // Whole content of a regular file, refused (error 7 "Out of memory")
    // beyond max_bytes.
    virtual std::string read_all(const std::string& path, std::size_t max_bytes) = 0;
    // Opens for appending (creating the file new when absent; an existing
    // one must be a regular file with one name), writes, closes.
    virtual void append(const std::string& path, const std::string& bytes) = 0;
    // Replaces the file with the bytes: written under a fresh name beside it
    // and renamed over.
    virtual void write(const std::string& path, const std::string& bytes) = 0;
    struct Info {
        std::uint64_t size = 0;
        DateTime modified;
        // The last-write time to the file system's own precision (an opaque
        // count; 0 where the platform gives none), so that two writes of the
        // same size within one second still differ.
        std::int64_t modified_fine = 0;
        friend bool operator==(const Info&, const Info&) = default;
    };
    // Size and last-write time; empty when the path is not there or is
    // neither a file nor a folder (a link, a FIFO).
    virtual std::optional<Info> info(const std::string& path) = 0;
    // Creation time; empty when the path is not there. Where the file system
    // keeps none, the last-write time stands in.
    virtual std::optional<DateTime> created(const std::string& path) {
        auto i = info(path);
        if (!i)
            return std::nullopt;
        return i->modified;
    }
    // Whether another program is still writing the file, as far as the
    // platform can tell: still_writing while a writer has it (or wrote to it
    // and has not closed it yet), done once the last writer closed it or it
    // was renamed into place, unknown when the platform cannot see writers
    // there (a network share seen from POSIX, a file that saw no change since
    // the folder was first asked about). Never raises; never holds the file.
    enum class WriterState { unknown, still_writing, done };
    virtual WriterState writer_state(const std::string& path) {
        (void)path;
        return WriterState::unknown;
    }
    // Dotted file version of an executable; empty when it has none.
    virtual std::string file_version(const std::string& path) = 0;
    // The native form of a path, for messages and for the process table.
    virtual std::string native(const std::string& path) = 0;
};

// Reads lines, as a LineReader of a file does, from bytes already read.
std::unique_ptr<LineReader> make_bytes_line_reader(std::string bytes,
                                                   std::size_t max_line = Files::kMaxLine);

// Joins a folder and a name with a backslash, the way every path is built;
// a native POSIX folder (the program folder on Linux) keeps its own slash, so
// that its paths read in one form.
inline std::string join(const std::string& folder, const std::string& name) {
#ifndef _WIN32
    if (!folder.empty() && folder[0] == '/')
        return folder + "/" + name;
#endif
    return folder + "\\" + name;
}

}  // namespace tktsrv
