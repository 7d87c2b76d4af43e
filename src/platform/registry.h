// Registry port: text values under HKEY_LOCAL_MACHINE, the only hive the
// program uses. Key paths and value names compare without regard to case.
// Promises: query never raises (a missing key or value is an empty result);
// set_text and delete_value report failure by their result, never raise.
// Values keep their type; text is kept as the ANSI bytes it was written with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tktsrv {

enum class RegRoot { LocalMachine };

// Value types with the numbers of the Win32 API.
namespace regtype {
inline constexpr std::uint32_t kNone = 0, kSz = 1, kExpandSz = 2, kBinary = 3, kDword = 4,
                               kMultiSz = 7;
}

struct RegValue {
    std::uint32_t type = regtype::kNone;
    std::string data;  // the stored bytes (a REG_SZ may hold NULs)
};

class Registry {
public:
    virtual ~Registry() = default;
    virtual std::optional<RegValue> query(RegRoot root, const std::string& key,
                                          const std::string& name) = 0;
    // Creates the key when missing and stores the text as REG_SZ, without a
    // terminating NUL.
    virtual bool set_text(RegRoot root, const std::string& key, const std::string& name,
                          const std::string& text) = 0;
    // A missing key or value is not a failure.
    virtual bool delete_value(RegRoot root, const std::string& key, const std::string& name) = 0;
};

}  // namespace tktsrv
