// Property writes only when nothing else may be using the file.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "platform/mdb_test_support.h"
#include "platform/posix/jet_format.h"
#include "platform/posix/mdb_database.h"

namespace tktsrv {
namespace {

using ::testing::HasSubstr;
using namespace tktsrv::testing;
using nlohmann::json;

// ---- writes only when nothing else may be using the file --------------------------------

// A lock held through another open file description, as Samba or another
// program would hold Jet's ranges.
struct HeldLock {
    // Descriptor that owns the lock. OFD locks belong to the open file description, so closing it
    // in the destructor releases the lock.
    int fd;
    HeldLock(const std::string& path, off_t start, off_t len) {
        fd = ::open(path.c_str(), O_RDWR);
        struct flock l {};
        l.l_type = F_WRLCK;
        l.l_whence = SEEK_SET;
        l.l_start = start;
        l.l_len = len;
        // F_OFD_SETLK does not wait. A failed open or lock is recorded as a test failure and not
        // thrown, so the remaining cases still run.
        if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &l) != 0)
            ADD_FAILURE() << "could not take the test lock";
    }
    ~HeldLock() { ::close(fd); }
};

// Reports whether another holder still has an fcntl range lock or a flock on the file. The zeroed
// flock with l_len 0 covers from offset 0 to any length, which includes ranges past the end of the
// file.
bool any_lock_on(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    ::fcntl(fd, F_OFD_GETLK, &l);
    // The non-blocking exclusive flock succeeds only when no other description holds a flock.
    // Closing the descriptor drops it again.
    bool exclusive_free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    // If no conflicting range lock exists, F_OFD_GETLK sets l_type to F_UNLCK.
    return l.l_type != F_UNLCK || !exclusive_free;
}

// Each case makes the file look busy in one way. The write must fail with
// property-write-unsupported, naming the reason and the path. Once the holder and the database go
// out of scope, the bytes must be unchanged and no lock may be left.
TEST(PropertyWriteSafety, ABusyFileIsNotWrittenAndNoLockIsLeft) {
    TempDir dir;
    std::string path = make_db(dir, fixture("mdb_computers.json"));
    const std::string before = read_bytes(path);
    struct Case {
        const char* name;
        std::function<std::shared_ptr<void>()> busy;
        const char* why;
    } cases[] = {
        {"lock file beside",
         [&] {
             // The lock file name replaces the last three characters of the path with "ldb".
             write_bytes(path.substr(0, path.size() - 3) + "ldb", "CAJA1 Admin ");
             // The handle owns no object, but its deleter still runs when the handle is released,
             // and that removes the lock file.
             return std::shared_ptr<void>(nullptr, [&](void*) {
                 ::unlink((path.substr(0, path.size() - 3) + "ldb").c_str());
             });
         },
         "lock file"},
        {"Jet page lock far beyond the end",
         [&] { return std::make_shared<HeldLock>(path, 0x10000000 + 5, 1); }, "byte-range"},
        {"read lock inside the file", [&] { return std::make_shared<HeldLock>(path, 200, 1); },
         "byte-range"},
        {"another reader", [&] { return std::shared_ptr<Database>(open_db(path, "pw")); }, "open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The holder is created first so that it is in place before the database opens.
            auto busy = c.busy();
            // Opened writable: the property-writer tests show that passing true here makes writes
            // fail as read-only.
            auto db = open_db(path, "pw", false);
            auto rs = db->open_table("ConAncho");
            Error e = error_of([&] {
                rs->field("FTPFieldMonitor")
                    .set_property("ColumnWidth", DataType::Integer, std::int32_t{0});
            });
            EXPECT_EQ(e.number(), dberr::kPropertyWriteUnsupported);
            EXPECT_THAT(e.description(), HasSubstr(c.why));
            EXPECT_THAT(e.description(), HasSubstr(path));
        }
        // Both the holder and the database have been destroyed by this point, so any lock the
        // writer took must already be gone.
        EXPECT_EQ(read_bytes(path), before);
        EXPECT_FALSE(any_lock_on(path));
    }
    // Free again: the write goes through, and the exclusive claim is given back.
    auto db = open_db(path, "pw", false);
    auto rs = db->open_table("ConAncho");
    rs->field("FTPFieldMonitor").set_property("ColumnWidth", DataType::Integer, std::int32_t{0});
    EXPECT_NE(read_bytes(path), before);
    // A second open beside the writer succeeds only if the writer has released its exclusive
    // claim.
    EXPECT_NO_THROW(open_db(path, "pw")) << "readers may open it beside the writer again";
}

}  // namespace
}  // namespace tktsrv
