/*
 * Lays out the paper roll of a simulated printer as vectors of 40-column lines, still in
 * Windows-1252 bytes. Small helpers format one line at a time: two-decimal money, short
 * quantities, text-and-amount columns, centring and full-width rules. The public functions each
 * return the lines for one step of a document or a report. They read the Device's zones and totals
 * without changing them. The caller converts the lines and appends them to the roll, so the order
 * of the calls decides the order on paper.
 */
#include "printer/sim/sim_paper.h"

#include <cstdio>
#include <initializer_list>

#include "platform/time_text.h"
#include "printer/sim/sim_printer.h"
#include "printer/sim/sim_rules.h"

namespace tktsrv::sim {
namespace {

std::string money(double v) {
    char b[32];
    // Always two decimals: 12.5 becomes "12.50" and 3 becomes "3.00".
    std::snprintf(b, sizeof b, "%.2f", v);
    return b;
}

std::string qty(double v) {
    char b[32];
    // %.10g drops trailing zeros, so a quantity of 2 prints "2", 1.5 prints "1.5" and a rate of 21
    // prints "21".
    std::snprintf(b, sizeof b, "%.10g", v);
    return b;
}

// One paper line with a text on the left and an amount on the right.
std::string columns(const std::string& left, const std::string& right) {
    // Room for the left text leaves at least one space before the amount. With right "12.50" (5
    // characters) room is 34, so a 50-character description keeps its first 34 characters, and 40
    // - 34 - 5 = 1 space of padding follows.
    int room = kPaperWidth - static_cast<int>(right.size()) - 1;
    std::string l = left.substr(0, static_cast<std::size_t>(room > 0 ? room : 0));
    return l + std::string(static_cast<std::size_t>(kPaperWidth) - l.size() - right.size(), ' ') +
           right;
}

std::string centred(const std::string& text) {
    // Texts of 40 or more characters are returned as they are, uncut.
    if (static_cast<int>(text.size()) >= kPaperWidth)
        return text;
    // Only left padding is added: a 10-character text gets (40 - 10) / 2 = 15 spaces in front. An
    // odd remainder goes to the right side, which stays empty.
    return std::string((static_cast<std::size_t>(kPaperWidth) - text.size()) / 2, ' ') + text;
}

std::string rule(char c = '-') {
    return std::string(kPaperWidth, c);
}

std::string document_title(std::int32_t type) {
    switch (type) {
        case sim_doc::kCustomerTicketA:
            return "TIQUE FACTURA A";
        case sim_doc::kConsumerTicket:
            return "TIQUE";
        case sim_doc::kCreditNote:
            return "TIQUE NOTA DE CREDITO";
        case sim_doc::kCreditNoteA:
            return "TIQUE NOTA DE CREDITO A";
        // Every type not listed, the non-fiscal one included, gets the non-fiscal title.
        default:
            return "DOCUMENTO NO FISCAL";
    }
}

// The zone lines of a document's head or foot, in zone then line order.
void add_zone_lines(Lines& out, const Device& d, std::initializer_list<std::int32_t> zones) {
    for (auto z : zones) {
        auto it = d.zones.find(z);
        if (it == d.zones.end())
            continue;
        // The inner std::map iterates by line number, so lines print in number order whatever
        // order FijarLineaZona set them in.
        for (const auto& [line, zl] : it->second) out.push_back(styled(zl.attrs, zl.text));
    }
}

std::string datetime_text(DateTime t) {
    return format_time_text(t, time_pattern::kDateTime);
}

}  // namespace

std::string styled(const TextAttributes& a, const std::string& text) {
    std::string t = text;
    // Double width puts a space between characters ("AB" becomes "A B"). It runs before centring,
    // so centring measures the widened text. Bold and erase change nothing on paper.
    if (a.doble_ancho) {
        std::string wide;
        for (char c : text) {
            if (!wide.empty())
                wide += ' ';
            wide += c;
        }
        t = wide;
    }
    return a.centrado ? centred(t) : t;
}

Lines document_head(const Device& d, int printer, std::int32_t type, std::int32_t number,
                    DateTime now, const Customer* customer) {
    Lines lines = {rule('=')};
    add_zone_lines(lines, d, {zone::kF, zone::kO, zone::kH, zone::kh});
    lines.push_back(rule());
    lines.push_back(centred(document_title(type)));
    char num[32];
    // The printer is padded to 5 digits and the number to 8: printer 1, document 42 gives "Nro.
    // 00001-00000042".
    std::snprintf(num, sizeof num, "Nro. %05d-%08d", printer, number);
    lines.push_back(columns(num, datetime_text(now)));
    if (customer) {
        lines.push_back(customer->name);
        // The document is labelled CUIT whatever document type was loaded with the customer.
        lines.push_back("CUIT: " + customer->document);
        if (!customer->address.empty())
            lines.push_back(customer->address);
    }
    lines.push_back(rule());
    return lines;
}

Lines item_lines(const std::string& description, const std::string& product_code, double quantity,
                 double unit_price, double vat_rate, double gross) {
    return {qty(quantity) + " x " + money(unit_price) + "  (" + qty(vat_rate) + "%)",
            columns(description + (product_code.empty() ? "" : " [" + product_code + "]"),
                    money(gross))};
}

Lines adjustment_lines(const std::string& description, double signed_amount) {
    return {columns(description, money(signed_amount))};
}

Lines payment_lines(const OpenDocument& doc, const std::string& description, double amount,
                    double change) {
    Lines lines;
    if (doc.paid == 0) {
        lines.push_back(rule());
        // Printed only when nothing has been paid yet, so the first payment of a document is the
        // one that shows the total.
        lines.push_back(columns("TOTAL", money(doc.amounts.total)));
    }
    lines.push_back(columns(description, money(amount)));
    if (change > 0)
        lines.push_back(columns("SU VUELTO", money(change)));
    return lines;
}

Lines document_foot(const Device& d, const OpenDocument& doc) {
    Lines lines;
    if (is_fiscal(doc.type)) {
        // The total appears in the foot only when no payment has already printed it above.
        if (doc.paid == 0) {
            lines.push_back(rule());
            lines.push_back(columns("TOTAL", money(doc.amounts.total)));
        }
        if (doc.amounts.vat != 0)
            lines.push_back(columns("IVA CONTENIDO", money(doc.amounts.vat)));
    }
    lines.push_back(rule());
    add_zone_lines(lines, d, {zone::kT, zone::kt});
    // Non-fiscal documents skip the total and VAT block and end with this disclaimer instead of
    // the fiscal mark.
    lines.push_back(centred(is_fiscal(doc.type) ? "CF" : "NO VALIDO COMO FACTURA"));
    lines.push_back(rule('='));
    lines.push_back("");
    return lines;
}

Lines cancellation_lines() {
    return {centred("*** CANCELADO ***"), rule('='), ""};
}

Lines text_lines(const TextAttributes& a, const std::string& text) {
    return {styled(a, text)};
}

Lines x_report(const Device& d, DateTime now, double x_amount) {
    Lines lines = {rule('=')};
    add_zone_lines(lines, d, {zone::kF, zone::kO});
    lines.push_back(rule());
    lines.push_back(centred("INFORME DIARIO X"));
    // The date goes on the left and the time on the right of the same line.
    lines.push_back(columns(format_time_text(now, time_pattern::kDate),
                            format_time_text(now, time_pattern::kTime)));
    // Counts every document opened since the last Z, including cancelled ones.
    lines.push_back(columns("DOCUMENTOS EMITIDOS", std::to_string(d.day.opened)));
    lines.push_back(columns("TOTAL VENTAS", money(x_amount)));
    lines.push_back(rule('='));
    lines.push_back("");
    return lines;
}

Lines z_report(const Device& d, const ClosureRecord& r, DateTime now) {
    Lines lines = {rule('=')};
    add_zone_lines(lines, d, {zone::kF, zone::kO});
    lines.push_back(rule());
    lines.push_back(centred("INFORME DIARIO DE CIERRE Z"));
    lines.push_back(columns("Nro. " + std::to_string(r.z_number), datetime_text(now)));
    // The roll shows only part of the record: untaxed, other-tax and non-fiscal totals appear only
    // in the returned ClosureRecord.
    lines.push_back(columns("DF EMITIDOS", std::to_string(r.df_issued)));
    lines.push_back(columns("DF CANCELADOS", std::to_string(r.df_cancelled)));
    lines.push_back(columns("DF TOTAL VENTAS", money(r.df_total)));
    lines.push_back(columns("DF TOTAL GRAVADO", money(r.df_taxed)));
    lines.push_back(columns("DF TOTAL IVA", money(r.df_vat)));
    lines.push_back(columns("DF TOTAL EXENTO", money(r.df_exempt)));
    lines.push_back(columns("DNFH EMITIDOS", std::to_string(r.dnfh_issued)));
    lines.push_back(columns("NC EMITIDAS", std::to_string(r.nc_issued)));
    lines.push_back(columns("NC CANCELADAS", std::to_string(r.nc_cancelled)));
    lines.push_back(columns("NC TOTAL CREDITO", money(r.nc_total)));
    lines.push_back(columns("NC TOTAL IVA", money(r.nc_vat)));
    lines.push_back(rule('='));
    lines.push_back("");
    return lines;
}

}  // namespace tktsrv::sim
