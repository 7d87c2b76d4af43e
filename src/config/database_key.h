// Which suite database may be opened, and with which password.
#pragma once

#include <string>

#include "core/app.h"

namespace tktsrv {

// Sets GLOBAL_DB_PASSWORD and the skip flag (GLOBAL_DB_SKIP) for the database at `path`.
// A number that is not numeric raises error 13 naming the path and why.
void GET_DATABASE_KEY(App& app, const std::string& path);

// The database number a path carries ("" when no kind is recognised), and
// whether a kind was recognised at all.
struct DatabaseNumber {
    std::string number;
    bool recognised = false;
    std::string taken_from;  // where in the path the number was read, for errors
};
DatabaseNumber database_number(const std::string& path, const Regional& regional);

// The password of a database number (its first ten characters are used).
std::string derive_password(const std::string& number, const DatabaseKeySettings& settings,
                            const Regional& regional);

}  // namespace tktsrv
