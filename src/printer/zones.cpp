#include "printer/zones.h"

namespace tktsrv {

// The zone calls arrive with the printer-link work; until then nothing is sent.
void HASARNG_PRINT_CONFIGS_IFH(App&) {}

}  // namespace tktsrv
