// Linux: tells whether a local writer still has a file, from change
// notifications (inotify) on the folders asked about.
#pragma once

#include <map>
#include <string>

#include "platform/files.h"
#include "platform/posix/unique_fd.h"

namespace tktsrv {

// One notification queue for every folder asked about. A folder is watched
// from the first time one of its files is asked about; what happened to each
// name since then decides its state: written or created and not closed yet ->
// still_writing; closed after writing, or renamed into the folder -> done;
// nothing seen -> unknown. A folder on a network file system (SMB, NFS, FUSE
// and the like) is never watched: writers on other machines leave no trace in
// the notifications, so its files are always unknown.
class WriterWatch {
public:
    WriterWatch() = default;
    ~WriterWatch();
    WriterWatch(const WriterWatch&) = delete;
    WriterWatch& operator=(const WriterWatch&) = delete;

    // `folder` and `name` in native form. Never raises.
    Files::WriterState state(const std::string& folder, const std::string& name);

    // True when the folder's file system is one whose remote writers cannot
    // be seen (by its statfs magic number).
    static bool is_network_file_system(long magic);

private:
    struct Folder {
        int wd = -1;  // -1: not watched (network file system, or the watch failed)
        std::map<std::string, Files::WriterState> names;
    };
    // Reads every queued notification without waiting.
    void drain();
    // The folder's entry, watched when it is local; none when it is not there.
    Folder* folder(const std::string& path);

    UniqueFd fd_;
    bool unavailable_ = false;  // the queue could not be made: everything is unknown
    std::map<std::string, Folder> folders_;
    std::map<int, std::string> by_wd_;
};

}  // namespace tktsrv
