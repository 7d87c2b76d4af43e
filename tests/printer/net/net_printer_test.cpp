// The network driver against a stub printer that answers what each case
// needs: request bodies, vocabularies, refusals and replies that are wrong.
#include "printer/net/net_printer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/error.h"

namespace tktsrv {
namespace {

using net::Json;

// A reply of the printer's shape: the command's object with Secuencia, Estado and `fields`.
std::string reply(const std::string& command, const std::string& fields = "",
                  const std::string& fiscal = R"("MemoriaFiscalInicializada")") {
    // Builds the reply as text so that tests can inject any field; for example, reply("Cancelar")
    // gives
    // {"Cancelar":{"Secuencia":"1","Estado":{"Impresora":[],"Fiscal":["MemoriaFiscalInicializada"]}}}.
    // The fiscal argument goes inside the list as it stands.
    return "{\"" + command + R"(":{"Secuencia":"1","Estado":{"Impresora":[],"Fiscal":[)" + fiscal +
           "]}" + (fields.empty() ? "" : "," + fields) + "}}";
}

// An HTTP server on a background thread: it records each request body, answers by the body's
// command name with the status and body set for it, and can hold a reply back to act as a slow
// printer.
class StubPrinter {
public:
    StubPrinter() {
        // Conectar sends a ConsultarEstado and needs an answer, so every stub answers one from the
        // start; ConsultarDocumentosEmitidos then reads 3 from it.
        replies_["ConsultarEstado"] = {200, reply("ConsultarEstado", R"("CantidadEmitidos":"3")")};
        server_.set_tcp_nodelay(true);
        server_.Post(net::kPath, [this](const httplib::Request& req, httplib::Response& res) {
            std::chrono::milliseconds delay{0};
            {
                std::lock_guard lock(mutex_);
                bodies_.push_back(req.body);
                // Parsing without exceptions turns a body that is not JSON into a discarded value,
                // which is not an object, so the command name is empty and, unless "" was
                // registered, the stub answers 404.
                Json j = Json::parse(req.body, nullptr, false);
                // The first key of the object names the command; each body the driver sends has
                // exactly one key.
                std::string command = j.is_object() && !j.empty() ? j.begin().key() : "";
                auto it = replies_.find(command);
                if (it == replies_.end()) {
                    res.status = 404;
                    return;
                }
                res.status = it->second.first;
                res.set_content(it->second.second, net::kContentType);
                // The delay is only read here; the sleep happens after the lock is released, so
                // other requests and calls to answer() are not held up while one reply waits.
                auto d = delays_.find(command);
                if (d != delays_.end())
                    delay = d->second;
            }
            // A printer still printing: the reply comes when it is done.
            if (delay.count() > 0)
                std::this_thread::sleep_for(delay);
        });
        // Binds an ephemeral loopback port before the thread starts, so port() is valid right
        // away.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~StubPrinter() {
        // stop() must come before join(), or the listening thread never returns.
        server_.stop();
        thread_.join();
    }

    // Replaces any earlier reply for the command; the new one applies to every later request.
    void answer(const std::string& command, std::string body, int status = 200) {
        std::lock_guard lock(mutex_);
        replies_[command] = {status, std::move(body)};
    }
    void delay(const std::string& command, std::chrono::milliseconds ms) {
        std::lock_guard lock(mutex_);
        delays_[command] = ms;
    }
    // Returns a copy taken under the lock, because the server thread may append at any time.
    std::vector<std::string> bodies() {
        std::lock_guard lock(mutex_);
        return bodies_;
    }
    int port() const { return port_; }

private:
    httplib::Server server_;
    std::thread thread_;
    std::mutex mutex_;
    // Command name to HTTP status and body.
    std::map<std::string, std::pair<int, std::string>> replies_;
    std::map<std::string, std::chrono::milliseconds> delays_;
    std::vector<std::string> bodies_;
    int port_ = 0;
};

// stub_ is declared before printer_, so the server is up when the constructor connects, and the
// printer is destroyed before the server.
class NetPrinterTest : public ::testing::Test {
protected:
    // The connection sends the first body every test sees: a ConsultarEstado.
    NetPrinterTest() { printer_.Conectar("127.0.0.1", stub_.port(), 300, 300); }

    // The error a call raises; fails the test when it raises none.
    Error failure(const std::function<void()>& call) {
        try {
            call();
        } catch (const Error& e) {
            return e;
        }
        // When nothing is raised the test is marked failed, and an empty Error is returned so that
        // the caller's checks also fail without stopping the test.
        ADD_FAILURE() << "no error raised";
        return Error(0, "");
    }

    StubPrinter stub_;
    NetPrinter printer_;
};

TEST_F(NetPrinterTest, SendsEveryOperationAsItsCommandWithTheFieldsInWords) {
    stub_.answer("AbrirDocumento", reply("AbrirDocumento", R"("NumeroComprobante":"123")"));
    for (const char* c : {"CargarDatosCliente", "ImprimirItem", "ImprimirAjuste", "Cancelar",
                          "ImprimirTextoGenerico", "ConfigurarZona", "ConfigurarImpresoraFiscal"}) {
        stub_.answer(c, reply(c));
    }
    stub_.answer("ImprimirPago", reply("ImprimirPago", R"("Saldo":"12.50")"));
    stub_.answer("CerrarDocumento",
                 reply("CerrarDocumento", R"("NumeroComprobante":"124","CantidadDePaginas":"2")"));
    stub_.answer("ConsultarFechaHora",
                 reply("ConsultarFechaHora", R"("Fecha":"261208","Hora":"093005")"));

    // The number returned comes from the reply's NumeroComprobante text, "123".
    EXPECT_EQ(printer_.AbrirDocumento(83), 123);
    printer_.CargarDatosCliente("Bolos SA", "20123456786", 73, 67, "Calle 1", "a", "", "c");
    // The Latin-1 é in the input goes out as UTF-8 (C3 A9), and 0.00000001 keeps every decimal
    // rather than being rounded to two.
    printer_.ImprimirItem("Caf\xE9", 2, 150, 7, 21, 77, 37, 0.00000001, 48, 84, 1, "123", "", 7);
    printer_.ImprimirAjuste("Desc", 7.5, 48, 66, "", 66);
    EXPECT_DOUBLE_EQ(printer_.ImprimirPago("Pago", 300, 84, 48, "", 8, 0, ""), 12.5);
    CloseDocumentResult closed = printer_.CerrarDocumento(0, "");
    EXPECT_EQ(closed.numero, 124);
    EXPECT_EQ(closed.paginas, 2);
    printer_.CancelarDocumento();
    printer_.ImprimirGenerico(TextAttributes{false, true, true, false}, "Hola", 48);
    printer_.FijarLineaZona(1, TextAttributes{true, false, false, true}, " ", 84, 104);
    printer_.FijarConfiguracion(57, "0");
    EXPECT_EQ(printer_.ConsultarDocumentosEmitidos(0), 3);
    PrinterDateTime t = printer_.ConsultarFechaHora();
    // Fecha "261208" reads as year 26, month 12, day 8, and Hora "093005" as 9*3600 + 30*60 + 5 =
    // 34205 seconds.
    EXPECT_EQ(t.date, DateTime::from_civil(2026, 12, 8));
    EXPECT_EQ(t.time.seconds_of_day(), 9 * 3600 + 30 * 60 + 5);

    auto bodies = stub_.bodies();
    // 13 bodies: the Conectar query plus the 12 calls above, each sent once.
    ASSERT_EQ(bodies.size(), 13u);
    const char* expected[] = {
        R"({"ConsultarEstado":{"CodigoComprobante":"NoDocumento"}})",
        R"({"AbrirDocumento":{"CodigoComprobante":"Tique"}})",
        R"({"CargarDatosCliente":{"RazonSocial":"Bolos SA","NumeroDocumento":"20123456786",)"
        R"("ResponsabilidadIVA":"ResponsableInscripto","TipoDocumento":"TipoCUIT","Domicilio":"Calle 1",)"
        R"("DatosAdicionales1":"a","DatosAdicionales2":"","DatosAdicionales3":"c"}})",
        "{\"ImprimirItem\":{\"Descripcion\":\"Caf\xC3\xA9\",\"Cantidad\":\"2.00\","
        "\"PrecioUnitario\":\"150.00\","
        "\"CondicionIVA\":\"Gravado\",\"AlicuotaIVA\":\"21.00\",\"OperacionMonto\":"
        "\"ModoSumaMonto\","
        "\"TipoImpuestoInterno\":\"IIVariablePorcentual\",\"MagnitudImpuestoInterno\":\"0."
        "00000001\","
        "\"ModoDisplay\":\"DisplayNo\",\"ModoBaseTotal\":\"ModoPrecioTotal\",\"UnidadReferencia\":"
        "\"1\","
        "\"CodigoProducto\":\"123\",\"CodigoInterno\":\"\",\"UnidadMedida\":\"Unidad\"}}",
        R"({"ImprimirAjuste":{"Descripcion":"Desc","Monto":"7.50","ModoDisplay":"DisplayNo",)"
        R"("ModoBaseTotal":"ModoPrecioBase","CodigoProducto":"","Operacion":"BonificacionGeneral"}})",
        R"({"ImprimirPago":{"Descripcion":"Pago","Monto":"300.00","Operacion":"Pagar","ModoDisplay":"DisplayNo",)"
        R"("DescripcionAdicional":"","CodigoFormaPago":"Efectivo","Cuotas":"0","Cupones":""}})",
        R"({"CerrarDocumento":{"Copias":"0","DireccionEMail":""}})",
        R"({"Cancelar":{}})",
        R"({"ImprimirTextoGenerico":{"Atributos":["DobleAncho","Centrado"],"Texto":"Hola","ModoDisplay":"DisplayNo"}})",
        R"({"ConfigurarZona":{"NumeroLinea":"1","Atributos":["BorradoTexto","Negrita"],"Descripcion":" ",)"
        R"("Estacion":"EstacionTicket","IdentificadorZona":"Zona2Encabezado"}})",
        R"({"ConfigurarImpresoraFiscal":{"Variable":"ImpresionCodigoQR","Valor":"0"}})",
        R"({"ConsultarEstado":{"CodigoComprobante":"NoDocumento"}})",
        R"({"ConsultarFechaHora":{}})",
    };
    for (std::size_t i = 0; i < 13; ++i) EXPECT_EQ(bodies[i], expected[i]) << i;
    // Ties the loop bound to the length of the list at compile time.
    static_assert(std::size(expected) == 13);
}

TEST_F(NetPrinterTest, ANumberWithNoWordIsRefusedBeforeAnythingIsSent) {
    struct Case {
        const char* field;
        std::int32_t value;
        std::function<void(PrinterControl&)> call;
    };
    // Each case passes a number that has no word in the request vocabulary for its field.
    const Case cases[] = {
        {"CodigoComprobante", 99, [](PrinterControl& p) { p.AbrirDocumento(99); }},
        {"CondicionIVA", 3,
         [](PrinterControl& p) {
             p.ImprimirItem("x", 1, 1, 3, 21, 77, 37, 0, 48, 66, 1, "", "", 7);
         }},
        {"UnidadMedida", 3,
         [](PrinterControl& p) {
             p.ImprimirItem("x", 1, 1, 7, 21, 77, 37, 0, 48, 66, 1, "", "", 3);
         }},
        {"ImprimirPago.Operacion", 66,
         [](PrinterControl& p) { p.ImprimirPago("x", 1, 66, 48, "", 8, 0, ""); }},
        {"CodigoFormaPago", 9,
         [](PrinterControl& p) { p.ImprimirPago("x", 1, 84, 48, "", 9, 0, ""); }},
        {"TipoDocumento", 99,
         [](PrinterControl& p) { p.CargarDatosCliente("x", "1", 73, 99, "", "", "", ""); }},
        {"IdentificadorZona", 71, [](PrinterControl& p) { p.FijarLineaZona(1, {}, "x", 84, 71); }},
        {"Reporte", 7, [](PrinterControl& p) { p.CerrarJornadaFiscal(7); }},
        {"Variable", 58, [](PrinterControl& p) { p.FijarConfiguracion(58, "0"); }},
    };
    // Counted before the cases run, so the check at the end proves that no refused call sent
    // anything.
    std::size_t sent = stub_.bodies().size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        Error e = failure([&] { c.call(printer_); });
        EXPECT_EQ(e.number(), net::err::kUnknownEnumerator);
        EXPECT_EQ(e.description(),
                  "Enumerador " + std::to_string(c.value) + " desconocido para " + c.field);
        // The error's source names the field, not the command.
        EXPECT_EQ(e.source(), c.field);
    }
    EXPECT_EQ(stub_.bodies().size(), sent);
}

TEST_F(NetPrinterTest, BadRepliesRaiseAnErrorNamingTheCommandAndTheField) {
    // 1 MiB (1048576 bytes) of padding, well past the 65536-byte limit the error names.
    const std::string huge(1 << 20, 'x');
    struct Case {
        const char* name;
        const char* command;  // the command the stub answers badly
        std::string body;
        int status;
        std::function<void(PrinterControl&)> call;
        std::int32_t number;
        std::vector<std::string> says;
    };
    auto open = [](PrinterControl& p) { p.AbrirDocumento(83); };
    // The bad-reply code used by most cases; the HTTP 500 case expects kHttpStatus instead.
    const std::int32_t bad = net::err::kBadReply;
    const Case cases[] = {
        {"missing field",
         "AbrirDocumento",
         reply("AbrirDocumento"),
         200,
         open,
         bad,
         {"AbrirDocumento", "NumeroComprobante", "falta"}},
        {"number as a JSON number",
         "AbrirDocumento",
         reply("AbrirDocumento", R"("NumeroComprobante":5)"),
         200,
         open,
         bad,
         {"AbrirDocumento", "NumeroComprobante", "se esperaba un texto y llego un numero"}},
        {"not a whole number",
         "AbrirDocumento",
         reply("AbrirDocumento", R"("NumeroComprobante":"5.5")"),
         200,
         open,
         bad,
         {"AbrirDocumento", "NumeroComprobante", "\"5.5\""}},
        {"reply under another key",
         "AbrirDocumento",
         reply("Cancelar", R"("NumeroComprobante":"5")"),
         200,
         open,
         bad,
         {"AbrirDocumento", "campo Cancelar"}},
        {"an extra key beside the command",
         "AbrirDocumento",
         R"({"AbrirDocumento":{"Estado":{"Impresora":[],"Fiscal":[]},"NumeroComprobante":"5"},"Extra":{}})",
         200,
         open,
         bad,
         {"AbrirDocumento", "campo Extra"}},
        {"a status name that is not text",
         "AbrirDocumento",
         reply("AbrirDocumento", R"("NumeroComprobante":"5")", R"("MemoriaFiscalInicializada",7)"),
         200,
         open,
         bad,
         {"AbrirDocumento", "Estado.Fiscal", "un numero"}},
        {"no status",
         "AbrirDocumento",
         R"({"AbrirDocumento":{"NumeroComprobante":"5"}})",
         200,
         open,
         bad,
         {"AbrirDocumento", "campo Estado", "falta"}},
        {"status list not a list",
         "AbrirDocumento",
         R"({"AbrirDocumento":{"Estado":{"Impresora":"","Fiscal":[]},"NumeroComprobante":"5"}})",
         200,
         open,
         bad,
         {"AbrirDocumento", "Estado.Impresora"}},
        {"not JSON",
         "AbrirDocumento",
         "<html>ups</html>",
         200,
         open,
         bad,
         {"AbrirDocumento", "no es JSON"}},
        {"a JSON list", "AbrirDocumento", "[1,2]", 200, open, bad, {"AbrirDocumento", "una lista"}},
        {"huge body",
         "AbrirDocumento",
         reply("AbrirDocumento", R"("NumeroComprobante":"5","X":")" + huge + "\""),
         200,
         open,
         bad,
         {"AbrirDocumento", "pasa de 65536 bytes"}},
        {"HTTP 500",
         "AbrirDocumento",
         "",
         500,
         open,
         net::err::kHttpStatus,
         {"AbrirDocumento", "HTTP 500"}},
        {"change with a comma",
         "ImprimirPago",
         reply("ImprimirPago", R"("Saldo":"12,5")"),
         200,
         [](PrinterControl& p) { p.ImprimirPago("Pago", 1, 84, 48, "", 8, 0, ""); },
         bad,
         {"ImprimirPago", "Saldo", "\"12,5\""}},
        {"a date that is none",
         "ConsultarFechaHora",
         reply("ConsultarFechaHora", R"("Fecha":"261308","Hora":"120000")"),
         200,
         [](PrinterControl& p) { p.ConsultarFechaHora(); },
         bad,
         {"ConsultarFechaHora", "Fecha"}},
        {"31 April, which would have read as 1 May",
         "ConsultarFechaHora",
         reply("ConsultarFechaHora", R"("Fecha":"260431","Hora":"120000")"),
         200,
         [](PrinterControl& p) { p.ConsultarFechaHora(); },
         bad,
         {"ConsultarFechaHora", "Fecha"}},
        {"a time with trailing text",
         "ConsultarFechaHora",
         reply("ConsultarFechaHora", R"("Fecha":"260430","Hora":"1200000")"),
         200,
         [](PrinterControl& p) { p.ConsultarFechaHora(); },
         bad,
         {"ConsultarFechaHora", "Hora"}},
        {"a Z without one of its totals",
         "CerrarJornadaFiscal",
         reply(
             "CerrarJornadaFiscal",
             R"("Reporte":"ReporteZ","Numero":"1","Fecha":"261207","DF_Total":"1.00","DF_TotalGravado":"1.00")"),
         200,
         [](PrinterControl& p) { p.CerrarJornadaFiscal(90); },
         bad,
         {"CerrarJornadaFiscal", "DF_CantidadCancelados", "falta"}},
    };
    // A stub reply stays set for later cases; each case sets its own command's reply, replacing
    // the one from the case before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stub_.answer(c.command, c.body, c.status);
        Error e = failure([&] { c.call(printer_); });
        EXPECT_EQ(e.number(), c.number) << e.description();
        for (const auto& s : c.says)
            EXPECT_NE(e.description().find(s), std::string::npos) << e.description();
        // The driver stays usable: the next command is answered.
        stub_.answer("Cancelar", reply("Cancelar"));
        // A Cancelar reply is set before each check, so a failure here shows the driver was left
        // unusable by the bad reply, not that the stub was missing an answer.
        EXPECT_NO_THROW(printer_.CancelarDocumento());
    }
}

TEST_F(NetPrinterTest, FieldsBesideTheOnesReadAreLeftAlone) {
    stub_.answer(
        "AbrirDocumento",
        reply("AbrirDocumento", R"("NumeroComprobante":"7","Firmware":"2.01","Otro":{"a":1})"));
    // Unknown fields inside the command's object are ignored, unlike an extra key beside it, which
    // the bad-reply test refuses.
    EXPECT_EQ(printer_.AbrirDocumento(83), 7);
}

TEST_F(NetPrinterTest, ARefusalRaisesThePrintersDescriptionUnderANumberForItsName) {
    // ErrorEstado in the fiscal status makes the driver ask ConsultarUltimoError for the reason.
    stub_.answer("AbrirDocumento", reply("AbrirDocumento", "", R"("ErrorEstado")"));
    stub_.answer(
        "ConsultarUltimoError",
        reply(
            "ConsultarUltimoError",
            R"("UltimoError":"COMANDO_INVALIDO","NumeroParametro":"0",)"
            R"("Descripcion":"Comando inv\u00e1lido para el estado actual","Contexto":"","NombreParametro":"")"));
    Error e = failure([&] { printer_.AbrirDocumento(83); });
    EXPECT_EQ(e.number(), net::error_number_for("COMANDO_INVALIDO"));
    EXPECT_EQ(e.description(), "Comando inv\xE1lido para el estado actual");
    EXPECT_EQ(e.source(), "AbrirDocumento");
    // The refusal's follow-up query is the last thing sent.
    EXPECT_EQ(stub_.bodies().back(), R"({"ConsultarUltimoError":{}})");

    // An error flag with no current error is not a refusal.
    stub_.answer("Cancelar",
                 reply("Cancelar", "", R"("MemoriaFiscalInicializada","ErrorAritmetico")"));
    stub_.answer(
        "ConsultarUltimoError",
        reply("ConsultarUltimoError", R"("UltimoError":"NO_CURRENT_ERROR","Descripcion":"")"));
    EXPECT_NO_THROW(printer_.CancelarDocumento());

    // A last-error reply without its description names that query.
    stub_.answer("ConsultarUltimoError", reply("ConsultarUltimoError", R"("UltimoError":"X")"));
    Error missing = failure([&] { printer_.AbrirDocumento(83); });
    EXPECT_EQ(missing.number(), net::err::kBadReply);
    EXPECT_NE(missing.description().find(
                  "ConsultarUltimoError (tras AbrirDocumento): campo Descripcion: falta"),
              std::string::npos)
        << missing.description();
}

TEST_F(NetPrinterTest, AStatusQueryReturnsTheErrorFlagsWithoutAskingForTheLastError) {
    stub_.answer(
        "ConsultarEstado",
        R"({"ConsultarEstado":{"Secuencia":"9","Estado":{"Impresora":["ErrorImpresora"],)"
        R"("Fiscal":["MemoriaFiscalInicializada","ErrorGeneral","ErrorEjecucion"]},"CantidadEmitidos":"3"}})");
    stub_.answer("ConsultarUltimoError",
                 reply("ConsultarUltimoError",
                       R"("UltimoError":"ERROR_IMPRESORA","Descripcion":"ERROR DE IMPRESORA")"));
    // A new printer, because printer_ connected before this status reply was set.
    NetPrinter fresh;
    fresh.Conectar("127.0.0.1", stub_.port(), 300,
                   300);  // connects: the flags are the status check's business
    // ErrorImpresora sets printer flag position 1; the two fiscal error names set positions 3 and
    // 12.
    EXPECT_TRUE(fresh.ConsultarEstadoImpresora()[1]);
    FiscalFlags f = fresh.ConsultarEstadoFiscal();
    EXPECT_TRUE(f[3]);
    EXPECT_TRUE(f[12]);
    EXPECT_EQ(fresh.ConsultarDocumentosEmitidos(0), 3);
    // Checks every body, including the Conectar query: none asked for the last error.
    for (const auto& b : stub_.bodies())
        EXPECT_EQ(b.find("ConsultarUltimoError"), std::string::npos) << b;
}

TEST_F(NetPrinterTest, StatusNamesNotKnownAreLeftOutAndToldOnce) {
    stub_.answer(
        "AbrirDocumento",
        R"({"AbrirDocumento":{"Secuencia":"2","Estado":{"Impresora":["ModoSilencioso"],)"
        R"("Fiscal":["MemoriaFiscalInicializada","EnModoEntrenamiento","DocumentoFiscalAbierto"]},)"
        R"("NumeroComprobante":"8"}})");
    // The unknown names are dropped, and the known ones and the number are still read.
    EXPECT_EQ(printer_.AbrirDocumento(83), 8);
    EXPECT_EQ(
        printer_.take_notices(),
        (std::vector<std::string>{"IMPRESORA: estado desconocido ignorado: Estado.Impresora "
                                  "\"ModoSilencioso\" (en la respuesta a AbrirDocumento)",
                                  "IMPRESORA: estado desconocido ignorado: Estado.Fiscal "
                                  "\"EnModoEntrenamiento\" (en la respuesta a AbrirDocumento)"}));
    // The same reply a second time adds no notices: each unknown name is told once, and
    // take_notices clears what it returns.
    EXPECT_EQ(printer_.AbrirDocumento(83), 8);
    EXPECT_TRUE(printer_.take_notices().empty());
}

// The row's 300 ms is the status queries' time-out; the long commands get theirs.
TEST(NetPrinter, EachCommandWaitsAsLongAsItsPrintingTakes) {
    // 600 ms delays sit between the 300 ms row time-out and the 1500 ms set below, so only the
    // long commands outlast the delay.
    StubPrinter stub;
    stub.answer("CerrarJornadaFiscal", reply("CerrarJornadaFiscal", R"("DF_Total":"10.00")"));
    stub.answer("CerrarDocumento",
                reply("CerrarDocumento", R"("NumeroComprobante":"4","CantidadDePaginas":"1")"));
    NetPrinterOptions o;
    o.document_close_timeout = std::chrono::milliseconds(1500);
    o.closure_timeout = std::chrono::milliseconds(1500);
    NetPrinter printer(o);
    printer.Conectar("127.0.0.1", stub.port(), 300, 300);
    stub.delay("CerrarJornadaFiscal", std::chrono::milliseconds(600));
    stub.delay("CerrarDocumento", std::chrono::milliseconds(600));
    EXPECT_DOUBLE_EQ(printer.CerrarJornadaFiscal(88).x_amount, 10);
    EXPECT_EQ(printer.CerrarDocumento(0, "").numero, 4);
    stub.delay("ConsultarEstado", std::chrono::milliseconds(600));
    try {
        printer.ConsultarEstadoFiscal();
        ADD_FAILURE() << "a status query waited past the row's time-out";
    } catch (const Error& e) {
        // The status query keeps the row's 300 ms, so a 600 ms delay ends in kNoAnswer.
        EXPECT_EQ(e.number(), net::err::kNoAnswer) << e.description();
    }
}

// A reply lost after the request went out: the printer's status decides what is reported.
TEST(NetPrinter, ALostReplyIsReportedFromThePrintersStatusAndNeverResent) {
    const std::string open_flags =
        R"("MemoriaFiscalInicializada","DocumentoFiscalAbierto","DocumentoAbierto")";
    const std::string closed_flags = R"("MemoriaFiscalInicializada")";
    struct Case {
        const char* name;
        const char* command;
        std::function<void(PrinterControl&)> call;
        std::string status;  // the flags the status query finds; empty: it fails too
        std::int32_t number;
        std::vector<std::string> says;
    };
    auto open = [](PrinterControl& p) { p.AbrirDocumento(83); };
    auto close = [](PrinterControl& p) { p.CerrarDocumento(0, ""); };
    auto z = [](PrinterControl& p) { p.CerrarJornadaFiscal(90); };
    auto item = [](PrinterControl& p) {
        p.ImprimirItem("x", 1, 1, 7, 21, 77, 37, 0, 48, 66, 1, "", "", 7);
    };
    // A delay of 900 ms against time-outs of 300 ms loses each command's reply; the status query
    // that follows decides the error.
    const Case cases[] = {
        {"open, document open",
         "AbrirDocumento",
         open,
         open_flags,
         net::err::kReplyLost,
         {"a AbrirDocumento", "la impresora tiene un documento abierto"}},
        {"open, none open",
         "AbrirDocumento",
         open,
         closed_flags,
         net::err::kReplyLost,
         {"la impresora no tiene ningun documento abierto"}},
        {"close, none open",
         "CerrarDocumento",
         close,
         closed_flags,
         err::kPrinterOutcomeUnknown,
         {"el documento se cerro, su numero y paginas se desconocen",
          "ultimo comprobante informado: 41"}},
        {"close, still open",
         "CerrarDocumento",
         close,
         open_flags,
         net::err::kReplyLost,
         {"tiene un documento abierto"}},
        {"Z",
         "CerrarJornadaFiscal",
         z,
         closed_flags,
         err::kPrinterOutcomeUnknown,
         {"se desconoce si el informe se hizo"}},
        {"item, no status",
         "ImprimirItem",
         item,
         "",
         err::kPrinterOutcomeUnknown,
         {"no responde a ConsultarEstado", "si hay un documento abierto"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StubPrinter stub;
        NetPrinterOptions o;
        o.document_close_timeout = std::chrono::milliseconds(300);
        o.closure_timeout = std::chrono::milliseconds(300);
        NetPrinter printer(o);
        printer.Conectar("127.0.0.1", stub.port(), 300, 300);
        stub.answer(c.command, reply(c.command));
        stub.delay(c.command, std::chrono::milliseconds(900));
        if (c.status.empty()) {
            // An empty status in a case means the status query also fails, with HTTP 500.
            stub.answer("ConsultarEstado", "", 500);
        } else {
            stub.answer("ConsultarEstado",
                        reply("ConsultarEstado", R"("NumeroUltimoComprobante":"41")", c.status));
        }
        try {
            c.call(printer);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), c.number) << e.description();
            EXPECT_EQ(e.source(), c.command);
            for (const auto& s : c.says)
                EXPECT_NE(e.description().find(s), std::string::npos) << e.description();
        }
        auto bodies = stub.bodies();
        // Three bodies: the command went out once and was not resent after its reply was lost.
        ASSERT_EQ(bodies.size(), 3u);  // Conectar's query, the command once, the status query
        EXPECT_EQ(bodies[1].find(std::string("{\"") + c.command + "\""), 0u) << bodies[1];
        EXPECT_EQ(bodies[2], R"({"ConsultarEstado":{"CodigoComprobante":"NoDocumento"}})");
    }
}

TEST(NetPrinter, WithoutAConnectionNothingIsSent) {
    StubPrinter stub;
    NetPrinter printer;
    auto not_connected = [&](const std::function<void()>& call) {
        try {
            call();
        } catch (const Error& e) {
            return e.number() == net::err::kNotConnected &&
                   e.description() == "IMPRESORA NO CONECTADA";
        }
        return false;
    };
    EXPECT_TRUE(not_connected([&] { printer.AbrirDocumento(83); }));
    printer.Conectar("127.0.0.1", stub.port(), 5000, 5000);
    printer.Desconectar();
    EXPECT_TRUE(not_connected([&] { printer.ConsultarEstadoImpresora(); }));
    // Only the one successful Conectar reached the stub; the calls made while not connected sent
    // nothing.
    EXPECT_EQ(stub.bodies().size(), 1u);  // Conectar's status query

    // Conectar needs an answer: a printer that answers HTTP 500 is not connected.
    stub.answer("ConsultarEstado", "", 500);
    // A failed Conectar leaves the printer unconnected, even though it was connected and then
    // disconnected before.
    EXPECT_THROW(printer.Conectar("127.0.0.1", stub.port(), 5000, 5000), Error);
    EXPECT_TRUE(not_connected([&] { printer.CancelarDocumento(); }));
}

TEST(NetPrinter, ConectarWhereNothingListensSaysSo) {
    int port = 0;
    {
        // The stub is destroyed at the end of this scope, so nothing listens on the port it had.
        StubPrinter gone;
        port = gone.port();
    }
    NetPrinter printer;
    try {
        printer.Conectar("127.0.0.1", port, 300, 300);
        FAIL() << "connected to a closed port";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), net::err::kNoAnswer);
        EXPECT_EQ(e.description(),
                  "Sin respuesta de la impresora 127.0.0.1:" + std::to_string(port) +
                      " a ConsultarEstado: no se pudo conectar");
    }
    // Ports outside 1 to 65535 are refused.
    for (std::int32_t bad_port : {0, 65536}) {
        EXPECT_THROW(printer.Conectar("127.0.0.1", bad_port, 300, 300), Error);
    }
}

TEST(NetProtocol, NumbersGoAsTextWithADotAndAtLeastTwoDecimals) {
    // Numbers go out with a dot and at least two decimals, with more kept when the value has them;
    // -0.0 goes out as "0.00".
    const std::pair<double, const char*> cases[] = {
        {2, "2.00"},
        {1.5, "1.50"},
        {150, "150.00"},
        {0.00000001, "0.00000001"},
        {-3.25, "-3.25"},
        {-0.0, "0.00"},
        {1234567.891, "1234567.891"},
        {0.3, "0.30"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(net::wire_number(v), Json(text)) << v;
    EXPECT_EQ(net::wire_integer(-7), Json("-7"));
    // Refuses a comma, an exponent, a plus sign, spaces at either end, nan, hexadecimal and the
    // empty text.
    for (const char* bad : {"", "1,5", "1e5", "+1", " 1", "1 ", "nan", "0x10"}) {
        EXPECT_FALSE(net::parse_number(bad)) << bad;
    }
    EXPECT_EQ(net::parse_number("-12.50"), -12.5);
}

TEST(NetProtocol, TimeOutsAreMilliseconds) {
    using std::chrono::milliseconds;
    // Fractions round up (0.5 gives 1 ms); zero, negative and NaN values give 5000 ms; very large
    // values are capped at 3,600,000 ms, one hour.
    const std::pair<double, milliseconds> cases[] = {
        {5000, milliseconds(5000)},
        {300, milliseconds(300)},
        {5, milliseconds(5)},
        {0.5, milliseconds(1)},
        {0, milliseconds(5000)},
        {-1, milliseconds(5000)},
        {std::nan(""), milliseconds(5000)},
        {1e12, milliseconds(3'600'000)},
    };
    for (const auto& [v, ms] : cases) EXPECT_EQ(net::timeout_from_control(v), ms) << v;
}

TEST(NetProtocol, ErrorNumbersAreStablePerNameAndApart) {
    const char* names[] = {"COMANDO_INVALIDO", "DOCUMENTO_EXCEDE_JORNADA_FISCAL", "CAMPO_INVALIDO",
                           "A", "B"};
    std::set<std::int32_t> seen;
    for (const char* n : names) {
        std::int32_t number = net::error_number_for(n);
        EXPECT_EQ(number, net::error_number_for(std::string(n)));
        // Viewed as unsigned, every number must fall in 0x80040200 to 0x8004FFFF; as int32 these
        // values are negative.
        auto u = static_cast<std::uint32_t>(number);
        EXPECT_GE(u, 0x80040200u);
        EXPECT_LE(u, 0x8004FFFFu);
        seen.insert(number);
    }
    // All five names map to distinct numbers.
    EXPECT_EQ(seen.size(), std::size(names));
}

}  // namespace
}  // namespace tktsrv
