// What a real fiscal printer refuses, and the arithmetic it keeps its totals
// by. Every refusal is an Error numbered kSimRefusal with the printer's own
// upper-case description.
#pragma once

#include <cstdint>
#include <string>

#include "printer/sim/sim_device.h"

namespace tktsrv::sim {

inline constexpr const char* kNotConnected = "IMPRESORA NO CONECTADA";
inline constexpr const char* kInvalidState = "COMANDO INVALIDO PARA EL ESTADO ACTUAL";
inline constexpr const char* kNoFiscalDocument = "NO HAY DOCUMENTO FISCAL ABIERTO";
inline constexpr const char* kNoDocument = "NO HAY DOCUMENTO ABIERTO";
inline constexpr const char* kDocumentOpen = "DOCUMENTO YA ABIERTO";
inline constexpr const char* kNoCustomer = "FALTAN DATOS DEL CLIENTE";
inline constexpr const char* kBadDocumentType = "TIPO DE DOCUMENTO INVALIDO";
inline constexpr const char* kDayExceeded = "DOCUMENTO EXCEDE JORNADA FISCAL";

// A fiscal day may not run longer than this from its first document.
inline constexpr std::int64_t kFiscalDaySeconds = 24 * 3600;

[[noreturn]] void refuse(const std::string& description);

bool is_fiscal(std::int32_t type);
bool is_credit_note(std::int32_t type);
// Types that print the customer loaded before them.
bool needs_customer(std::int32_t type);
bool is_zone(std::int32_t zone);

// Argentine CUIT: 11 digits, the last a modulus-11 check digit.
bool valid_cuit(const std::string& text);
bool valid_vat_rate(double rate);

// A final price (VAT included) as the totals keep it.
Amounts split(double gross, double rate);

}  // namespace tktsrv::sim
