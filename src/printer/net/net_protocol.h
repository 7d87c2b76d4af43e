// The printers' JSON-over-HTTP protocol as both ends of it use it: the
// network driver (net_printer) and the served simulated printer (sim_server).
// Words per field, status flag names, and the points not confirmed on a real
// printer, each kept as one table entry or one function:
//   - numbers sent as text ("2.00")               wire_number, wire_integer
//   - which reply status means "refused"          is_refusal
//   - the error number of an UltimoError name     error_number_for
//   - the unit of Conectar's time-outs            timeout_from_control
//   - which commands print long                   timing_of
//   - the issued-documents count                  kIssuedCountCommand, kIssuedCountField
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/printer_control.h"

namespace tktsrv::net {

using Json = nlohmann::ordered_json;

inline constexpr const char* kPath = "/fiscal.json";
inline constexpr const char* kContentType = "application/json";

// Errors the driver raises itself (the printer's own come through error_number_for).
namespace err {
inline constexpr auto kUnknownEnumerator = static_cast<std::int32_t>(0x80040001u);
inline constexpr auto kNotConnected = static_cast<std::int32_t>(0x80040101u);
inline constexpr auto kNoAnswer = static_cast<std::int32_t>(0x80040102u);
inline constexpr auto kHttpStatus = static_cast<std::int32_t>(0x80040103u);
inline constexpr auto kBadReply = static_cast<std::int32_t>(0x80040104u);
inline constexpr auto kBadArgument = static_cast<std::int32_t>(0x80040105u);
// The reply was lost after the request went out; the printer's status then
// told whether a document is open (the description says which).
inline constexpr auto kReplyLost = static_cast<std::int32_t>(0x80040106u);
}  // namespace err

struct Word {
    std::int32_t number;
    const char* word;
};

// One field's words: the same number means different words in different fields.
struct Vocabulary {
    const char* field;
    std::span<const Word> words;
};

// The word for `number`; raises err::kUnknownEnumerator naming the field and the value.
std::string word_for(const Vocabulary& v, std::int32_t number);
std::optional<std::int32_t> number_for(const Vocabulary& v, std::string_view word);

namespace vocab {
extern const Vocabulary kCodigoComprobante, kCondicionIVA, kOperacionMonto, kTipoImpuestoInterno,
    kModoDisplay, kModoBaseTotal, kUnidadMedida, kOperacionAjuste, kOperacionPago, kCodigoFormaPago,
    kResponsabilidadIVA, kTipoDocumento, kEstacion, kIdentificadorZona, kVariable, kReporte;
}

// Flag names of Estado.Impresora and Estado.Fiscal in the two records' order,
// and of the text attributes in the record's order.
inline constexpr const auto& kImpresoraFlags = kPrinterFlagNames;
inline constexpr const auto& kFiscalFlags = kFiscalFlagNames;
extern const std::array<const char*, 4> kAttributeNames;

struct Status {
    PrinterFlags impresora{};
    FiscalFlags fiscal{};
};

Json status_json(const Status& s);
Json attributes_json(const TextAttributes& a);

// Uncertain: clients that worked sent numbers as text with a dot.
Json wire_number(double v);
Json wire_integer(std::int64_t v);

// Uncertain: a refused command is taken to come back as HTTP 200 with one of
// these flags on; the driver then asks ConsultarUltimoError.
bool is_refusal(const Status& s);
// The flag the served simulator raises on a refusal (one that is_refusal sees).
inline constexpr std::size_t kRefusalFiscalFlag = 12;  // ErrorEjecucion

inline constexpr const char* kNoCurrentError = "NO_CURRENT_ERROR";
// A number that stays the same for the same UltimoError name.
std::int32_t error_number_for(std::string_view ultimo_error);

// Conectar's time-outs are passed as the row holds them: milliseconds (the
// rows hold 5000, the empty cell's value); not positive or not a number means
// 5000 ms; an hour at most.
std::chrono::milliseconds timeout_from_control(double value);

// How long a command may take to answer. A status query answers at once;
// a document close prints the totals and the trailers, Cancelar a line, a
// closure a whole report.
enum class Timing { Status, Command, DocumentClose, Closure };
Timing timing_of(std::string_view command);
// Commands that only read: a lost reply to them changed nothing.
bool is_query(std::string_view command);

// Uncertain: no command of its own was seen for the issued-documents count.
inline constexpr const char* kIssuedCountCommand = "ConsultarEstado";
inline constexpr const char* kIssuedCountField = "CantidadEmitidos";

// yyMMdd and HHmmss, as the printer writes dates and times.
std::string date_yymmdd(DateTime t);
std::string time_hhmmss(DateTime t);
std::optional<DateTime> parse_yymmdd(std::string_view s);
std::optional<int> parse_hhmmss(std::string_view s);  // seconds of the day

// Strict number text: the whole string, a dot for decimals.
std::optional<double> parse_number(std::string_view s);
std::optional<std::int32_t> parse_integer(std::string_view s);

}  // namespace tktsrv::net
