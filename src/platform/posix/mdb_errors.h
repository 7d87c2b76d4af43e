// POSIX: the error sources and texts the libmdb engine raises under, as the DAO objects name them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/error.h"

namespace tktsrv::mdb {

inline constexpr const char* kSrcEngine = "DAO.DBEngine";
inline constexpr const char* kSrcDatabase = "DAO.Database";
inline constexpr const char* kSrcRecordset = "DAO.Recordset";
inline constexpr const char* kSrcField = "DAO.Field";
inline constexpr const char* kSrcFields = "DAO.Fields";
inline constexpr const char* kSrcProperty = "DAO.Property";

[[noreturn]] inline void raise(std::int32_t number, std::string description, const char* source) {
    throw Error(number, std::move(description), source);
}

inline std::string corrupt_text(const std::string& path, const std::string& detail) {
    return "Cannot open database '" + path +
           "'. It may not be a database that your application recognizes, or the file may be "
           "corrupt. (" +
           detail + ")";
}

}  // namespace tktsrv::mdb
