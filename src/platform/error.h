// One error type for everything that can fail the way the old runtime's error
// object did: printer controls, the database engine, conversions, files.
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace tktsrv {

class Error : public std::runtime_error {
public:
    Error(std::int32_t number, std::string description, std::string source = {})
        : std::runtime_error(description),
          number_(number),
          description_(std::move(description)),
          source_(std::move(source)) {}

    std::int32_t number() const noexcept { return number_; }
    const std::string& description() const noexcept { return description_; }
    const std::string& source() const noexcept { return source_; }

private:
    std::int32_t number_;
    std::string description_;
    std::string source_;
};

// What an exception says as the old runtime's error object did. Any other
// exception than an Error is number 0 with its own text.
inline const Error* as_error(const std::exception& e) noexcept {
    return dynamic_cast<const Error*>(&e);
}

inline std::int32_t error_number(const std::exception& e) noexcept {
    const Error* err = as_error(e);
    return err ? err->number() : 0;
}

inline std::string error_description(const std::exception& e) {
    const Error* err = as_error(e);
    return err ? err->description() : std::string(e.what());
}

// "number : description", the form traces and records write an error in.
inline std::string describe_error(const std::exception& e) {
    return std::to_string(error_number(e)) + " : " + error_description(e);
}

// Numbers the old runtime used; kept so that traces read the same.
namespace err {
inline constexpr std::int32_t kTypeMismatch = 13;        // "Type mismatch"
inline constexpr std::int32_t kOverflow = 6;             // "Overflow"
inline constexpr std::int32_t kBadFileName = 52;         // "Bad file name or number"
inline constexpr std::int32_t kFileNotFound = 53;        // "File not found"
inline constexpr std::int32_t kPermissionDenied = 70;    // "Permission denied"
inline constexpr std::int32_t kPathFileAccess = 75;      // "Path/File access error"
inline constexpr std::int32_t kPathNotFound = 76;        // "Path not found"
inline constexpr std::int32_t kDeviceUnavailable = 68;   // "Device unavailable"
inline constexpr std::int32_t kDiskFull = 61;            // "Disk full"
inline constexpr std::int32_t kRenameAcrossDrives = 74;  // "Can't rename with different drive"
inline constexpr std::int32_t kControlArrayElement =
    340;  // "Control array element 'n' doesn't exist"
inline constexpr std::int32_t kAutomationError = -2147467259;  // 0x80004005 "Unspecified error"
}  // namespace err

}  // namespace tktsrv
