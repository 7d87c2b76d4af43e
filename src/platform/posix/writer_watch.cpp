// Linux adapter part of the files port: writers seen through inotify.
#include "platform/posix/writer_watch.h"

#ifdef __linux__
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace tktsrv {

// Only the low 32 bits are compared, so a magic that comes back sign-extended in a long still
// matches its constant.
bool WriterWatch::is_network_file_system(long magic) {
    switch (static_cast<unsigned long>(magic) & 0xFFFFFFFFul) {
        case 0xFF534D42ul:  // CIFS
        case 0xFE534D42ul:  // SMB2
        case 0x517Bul:      // SMB
        case 0x6969ul:      // NFS
        case 0x65735546ul:  // FUSE (sshfs, a userspace SMB client)
        case 0x01021997ul:  // 9P
        case 0x00C36400ul:  // Ceph
        case 0x5346414Ful:  // AFS
        case 0x73757245ul:  // Coda
            return true;
        default:
            return false;
    }
}

#ifdef __linux__

WriterWatch::~WriterWatch() = default;

// The first call for a path stats it, records an entry, and (when local) adds a watch, creating
// the notification queue on first need. A failed queue sets unavailable_ for good. Network folders
// and folders whose watch failed keep wd -1 and are never retried.
WriterWatch::Folder* WriterWatch::folder(const std::string& path) {
    auto it = folders_.find(path);
    if (it != folders_.end())
        return &it->second;
    // A folder that is not there (yet) is not remembered.
    struct statfs sf {};
    if (::statfs(path.c_str(), &sf) != 0)
        return nullptr;
    Folder& f = folders_[path];
    if (is_network_file_system(static_cast<long>(sf.f_type)))
        return &f;
    if (!fd_.valid()) {
        fd_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (!fd_.valid()) {
            unavailable_ = true;
            return &f;
        }
    }
    f.wd =
        ::inotify_add_watch(fd_.get(), path.c_str(),
                            IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM |
                                IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    if (f.wd >= 0)
        by_wd_[f.wd] = path;
    return &f;
}

void WriterWatch::drain() {
    if (!fd_.valid())
        return;
    // The queue is non-blocking, so a read on an empty queue fails and the loop returns instead of
    // waiting.
    alignas(struct inotify_event) char buf[16 * 1024];
    for (;;) {
        ssize_t n = ::read(fd_.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        for (char* p = buf; p < buf + n;) {
            const auto* ev = reinterpret_cast<const struct inotify_event*>(p);
            // The cursor moves past the variable-length name before any continue, so each event is
            // stepped over exactly once.
            p += sizeof(struct inotify_event) + ev->len;
            if (ev->mask & IN_Q_OVERFLOW) {
                // Events were lost: nothing is known any more.
                for (auto& [path, f] : folders_) f.names.clear();
                continue;
            }
            auto owner = by_wd_.find(ev->wd);
            if (owner == by_wd_.end())
                continue;
            // The kernel drops a watch itself after a delete (reported as IN_IGNORED) but not
            // after a move, hence the explicit removal. Erasing the entry makes the next folder()
            // call stat and watch the path again.
            if (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                // The folder went: it is watched again when it is asked about.
                if (ev->mask & IN_MOVE_SELF)
                    ::inotify_rm_watch(fd_.get(), ev->wd);
                folders_.erase(owner->second);
                by_wd_.erase(owner);
                continue;
            }
            // Events without a name concern the folder itself and set no file's state.
            if (ev->len == 0)
                continue;
            auto& names = folders_[owner->second].names;
            const std::string name(ev->name);
            // Removals are checked first, and a create or modify after a close-write turns a done
            // name back to still_writing.
            if (ev->mask & (IN_DELETE | IN_MOVED_FROM)) {
                names.erase(name);
            } else if (ev->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
                names[name] = Files::WriterState::done;
            } else if (ev->mask & (IN_CREATE | IN_MODIFY)) {
                names[name] = Files::WriterState::still_writing;
            }
        }
    }
}

Files::WriterState WriterWatch::state(const std::string& path, const std::string& name) {
    if (unavailable_)
        return Files::WriterState::unknown;
    // The folder is watched first, so that what is queued for it is read.
    Folder* f = folder(path);
    if (!f || f->wd < 0)
        return Files::WriterState::unknown;
    drain();
    // The folder is looked up again because drain may have erased its entry, which would leave `f`
    // dangling.
    auto it = folders_.find(path);
    if (it == folders_.end())
        return Files::WriterState::unknown;
    auto n = it->second.names.find(name);
    return n == it->second.names.end() ? Files::WriterState::unknown : n->second;
}

#else

WriterWatch::~WriterWatch() = default;
Files::WriterState WriterWatch::state(const std::string&, const std::string&) {
    return Files::WriterState::unknown;
}

#endif

}  // namespace tktsrv
