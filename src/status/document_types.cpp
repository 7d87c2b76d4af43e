/*
 * Maps a printer's numeric document type to the name that the snapshot and its readers show. Any
 * code not listed falls back to "Tipo" and its number, so an unknown type never fails.
 */
#include "status/document_types.h"

namespace tktsrv {

// Example: 83 gives "Tique" and 999 gives "Tipo 999".
std::string document_type_name(std::int32_t type) {
    switch (type) {
        case 83:
            return "Tique";
        case 81:
            return "TiqueFacturaA";
        case 82:
            return "TiqueFacturaB";
        case 111:
            return "TiqueFacturaC";
        case 110:
            return "TiqueNotaCredito";
        case 112:
            return "TiqueNotaCreditoA";
        case 113:
            return "TiqueNotaCreditoB";
        case 114:
            return "TiqueNotaCreditoC";
        case 115:
            return "TiqueNotaDebitoA";
        case 116:
            return "TiqueNotaDebitoB";
        case 117:
            return "TiqueNotaDebitoC";
        case 910:
            return "Generico";
        case 91:
            return "RemitoR";
        default:
            return "Tipo " + std::to_string(type);
    }
}

}  // namespace tktsrv
