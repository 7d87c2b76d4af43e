#include "printer/connect.h"

namespace tktsrv {

// The connection run arrives with the printer-link work.
void HASAR_CONNECT_IFH(App&, const std::string&) {}
void TimerRUNONCE_TICK(App&) {}

}  // namespace tktsrv
