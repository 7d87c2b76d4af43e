// Shared helpers for the .mdb tests: a temporary folder, fixtures made into
// files by the writer, and opening them through the libmdb engine.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "mdbwriter.h"
#include "platform/error.h"
#include "platform/posix/mdb_database.h"

namespace tktsrv::testing {

class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable
        // buffer. tmpl.data() gives that since C++17, and the string then holds the folder's name.
        std::string tmpl = (std::filesystem::temp_directory_path() / "tktsrv-mdb-XXXXXX").string();
        char* made = ::mkdtemp(tmpl.data());
        if (!made)
            throw std::runtime_error("mkdtemp failed");
        path_ = made;
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // Copying is deleted so that only one object ever removes the folder.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline nlohmann::json fixture(const std::string& name) {
    std::ifstream in(std::string(TKTSRV_SOURCE_DIR) + "/tests/fixtures/" + name);
    return nlohmann::json::parse(in);
}

inline std::string make_db(const TempDir& dir, const nlohmann::json& d,
                           const std::string& name = "db.mdb") {
    std::string path = dir.file(name);
    mdbwriter::write(d, path);
    return path;
}

inline std::unique_ptr<Database> open_db(const std::string& path, const std::string& pwd = "",
                                         bool read_only = true) {
    MdbDatabaseEngine engine;
    // The connect string carries the password after pwd=. Only the second field of OpenOptions
    // comes from read_only.
    return engine.open(path, OpenOptions{false, read_only}, "MS Access;pwd=" + pwd);
}

// The error a call raises; a test failure when it raises none.
inline Error error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e;
    }
    ADD_FAILURE() << "no error raised";
    // Reached only when f returned normally. The failure is already recorded, so this Error is
    // returned only because the function must return one.
    return Error(0, "");
}

inline std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The file is read in binary, so NUL bytes and CRLF pairs come through unchanged.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const std::string& path, const std::string& bytes) {
    // trunc makes the new bytes replace a longer earlier file completely.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace tktsrv::testing
