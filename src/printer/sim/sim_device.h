// What one simulated printer keeps between calls: its numbers, the open
// document, the day's totals, its zones and configuration, its clock. Plain
// data: the operations change it, the state file keeps it, the paper roll and
// the reports read it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/printer_control.h"
#include "platform/datetime.h"

namespace tktsrv::sim {

// Text zones, by the control's identifiers. Head: fantasy name (F), the
// issuer's lines (O), headers (H, h); foot: trailers (T, t).
namespace zone {
inline constexpr std::int32_t kF = 70, kO = 79, kH = 72, kh = 104, kT = 84, kt = 116;
}  // namespace zone

struct Amounts {
    double total = 0, taxed = 0, vat = 0, untaxed = 0, exempt = 0, other = 0;
    void add(const Amounts& o) {
        total += o.total;
        taxed += o.taxed;
        vat += o.vat;
        untaxed += o.untaxed;
        exempt += o.exempt;
        other += o.other;
    }
};

struct Customer {
    std::string name, document, address;
};

struct OpenDocument {
    std::int32_t type = 0;
    std::int32_t number = 0;
    Amounts amounts;
    double paid = 0;
};

struct DayTotals {
    std::int32_t df_cancelled = 0, df_issued = 0, dnfh_issued = 0, nc_cancelled = 0, nc_issued = 0;
    Amounts df, nc;
    double dnfh_total = 0;
    std::int32_t opened = 0;                 // documents begun since the last Z, cancelled ones too
    std::int32_t cancelled = 0;              // documents cancelled since the last Z
    std::optional<DateTime> first_document;  // on the printer's clock
};

struct ZoneLine {
    TextAttributes attrs;
    std::string text;  // Windows-1252
};

// The printer behind the controls of one number.
struct Device {
    std::map<std::int32_t, std::int32_t> last_number;
    std::int32_t last_document = 0;  // the number AbrirDocumento gave last
    std::optional<OpenDocument> document;
    std::optional<Customer> customer;
    DayTotals day;
    std::int32_t z_number = 0;
    std::map<std::int32_t, std::map<std::int32_t, ZoneLine>> zones;  // zone -> line -> text
    std::map<std::int32_t, std::string> configuration;
    std::string clock_setting;  // the fault file's clock text last applied
    std::int64_t clock_offset = 0;
};

}  // namespace tktsrv::sim
