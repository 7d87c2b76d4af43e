// A printer control that records every call as text ("AbrirDocumento(83)")
// and answers with plausible results. `explain` shows a command file through
// it; tests use it to see what the core sent and to make named calls fail.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/printer_control.h"
#include "platform/error.h"

namespace tktsrv {

// Each override turns its arguments into text with q, n, d and attrs and hands the line to rec.
// Results come from the public fields a test sets beforehand and stay fixed until the test changes
// them.
class RecordingPrinter : public PrinterControl {
public:
    // One entry per call in order, such as Conectar("host", 80, 5000, 5000); nothing here ever
    // clears it.
    std::vector<std::string> calls;
    // Called after the call is stored and before any failure is thrown, so it also sees calls that
    // then fail.
    std::function<void(const std::string&)> on_call;  // told of each call as it is made
    // Operation name -> error raised by its next calls (all of them).
    std::map<std::string, Error> failures;
    // Handed out by AbrirDocumento and then increased, so the first document is 100 and the next
    // 101.
    std::int32_t next_document = 100;
    // Returned by every ImprimirPago, whatever amount was paid.
    double change = 0;
    // Copied as the answer to CerrarJornadaFiscal; a report_type of 0 is replaced by the type
    // asked for.
    ClosureRecord closure;
    PrinterFlags printer_flags{};
    // A healthy printer: every flag clear but "fiscal memory initialised".
    FiscalFlags fiscal_flags = [] {
        FiscalFlags f{};
        f[9] = true;
        return f;
    }();
    std::int32_t issued = 0;
    PrinterDateTime date_time;

    void Conectar(const std::string& a, std::int32_t p, double c, double t) override {
        rec("Conectar", q(a) + ", " + n(p) + ", " + d(c) + ", " + d(t));
    }
    void Desconectar() override { rec("Desconectar", ""); }
    PrinterFlags ConsultarEstadoImpresora() override {
        rec("ConsultarEstadoImpresora", "");
        return printer_flags;
    }
    FiscalFlags ConsultarEstadoFiscal() override {
        rec("ConsultarEstadoFiscal", "");
        return fiscal_flags;
    }
    std::int32_t AbrirDocumento(std::int32_t type) override {
        rec("AbrirDocumento", n(type));
        // rec runs first, so a failure set for AbrirDocumento throws before the counter moves and
        // no number is used up.
        return next_document++;
    }
    void CargarDatosCliente(const std::string& a, const std::string& b, std::int32_t c, std::int32_t dd,
                            const std::string& e, const std::string& f, const std::string& g,
                            const std::string& h) override {
        rec("CargarDatosCliente",
            q(a) + ", " + q(b) + ", " + n(c) + ", " + n(dd) + ", " + q(e) + ", " + q(f) + ", " + q(g) + ", " + q(h));
    }
    void ImprimirItem(const std::string& a, double b, double c, std::int32_t dd, double e, std::int32_t f,
                      std::int32_t g, double h, std::int32_t i, std::int32_t j, std::int32_t k,
                      const std::string& l, const std::string& m, std::int32_t o) override {
        rec("ImprimirItem", q(a) + ", " + d(b) + ", " + d(c) + ", " + n(dd) + ", " + d(e) + ", " + n(f) + ", " +
                                n(g) + ", " + d(h) + ", " + n(i) + ", " + n(j) + ", " + n(k) + ", " + q(l) +
                                ", " + q(m) + ", " + n(o));
    }
    void ImprimirAjuste(const std::string& a, double b, std::int32_t c, std::int32_t dd, const std::string& e,
                        std::int32_t f) override {
        rec("ImprimirAjuste", q(a) + ", " + d(b) + ", " + n(c) + ", " + n(dd) + ", " + q(e) + ", " + n(f));
    }
    double ImprimirPago(const std::string& a, double b, std::int32_t c, std::int32_t dd, const std::string& e,
                        std::int32_t f, std::int32_t g, const std::string& h) override {
        rec("ImprimirPago", q(a) + ", " + d(b) + ", " + n(c) + ", " + n(dd) + ", " + q(e) + ", " + n(f) + ", " +
                                n(g) + ", " + q(h));
        return change;
    }
    CloseDocumentResult CerrarDocumento(std::int32_t c, const std::string& e) override {
        rec("CerrarDocumento", n(c) + ", " + q(e));
        // Reports the most recently handed-out number: 100 after one AbrirDocumento, or 99 when
        // none was opened. The second member is always 1.
        return {next_document - 1, 1};
    }
    void CancelarDocumento() override { rec("CancelarDocumento", ""); }
    void ImprimirGenerico(const TextAttributes& a, const std::string& t, std::int32_t m) override {
        rec("ImprimirGenerico", attrs(a) + ", " + q(t) + ", " + n(m));
    }
    ClosureRecord CerrarJornadaFiscal(std::int32_t type) override {
        rec("CerrarJornadaFiscal", n(type));
        ClosureRecord r = closure;
        if (r.report_type == 0) r.report_type = type;
        return r;
    }
    std::int32_t ConsultarDocumentosEmitidos(std::int32_t k) override {
        rec("ConsultarDocumentosEmitidos", n(k));
        return issued;
    }
    PrinterDateTime ConsultarFechaHora() override {
        rec("ConsultarFechaHora", "");
        return date_time;
    }
    void FijarLineaZona(std::int32_t l, const TextAttributes& a, const std::string& t, std::int32_t s,
                        std::int32_t z) override {
        rec("FijarLineaZona", n(l) + ", " + attrs(a) + ", " + q(t) + ", " + n(s) + ", " + n(z));
    }
    void FijarConfiguracion(std::int32_t i, const std::string& v) override {
        rec("FijarConfiguracion", n(i) + ", " + q(v));
    }

    // Public so tests can build the expected text; centrado and negrita alone give "[0011]".
    static std::string attrs(const TextAttributes& a) {
        auto b = [](bool v) { return v ? "1" : "0"; };
        return std::string("[") + b(a.borrado_texto) + b(a.doble_ancho) + b(a.centrado) + b(a.negrita) + "]";
    }

private:
    static std::string q(const std::string& s) { return "\"" + s + "\""; }
    static std::string n(std::int64_t v) { return std::to_string(v); }
    // Up to ten significant digits with no trailing zeros: 2.5 prints "2.5", 5000 prints "5000",
    // and 1.0/3 prints "0.3333333333".
    static std::string d(double v) {
        char b[64];
        std::snprintf(b, sizeof b, "%.10g", v);
        return b;
    }
    // The failure is looked up by operation name, such as "ImprimirPago", and a copy of the stored
    // Error is thrown. It repeats on every later call until the entry is erased, and the call is
    // recorded either way.
    void rec(const std::string& op, const std::string& args) {
        calls.push_back(op + "(" + args + ")");
        if (on_call) on_call(calls.back());
        auto it = failures.find(op);
        if (it != failures.end()) throw it->second;
    }
};

}  // namespace tktsrv
