/*
 * Writes the header, trailer and other text zones of printer GLOBAL_NET_PRINTER from LBCONFIG
 * items, then sets configuration item 57 to "0". Three of the texts fall back to another item when
 * their own is empty. The calls share one TextAttributes record, which each step changes only in
 * part, so the attributes of any zone depend on every earlier step as well as its own. The calls
 * run in a fixed order and a throw stops the rest.
 */
#include "printer/zones.h"

namespace tktsrv {
namespace {

// LBCONFIG item i; items past the end read as empty, as the list box's did.
std::string item(const App& app, std::size_t i) { return i < app.LBCONFIG.size() ? app.LBCONFIG[i] : std::string(); }

// The fallback is used only when item i is empty; for example, when item 14 is empty and item 0 is
// "ACME", A becomes "ACME".
std::string item_or(const App& app, std::size_t i, std::size_t fallback) {
    std::string v = item(app, i);
    return v.empty() ? item(app, fallback) : v;
}

}  // namespace

void HASARNG_PRINT_CONFIGS_IFH(App& app) {
    const std::string A = item_or(app, 14, 0);
    const std::string B = item_or(app, 15, 48);
    const std::string C = item_or(app, 16, 49);
    const std::string D = item(app, 18);
    const std::string E = item(app, 77);
    const std::string G = item(app, 78);

    PrinterControl& printer = app.HASARNG(app.g.GLOBAL_NET_PRINTER);
    // One record carried across the calls: each call changes only the flags it names.
    TextAttributes f;
    // Clears every flag, including borrado_texto, which the other steps only ever set.
    auto all_off = [&] { f = TextAttributes{}; };
    auto zone = [&](std::int32_t line, const std::string& text, char zone_code) {
        printer.FijarLineaZona(line, f, text, 84, static_cast<std::int32_t>(zone_code));
    };
    const std::string blank = " ";

    f.doble_ancho = f.centrado = f.negrita = true;
    f.borrado_texto = false;
    zone(1, A, 'F');
    // borrado_texto stays on for the blank lines that follow, since the next step clears only the
    // other three flags.
    f.borrado_texto = true;
    zone(2, blank, 'F');
    f.doble_ancho = f.centrado = f.negrita = false;
    zone(0, blank, 'H');
    zone(0, blank, 'h');
    all_off();
    zone(1, blank, 'T');
    if (D.empty()) {
        f.borrado_texto = true;
    } else {
        f.doble_ancho = false;
        f.centrado = f.negrita = true;
    }
    zone(2, D, 'T');
    if (E.empty()) {
        f.borrado_texto = true;
    } else {
        f.centrado = true;
        f.doble_ancho = f.negrita = false;
    }
    zone(3, E, 'T');
    if (G.empty()) {
        f.borrado_texto = true;
    } else {
        f.centrado = true;
        f.doble_ancho = f.negrita = false;
    }
    zone(4, G, 'T');
    zone(0, blank, 't');
    // A non-empty B clears all flags, including any borrado_texto left on by an empty D, E or G.
    if (B.empty()) {
        f.borrado_texto = true;
    } else {
        all_off();
    }
    zone(1, B, 'O');
    if (C.empty()) {
        f.borrado_texto = true;
    } else {
        all_off();
    }
    zone(2, C, 'O');
    f.borrado_texto = true;
    zone(3, blank, 'O');
    zone(4, blank, 'O');

    printer.FijarConfiguracion(57, "0");
}

}  // namespace tktsrv
