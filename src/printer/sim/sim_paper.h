// The paper roll: how each document and report of a simulated printer is laid
// out, 40 columns of Windows-1252 text a line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/printer_control.h"
#include "platform/datetime.h"
#include "printer/sim/sim_device.h"

namespace tktsrv::sim {

inline constexpr int kPaperWidth = 40;

using Lines = std::vector<std::string>;

// A line as the attributes print it.
std::string styled(const TextAttributes& a, const std::string& text);

// The head of a document: head zones, title, number and time, the customer
// when the type prints one.
Lines document_head(const Device& d, int printer, std::int32_t type, std::int32_t number,
                    DateTime now, const Customer* customer);
Lines item_lines(const std::string& description, const std::string& product_code, double quantity,
                 double unit_price, double vat_rate, double gross);
Lines adjustment_lines(const std::string& description, double signed_amount);
// `doc` as it was before the payment: its first payment prints the total.
Lines payment_lines(const OpenDocument& doc, const std::string& description, double amount,
                    double change);
// The foot of `doc`, closed: its total unless paid, VAT, foot zones.
Lines document_foot(const Device& d, const OpenDocument& doc);
Lines cancellation_lines();
Lines text_lines(const TextAttributes& a, const std::string& text);
Lines x_report(const Device& d, DateTime now, double x_amount);
// `d` before the Z resets its day.
Lines z_report(const Device& d, const ClosureRecord& r, DateTime now);

}  // namespace tktsrv::sim
