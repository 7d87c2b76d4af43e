// Damaged and foreign .mdb files give errors, never wrong data or a crash.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>

#include "platform/mdb_test_support.h"
#include "platform/posix/jet_format.h"
#include "platform/posix/mdb_database.h"
#include "platform/posix/mdb_pages.h"

namespace tktsrv {
namespace {

using ::testing::HasSubstr;
using namespace tktsrv::testing;
using nlohmann::json;

// ---- damaged and foreign files ----------------------------------------------------------

TEST(MdbDatabase, BadFilesGiveClearErrors) {
    TempDir dir;
    std::string good = read_bytes(make_db(dir, fixture("mdb_companies.json"), "good.mdb"));
    // A fixed seed produces the same noise in every run, so any failure can be reproduced.
    std::mt19937 rng(20240601);
    std::string random(5 * jet::kJet4PageSize, '\0');
    for (auto& ch : random) ch = static_cast<char>(rng());
    // A valid first page followed by garbage passes the header check, so the damage must be
    // reported later, as kCorrupt.
    std::string header_then_noise = good.substr(0, jet::kJet4PageSize) + random;
    std::string zeros_after_header =
        good.substr(0, jet::kJet4PageSize) + std::string(4 * jet::kJet4PageSize, '\0');
    // Files rejected at the header give kUnrecognizedFormat. Files with a valid header page but
    // missing or meaningless later pages give kCorrupt.
    struct Case {
        const char* name;
        std::string bytes;
        std::int32_t number;
    } cases[] = {
        {"empty.mdb", "", dberr::kUnrecognizedFormat},
        {"tiny.mdb", good.substr(0, 100), dberr::kUnrecognizedFormat},
        {"zeros.mdb", std::string(4 * jet::kJet4PageSize, '\0'), dberr::kUnrecognizedFormat},
        {"random.mdb", random, dberr::kUnrecognizedFormat},
        {"text.mdb", "Esto no es una base de datos.\r\nSolo texto.\r\n",
         dberr::kUnrecognizedFormat},
        {"truncated.mdb", good.substr(0, 2 * jet::kJet4PageSize), dberr::kCorrupt},
        {"noise.mdb", header_then_noise, dberr::kCorrupt},
        {"hollow.mdb", zeros_after_header, dberr::kCorrupt},
    };
    for (const auto& c : cases) {
        std::string path = dir.file(c.name);
        write_bytes(path, c.bytes);
        Error e = error_of([&] { open_db(path, "Clave-123"); });
        EXPECT_EQ(e.number(), c.number) << c.name << ": " << e.description();
        // Every error must name the file's path.
        EXPECT_THAT(e.description(), HasSubstr(path)) << c.name;
    }
    Error missing = error_of([&] { open_db(dir.file("nope.mdb")); });
    EXPECT_EQ(missing.number(), dberr::kFileNotFound);
    EXPECT_EQ(missing.description(), "Could not find file '" + dir.file("nope.mdb") + "'.");
    // dir.file("") names the temporary folder itself, which exists but is no database, so the
    // result is an unrecognized format rather than a missing file.
    EXPECT_EQ(error_of([&] { open_db(dir.file("")); }).number(), dberr::kUnrecognizedFormat);
}

TEST(MdbDatabase, DamagedPagesAreReportedNotFollowed) {
    TempDir dir;
    std::string path = make_db(dir, fixture("mdb_companies.json"));
    std::string good = read_bytes(path);
    // Flip single bytes across every page but the header; each open must
    // either work or raise an Error, never crash or hang.
    std::mt19937 rng(7);
    for (int i = 0; i < 300; ++i) {
        std::string bad = good;
        // The offset always falls past the first page, so the header stays valid and the damage
        // must be found deeper. For example, with 4096-byte pages in a 10-page file, at lies
        // between 4096 and 40959.
        std::size_t at = jet::kJet4PageSize + rng() % (bad.size() - jet::kJet4PageSize);
        bad[at] = static_cast<char>(rng());
        write_bytes(path, bad);
        try {
            auto db = open_db(path, "Clave-123");
            // Reading every field of every row forces the engine through every page each table
            // uses.
            for (const auto& t : mdb_table_names(*db)) {
                auto rs = db->open_table(t);
                for (; !rs->eof(); rs->move_next()) {
                    for (std::size_t f = 0; f < rs->field_count(); ++f) rs->field(f).value();
                }
            }
        } catch (const Error& e) {
            // A flipped byte may land where nothing reads it, so success is allowed too. Any
            // error, though, must name the file.
            EXPECT_THAT(e.description(), HasSubstr(path));
        }
    }
}

void put_page32(std::string& bytes, std::size_t page, std::size_t offset, std::uint32_t v) {
    // Writes v at a byte offset inside the given page, in the byte order jet::put32 uses.
    jet::put32(reinterpret_cast<std::uint8_t*>(bytes.data()) + page * jet::kJet4PageSize + offset,
               v);
}

// Every table read whole; the first error, if any.
std::optional<Error> read_everything(const std::string& path, const std::string& pwd) {
    try {
        auto db = open_db(path, pwd);
        for (const auto& t : mdb_table_names(*db)) {
            auto rs = db->open_table(t);
            for (; !rs->eof(); rs->move_next()) {
                for (std::size_t f = 0; f < rs->field_count(); ++f) rs->field(f).value();
            }
        }
    } catch (const Error& e) {
        return e;
    }
    return std::nullopt;
}

TEST(DamagedDatabase, PagesThatAreNotWhatTheUsageMapSaysGive3049) {
    TempDir dir;
    std::string path = make_db(dir, fixture("mdb_computers.json"));
    const std::string good = read_bytes(path);
    // The undamaged file must read cleanly, or the cases below would prove nothing.
    ASSERT_FALSE(read_everything(path, "pw").has_value());
    const auto data = user_data_pages(good);
    ASSERT_GE(data.size(), 2u);
    std::uint32_t other_owner = 0;
    for (const auto& p : data) {
        // Keeps the owner of any data page that differs from the first one's; the last such page
        // found wins.
        if (p.owner != data[0].owner)
            other_owner = p.owner;
    }
    ASSERT_NE(other_owner, 0u) << "the fixture needs two tables with rows";
    // The owner number is used as the page of the table definition, where the usage map is found
    // below.
    const std::uint32_t tdef = data[0].owner;
    std::uint32_t catalog_page = 0;
    for (const auto& p : pages_of(good)) {
        if (p.type == jet::kPageData && p.owner == 2)
            catalog_page = p.number;
    }
    ASSERT_NE(catalog_page, 0u);
    // last_data is the highest data page number. Resizing to last_data pages keeps pages 0 to
    // last_data-1, dropping that page and everything after it.
    const std::size_t last_data = std::max_element(data.begin(), data.end(), [](auto& a, auto& b) {
                                      return a.number < b.number;
                                  })->number;

    struct Case {
        const char* name;
        std::function<void(std::string&)> damage;
    } cases[] = {
        {"zeroed data page",
         [&](std::string& b) {
             std::fill_n(b.begin() + static_cast<long>(data[0].number * jet::kJet4PageSize),
                         jet::kJet4PageSize, '\0');
         }},
        {"page owned by another table",
         [&](std::string& b) { put_page32(b, data[0].number, 4, other_owner); }},
        {"usage map pointing past the end",
         [&](std::string& b) {
             // Jet 4 table definition: the usage map's row at 55, an inline map
             // starts with its type byte and its first page.
             const auto* t =
                 reinterpret_cast<const std::uint8_t*>(b.data()) + tdef * jet::kJet4PageSize;
             std::uint32_t pg_row = jet::get32(t + 55);
             // pg_row packs a page in its top 24 bits and a row in its low 8 bits. For example,
             // 0x00000305 gives page 3, row 5.
             std::size_t page = pg_row >> 8, row = pg_row & 0xff;
             const auto* m =
                 reinterpret_cast<const std::uint8_t*>(b.data()) + page * jet::kJet4PageSize;
             // The row's start is read from the page's table of 16-bit row offsets, and the mask
             // keeps only the offset bits.
             std::size_t start = jet::get16(m + 14 + 2 * row) & jet::kRowOffsetMask;
             ASSERT_EQ(m[start], 0) << "an inline map";
             // The map's first page number, just after the type byte, is moved far past the end of
             // the file.
             put_page32(b, page, start + 1, 0x00fffff0u);
         }},
        {"file cut short", [&](std::string& b) { b.resize(last_data * jet::kJet4PageSize); }},
        {"catalog page with a flipped type",
         [&](std::string& b) { b[catalog_page * jet::kJet4PageSize] = static_cast<char>(0xFE); }},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE adds the case name to every failure reported below it.
        SCOPED_TRACE(c.name);
        // Each case damages a fresh copy of the good bytes, so damage from earlier cases does not
        // pile up.
        std::string bad = good;
        c.damage(bad);
        write_bytes(path, bad);
        auto e = read_everything(path, "pw");
        ASSERT_TRUE(e.has_value()) << "a damaged table read as if whole";
        // Each kind of damage must surface as kCorrupt, never as a table that reads shorter or
        // different.
        EXPECT_EQ(e->number(), dberr::kCorrupt) << e->description();
        EXPECT_THAT(e->description(), HasSubstr(path));
    }
}

// The inputs the fuzzer kept: each opens and reads, or raises an Error.
TEST(MdbDatabase, FuzzCorpusGivesDataOrErrors) {
    using namespace tktsrv::testing;
    std::filesystem::path corpus = std::string(TKTSRV_SOURCE_DIR) + "/tests/fuzz/corpus/mdb";
    TempDir dir;
    std::string path = dir.file("input.mdb");
    int opened = 0, files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        ++files;
        std::string bytes = read_bytes(entry.path().string());
        write_bytes(path, bytes);
        std::string pwd;
        // The password comes from the file's own header when that decodes, so a password check
        // does not block the reading. Otherwise pwd stays empty.
        if (auto h = jet::decode_header(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                        bytes.size())) {
            pwd = h->password;
        }
        try {
            auto db = open_db(path, pwd);
            ++opened;
            for (const auto& t : mdb_table_names(*db)) {
                // Errors are caught per table, so one damaged table does not hide problems in the
                // others.
                try {
                    auto rs = db->open_table(t);
                    for (; !rs->eof(); rs->move_next()) {
                        for (std::size_t f = 0; f < rs->field_count(); ++f) rs->field(f).value();
                    }
                    // A table read whole has the rows libmdb's own fetch gives
                    // (when libmdb's catalog reader finds it at all).
                    if (std::size_t theirs = libmdb_rows(path, t); theirs != SIZE_MAX) {
                        EXPECT_EQ(static_cast<std::size_t>(rs->record_count()), theirs)
                            << entry.path() << " " << t;
                    }
                } catch (const Error& e) {
                    EXPECT_EQ(e.number(), dberr::kCorrupt) << entry.path();
                }
            }
        } catch (const Error& e) {
            // Opening may fail only as a corrupt file or an unrecognized format.
            EXPECT_THAT(e.number(), ::testing::AnyOf(dberr::kCorrupt, dberr::kUnrecognizedFormat))
                << entry.path();
        }
    }
    EXPECT_GT(files, 0);
    // At least one corpus file must open, otherwise the reading checks above never ran.
    EXPECT_GT(opened, 0) << "the corpus should hold some readable files";
}

}  // namespace
}  // namespace tktsrv
