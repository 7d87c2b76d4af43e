// POSIX: the lock probe of the libmdb engine: exclusive use of a database
// file for one write, or a refusal saying who else may be using it.
#include "platform/posix/mdb_lock_probe.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace tktsrv::mdb {

// Whether anything else may be using the file, checked just before a write.
// Jet keeps a lock file beside the database while any program has it open,
// and takes byte-range locks on the database itself: user and commit locks
// and page locks at offsets far beyond the file's end (0x10000000 and up),
// read locks below them. Samba turns Windows clients' locks into POSIX locks
// on the server's file. One open-file-description probe over the whole file,
// offset 0 to infinity, covers every range Jet uses; F_OFD_GETLK only asks and
// never takes a lock. Other readers of ours hold flock(LOCK_SH): the write
// needs LOCK_EX, given back as soon as the page is on disk.
WriteClaim::WriteClaim(const Store& store, const std::function<void(const std::string&)>& refuse)
    : store_(store) {
    const int fd = store.fd();
    struct statfs fs {};
    if (::fstatfs(fd, &fs) == 0) {
        // CIFS, SMB2, SMB, NFS, FUSE (smbnetfs...): a lock probe is a real lock
        // on the server and the client cache may hide what others wrote.
        for (unsigned long magic : {0xFF534D42ul, 0xFE534D42ul, 0x517Bul, 0x6969ul, 0x65735546ul}) {
            if (static_cast<unsigned long>(fs.f_type) == magic)
                refuse(
                    "the file is on a network file system, where another program's use of it "
                    "cannot be seen from here");
        }
    }
    const std::string& native = store.native();
    const std::string stem = native.substr(0, native.size() >= 3 ? native.size() - 3 : 0);
    for (const char* ext : {"ldb", "LDB", "laccdb"}) {
        if (::access((stem + ext).c_str(), F_OK) == 0)
            refuse("Access has it open (lock file " + stem + ext + ")");
    }
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0;  // to the end of every possible range
    if (::fcntl(fd, F_OFD_GETLK, &probe) != 0)
        refuse("its byte-range locks cannot be tested");
    if (probe.l_type != F_UNLCK)
        refuse("another program holds byte-range locks on it");
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Converting a flock is not atomic: the shared lock may be gone now.
        ::flock(fd, LOCK_SH | LOCK_NB);
        refuse("another program has it open");
    }
    claimed_ = true;
}

WriteClaim::~WriteClaim() {
    if (claimed_ && !store_.exclusive())
        ::flock(store_.fd(), LOCK_SH);
}

}  // namespace tktsrv::mdb
