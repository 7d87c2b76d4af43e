// The names the snapshot gives the documents a printer issues.
#pragma once

#include <cstdint>
#include <string>

namespace tktsrv {

// The vendor's name of a document type (83 "Tique", 910 "Generico"...);
// "Tipo <n>" for a type the printer does not name.
std::string document_type_name(std::int32_t type);

}  // namespace tktsrv
