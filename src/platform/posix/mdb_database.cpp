// POSIX: database engine adapter on libmdb (mdbtools): the engine and its databases.
#include "platform/posix/mdb_database.h"

#include <cstddef>
#include <cstdint>

#include "platform/posix/mdb_recordset.h"
#include "platform/posix/mdb_store.h"

namespace tktsrv {

namespace {

using namespace mdb;

// A database opened by MdbDatabaseEngine. Each public call except close() first checks that the
// shared Store is still open. Every recordset it hands out holds the same Store.
class MdbDatabase final : public Database {
public:
    explicit MdbDatabase(std::shared_ptr<Store> store) : store_(std::move(store)) {}
    // The store is closed on destruction as well as through close().
    ~MdbDatabase() override { store_->close(); }

    std::unique_ptr<Recordset> open_table(std::string_view name, int options) override {
        store_->check_open(kSrcDatabase);
        // Only no options or kDenyRead are accepted; any other value raises 3001.
        if (options != 0 && options != kDenyRead) {
            raise(3001, "Invalid argument.", kSrcDatabase);
        }
        return open(name);
    }

    std::unique_ptr<Recordset> open_query(std::string_view sql) override {
        store_->check_open(kSrcDatabase);
        // Only a sorted SELECT that parse_sorted_select accepts yields a table, an order column
        // and a direction; anything else is reported as a syntax error.
        auto q = db::parse_sorted_select(sql);
        if (!q) {
            raise(dberr::kQuerySyntax,
                  "This engine runs only SELECT * FROM table ORDER BY column [ASC|DESC]; cannot "
                  "run '" +
                      std::string(sql) + "' on '" + store_->path() + "'.",
                  kSrcDatabase);
        }
        auto rs = open(q->table);
        // SIZE_MAX means no match. The loop does not stop early, so when names_equal matches two
        // columns, the later one is used.
        std::size_t column = SIZE_MAX;
        for (std::size_t i = 0; i < rs->table_.columns.size(); ++i) {
            if (db::names_equal(rs->table_.columns[i].name, q->order_column))
                column = i;
        }
        // An ORDER BY name that matches no column raises kTooFewParameters rather than a not-found
        // error.
        if (column == SIZE_MAX)
            raise(dberr::kTooFewParameters, "Too few parameters. Expected 1.", kSrcDatabase);
        rs->sort_by(column, q->descending);
        return rs;
    }

    void close() override { store_->close(); }

    std::vector<std::string> table_names() const {
        store_->check_open(kSrcDatabase);
        std::vector<std::string> out;
        for (const auto& e : store_->catalog()) {
            // Only MDB_TABLE entries with neither bit 0x80000000 nor bit 0x00000002 of their flags
            // set are listed.
            if (e.type == MDB_TABLE && (e.flags & 0x80000002u) == 0)
                out.push_back(e.name);
        }
        return out;
    }

private:
    std::unique_ptr<TableRecordset> open(std::string_view name) {
        const CatalogEntry* entry = store_->find_table(name);
        if (!entry) {
            raise(dberr::kTableNotFound,
                  "The Microsoft Jet database engine cannot find the input table or query '" +
                      std::string(name) +
                      "'. Make sure it exists and that its name is spelled "
                      "correctly.",
                  kSrcDatabase);
        }
        // The entry points into catalog()'s contiguous storage, so subtracting data() gives its
        // index, which the recordset keeps beside the loaded definition.
        auto index = static_cast<std::size_t>(entry - store_->catalog().data());
        return std::make_unique<TableRecordset>(store_, index, store_->load(*entry));
    }

    std::shared_ptr<Store> store_;
};

}  // namespace

MdbDatabaseEngine::MdbDatabaseEngine(PathMap to_native) : to_native_(std::move(to_native)) {}

std::unique_ptr<Database> MdbDatabaseEngine::open(const std::string& path,
                                                  const OpenOptions& options,
                                                  std::string_view connect) {
    // Without a map, the core's path is used as the file name. The store gets both, so messages
    // can name the given path.
    std::string native = to_native_ ? to_native_(path) : path;
    auto store = std::make_shared<mdb::Store>(path, native, !options.read_only);
    store->open(connect, options.exclusive);
    return std::make_unique<MdbDatabase>(std::move(store));
}

std::vector<std::string> mdb_table_names(Database& db) {
    // Only databases this engine opened are MdbDatabase; any other raises 3001.
    auto* opened = dynamic_cast<MdbDatabase*>(&db);
    if (!opened)
        mdb::raise(3001, "Invalid argument.", mdb::kSrcDatabase);
    return opened->table_names();
}

}  // namespace tktsrv
