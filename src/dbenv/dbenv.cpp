#include "dbenv/dbenv.h"

namespace tktsrv {

// Database discovery arrives with the configuration work.
void FIND_DATABASES(App&, const std::string&) {}
void CHECK_ACCESS_ENGINE(App&) {}

}  // namespace tktsrv
