// libFuzzer target: any bytes as an .mdb file, opened and read through the
// libmdb engine, including a ColumnWidth write. Every outcome must be data or
// a tktsrv::Error; anything else (crash, hang, other exception) is a finding.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/error.h"
#include "platform/posix/jet_format.h"
#include "platform/posix/mdb_database.h"

namespace {

// The input file: created and unlinked at once, reached through /proc so
// that nothing stays behind however the run ends.
int input_fd() {
    char name[] = "/tmp/tktsrv-mdb-fuzz-XXXXXX";
    int fd = ::mkstemp(name);
    if (fd >= 0)
        ::unlink(name);
    return fd;
}

void read_all(tktsrv::Database& db) {
    for (const auto& t : tktsrv::mdb_table_names(db)) {
        try {
            auto rs = db.open_table(t, tktsrv::kDenyRead);
            for (; !rs->eof(); rs->move_next()) {
                for (std::size_t f = 0; f < rs->field_count(); ++f) {
                    rs->field(f).value();
                    rs->field(f).property("ColumnWidth");
                    rs->field(f).property_count();
                }
            }
            if (rs->field_count() > 0) {
                auto q = db.open_query("SELECT * FROM [" + t + "] ORDER BY [" +
                                       rs->field(0).name() + "]");
                q->record_count();
            }
        } catch (const tktsrv::Error&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int fd = input_fd();
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
        return 0;
    }
    // Use the file's own password so the fuzzer gets past the check.
    std::string pwd;
    if (auto h = tktsrv::jet::decode_header(data, size))
        pwd = h->password;
    tktsrv::MdbDatabaseEngine engine;
    try {
        auto db = engine.open(path, tktsrv::OpenOptions{false, false}, "MS Access;pwd=" + pwd);
        read_all(*db);
        for (const auto& t : tktsrv::mdb_table_names(*db)) {
            try {
                auto rs = db->open_table(t);
                rs->field(0).set_property("ColumnWidth", tktsrv::DataType::Integer,
                                          std::int32_t{0});
            } catch (const tktsrv::Error&) {
            }
        }
        db.reset();
        auto again = engine.open(path, tktsrv::OpenOptions{}, "MS Access;pwd=" + pwd);
        read_all(*again);
    } catch (const tktsrv::Error&) {
    }
    return 0;
}
