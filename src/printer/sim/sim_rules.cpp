/*
 * Holds the refusal helper, the tests of document type and zone, the CUIT and VAT-rate checks, and
 * the split of a VAT-included price that the totals are kept by.
 */
#include "printer/sim/sim_rules.h"

#include <cmath>

#include "platform/error.h"
#include "printer/sim/sim_printer.h"

namespace tktsrv::sim {

void refuse(const std::string& description) {
    throw Error(kSimRefusal, description);
}

bool is_fiscal(std::int32_t type) {
    return type == sim_doc::kCustomerTicketA || type == sim_doc::kConsumerTicket ||
           type == sim_doc::kCreditNote || type == sim_doc::kCreditNoteA;
}

bool is_credit_note(std::int32_t type) {
    return type == sim_doc::kCreditNote || type == sim_doc::kCreditNoteA;
}

bool needs_customer(std::int32_t type) {
    return type == sim_doc::kCustomerTicketA || type == sim_doc::kCreditNoteA;
}

bool is_zone(std::int32_t z) {
    return z == zone::kF || z == zone::kO || z == zone::kH || z == zone::kh || z == zone::kT ||
           z == zone::kt;
}

// Hyphens and spaces are skipped and any other non-digit fails at once; the digits left must
// number exactly 11.
bool valid_cuit(const std::string& text) {
    std::string d;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            d += c;
        } else if (c != '-' && c != ' ') {
            return false;
        }
    }
    if (d.size() != 11)
        return false;
    static constexpr int w[10] = {5, 4, 3, 2, 7, 6, 5, 4, 3, 2};
    int sum = 0;
    for (int i = 0; i < 10; ++i) sum += (d[static_cast<std::size_t>(i)] - '0') * w[i];
    // Example: a weighted sum of 57 gives 57 % 11 = 2 and so check 9. A remainder of 0 gives 11,
    // which is taken as 0; a remainder of 1 gives 10, which no digit can match.
    int check = 11 - sum % 11;
    if (check == 11)
        check = 0;
    if (check == 10)
        return false;
    return check == d[10] - '0';
}

bool valid_vat_rate(double r) {
    // A rate passes when it lies within 1e-9 of one of the listed rates, not only when it is
    // exactly equal.
    for (double ok : {0.0, 2.5, 5.0, 10.5, 21.0, 27.0}) {
        if (std::fabs(r - ok) < 1e-9)
            return true;
    }
    return false;
}

Amounts split(double gross, double rate) {
    Amounts a;
    a.total = gross;
    if (rate == 0) {
        a.exempt = gross;
    } else {
        // Example: a gross of 121 at rate 21 gives taxed 100 and vat 21. Only a rate exactly equal
        // to 0 puts the whole gross into exempt.
        a.taxed = gross / (1 + rate / 100);
        a.vat = gross - a.taxed;
    }
    return a;
}

}  // namespace tktsrv::sim
