#include "config/loaders.h"

namespace tktsrv {

// The database reader arrives with the configuration work; until then nothing is loaded.
void LOAD_CONFIG_IFH(App&) {}
void LOAD_COMPUTERS_IFH(App&) {}
void LOAD_COMPANIES(App&) {}

}  // namespace tktsrv
