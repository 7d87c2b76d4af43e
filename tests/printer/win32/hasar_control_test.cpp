/*
 * Tests HasarControl, the PrinterControl that forwards each operation to an automation object
 * through IDispatch, using a FakeDispatch that records each invoke and answers from a table keyed
 * by dispatch id. It checks the dispatch id, the method flag and the typed arguments of each
 * operation. It checks how results are read back from returned records by property name, or from a
 * safe array by position for status flags. It also checks how failures become Error values: from a
 * filled exception record, from a bare failing HRESULT, and from a transport break, after which
 * the printer's fiscal status is read to say what may have happened. The last test checks that
 * creation fails when the control is not registered.
 */
#include "printer/win32/hasar_control.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>

#include "platform/error.h"
#include "platform/win32/fake_dispatch.h"

namespace tktsrv {
namespace {

using testing::FakeDispatch;
using testing::variant_bool;
using testing::variant_date;
using testing::variant_i4;
using testing::variant_object;
using testing::variant_r8;
using testing::variant_text;
using win32::Variant;

// Wraps name-value pairs in a dispatch object whose properties are read the same way as a record
// returned by the control.
win32::Dispatch record(std::vector<std::pair<std::string, Variant>> props) {
    return win32::make_property_bag(props);
}

// "T:text", "I:5", "F:1.5", "R:1010" (the four attribute flags): what the
// control receives, type and value.
std::string describe(const Variant& v) {
    char buf[64];
    switch (v.type()) {
        case VT_BSTR:
            return "T:" + win32::to_text(v, "arg");
        case VT_I4:
            return "I:" + std::to_string(v.get()->lVal);
        case VT_R8:
            // %g prints 5000 as "5000" and 3000.5 as "3000.5", so the expected strings carry no
            // trailing zeros.
            std::snprintf(buf, sizeof buf, "F:%g", v.get()->dblVal);
            return buf;
        case VT_DISPATCH: {
            std::string flags = "R:";
            // A text-attribute object shows as one digit per name in kTextAttributes order, so
            // erase {true, false, false, false} gives "R:1000".
            for (const char* name : hasar_names::kTextAttributes)
                flags += win32::to_bool(win32::get(v.get()->pdispVal, name), name) ? '1' : '0';
            return flags;
        }
        default:
            // Any other variant type shows as its type number, which no expected list contains, so
            // an argument of the wrong type fails the comparison.
            return "vt" + std::to_string(v.type());
    }
}

// Holds the answer table and a control over a fake that replies from it; make() stores the fake's
// address in fake so the test can read the calls it recorded.
struct Fixture {
    // What the fake control answers, by dispatch id.
    std::map<DISPID, Variant> results;
    FakeDispatch* fake = nullptr;
    // results is declared before control, so the map already exists when the lambda that captured
    // this receives a call.
    HasarControl control{FakeDispatch::make(
        [this](const FakeDispatch::Call& call, VARIANT* result, EXCEPINFO*) {
            auto it = results.find(call.id);
            // An id missing from the table still succeeds with an empty result; result can be null
            // when the caller asks for none.
            if (it != results.end() && result)
                ::VariantCopy(result, it->second.get());
            return S_OK;
        },
        {}, &fake)};
};

// id is the dispatch id the operation must invoke, and args holds the describe() form of each
// argument in order.
struct Case {
    const char* name;
    std::function<void(PrinterControl&)> call;
    DISPID id;
    std::vector<std::string> args;
};

TEST(HasarControl, EveryOperationInvokesItsDispatchIdWithTypedArgumentsInOrder) {
    // The fields are in TextAttributes order, which gives "R:0011" for the bold, centred
    // attributes below.
    const TextAttributes centered_bold{false, false, true, true};
    const TextAttributes erase{true, false, false, false};
    const Case cases[] = {
        {"Conectar",
         [](PrinterControl& p) { p.Conectar("192.168.0.50", 80, 5000, 3000.5); },
         0x600308E5,
         {"T:192.168.0.50", "I:80", "F:5000", "F:3000.5"}},
        {"Desconectar", [](PrinterControl& p) { p.Desconectar(); }, 0x6003087F, {}},
        {"ConsultarEstadoImpresora",
         [](PrinterControl& p) { p.ConsultarEstadoImpresora(); },
         0x60030883,
         {}},
        {"ConsultarEstadoFiscal",
         [](PrinterControl& p) { p.ConsultarEstadoFiscal(); },
         0x60030882,
         {}},
        {"AbrirDocumento", [](PrinterControl& p) { p.AbrirDocumento(83); }, 0x600308EC, {"I:83"}},
        {"CargarDatosCliente",
         [](PrinterControl& p) {
             // The non-ASCII byte must reach the control as the same character and come back
             // unchanged through describe().
             p.CargarDatosCliente(
                 "Pe\xF1"
                 "a SA",
                 "30-1", 1, 80, "Calle 1", "d1", "d2", "d3");
         },
         0x60030905,
         {"T:Pe\xF1"
          "a SA",
          "T:30-1", "I:1", "I:80", "T:Calle 1", "T:d1", "T:d2", "T:d3"}},
        {"ImprimirItem",
         [](PrinterControl& p) {
             // Whole values such as 2, 21 and 0 appear as F: in some places and I: in others, so
             // the variant type follows the declared parameter type and not the look of the value.
             p.ImprimirItem("Bowling", 2, 1500.25, 7, 21, 1, 0, 0, 0, 1, 1, "779", "INT", 7);
         },
         0x600308EE,
         {"T:Bowling", "F:2", "F:1500.25", "I:7", "F:21", "I:1", "I:0", "F:0", "I:0", "I:1", "I:1",
          "T:779", "T:INT", "I:7"}},
        {"ImprimirAjuste",
         [](PrinterControl& p) { p.ImprimirAjuste("Descuento", 10.5, 0, 1, "", 3); },
         0x600308F1,
         {"T:Descuento", "F:10.5", "I:0", "I:1", "T:", "I:3"}},
        {"ImprimirPago",
         [](PrinterControl& p) { p.ImprimirPago("Efectivo", 100, 1, 0, "", 8, 1, "cup"); },
         0x600308F5,
         {"T:Efectivo", "F:100", "I:1", "I:0", "T:", "I:8", "I:1", "T:cup"}},
        {"CerrarDocumento",
         [](PrinterControl& p) { p.CerrarDocumento(1, "a@b.ar"); },
         0x600308F6,
         {"I:1", "T:a@b.ar"}},
        {"CancelarDocumento", [](PrinterControl& p) { p.CancelarDocumento(); }, 0x60030912, {}},
        {"ImprimirGenerico",
         [&](PrinterControl& p) { p.ImprimirGenerico(centered_bold, "Gracias", 0); },
         0x600308FB,
         {"R:0011", "T:Gracias", "I:0"}},
        {"CerrarJornadaFiscal",
         [](PrinterControl& p) { p.CerrarJornadaFiscal(88); },
         0x600308F7,
         {"I:88"}},
        {"ConsultarDocumentosEmitidos",
         [](PrinterControl& p) { p.ConsultarDocumentosEmitidos(0); },
         0x600308EB,
         {"I:0"}},
        {"ConsultarFechaHora", [](PrinterControl& p) { p.ConsultarFechaHora(); }, 0x6003090C, {}},
        {"FijarLineaZona",
         [&](PrinterControl& p) { p.FijarLineaZona(2, erase, "Linea", 1, 3); },
         0x60030908,
         {"I:2", "R:1000", "T:Linea", "I:1", "I:3"}},
        {"FijarConfiguracion",
         [](PrinterControl& p) { p.FijarConfiguracion(31, "P"); },
         0x6003092C,
         {"I:31", "T:P"}},
    };
    // A fresh fixture for each case leaves exactly that case's invoke in the fake's call list.
    for (const auto& c : cases) {
        Fixture f;
        std::vector<std::pair<std::string, Variant>> no_flags;
        // Operations that return a record need a complete one to finish without error, so every
        // flag and field they read is given, all of them false or neutral.
        for (const char* n : hasar_names::kPrinterFlags)
            no_flags.emplace_back(n, variant_bool(false));
        f.results[hasar_dispid::kConsultarEstadoImpresora] = variant_object(record(no_flags));
        no_flags.clear();
        for (const char* n : hasar_names::kFiscalFlags)
            no_flags.emplace_back(n, variant_bool(false));
        f.results[hasar_dispid::kConsultarEstadoFiscal] = variant_object(record(no_flags));
        f.results[hasar_dispid::kCerrarDocumento] =
            variant_object(record({{hasar_names::kCloseNumber, variant_i4(1)},
                                   {hasar_names::kClosePages, variant_i4(1)}}));
        f.results[hasar_dispid::kCerrarJornadaFiscal] = variant_object(record(
            {{hasar_names::kReportType, variant_i4(88)}, {hasar_names::kXAmount, variant_r8(0)}}));
        f.results[hasar_dispid::kConsultarFechaHora] = variant_object(record(
            {{hasar_names::kDate, variant_date(46363)}, {hasar_names::kTime, variant_date(0.5)}}));
        c.call(f.control);
        // Reading the returned record goes through its own property bag, not through the fake, so
        // exactly one invoke is recorded.
        ASSERT_EQ(f.fake->calls.size(), 1u) << c.name;
        const auto& call = f.fake->calls[0];
        EXPECT_EQ(call.id, c.id) << c.name;
        EXPECT_EQ(call.flags, DISPATCH_METHOD) << c.name;
        std::vector<std::string> got;
        for (const auto& a : call.args) got.push_back(describe(a));
        EXPECT_EQ(got, c.args) << c.name;
    }
}

TEST(HasarControl, ResultsAreReadFromTheControlsRecords) {
    Fixture f;
    // Results come in different variant forms here: an i4, a double, and the text "17", which must
    // be read as the integer 17.
    f.results[hasar_dispid::kAbrirDocumento] = variant_i4(1234);
    f.results[hasar_dispid::kImprimirPago] = variant_r8(12.5);
    f.results[hasar_dispid::kConsultarDocumentosEmitidos] = variant_text("17");
    f.results[hasar_dispid::kCerrarDocumento] =
        variant_object(record({{hasar_names::kCloseNumber, variant_i4(1235)},
                               {hasar_names::kClosePages, variant_i4(2)}}));
    // 2026-12-07 and 14:30:15 as the control's dates.
    f.results[hasar_dispid::kConsultarFechaHora] = variant_object(
        record({{hasar_names::kDate, variant_date(46363.0)},
                {hasar_names::kTime, variant_date((14 * 3600 + 30 * 60 + 15) / 86400.0)}}));
    std::vector<std::pair<std::string, Variant>> flags;
    for (const char* n : hasar_names::kPrinterFlags)
        flags.emplace_back(n, variant_bool(std::string(n) == "TapaAbierta"));
    f.results[hasar_dispid::kConsultarEstadoImpresora] = variant_object(record(flags));

    EXPECT_EQ(f.control.AbrirDocumento(83), 1234);
    EXPECT_DOUBLE_EQ(f.control.ImprimirPago("x", 1, 0, 0, "", 0, 0, ""), 12.5);
    EXPECT_EQ(f.control.ConsultarDocumentosEmitidos(0), 17);
    auto closed = f.control.CerrarDocumento(1, "");
    EXPECT_EQ(closed.numero, 1235);
    EXPECT_EQ(closed.paginas, 2);
    auto when = f.control.ConsultarFechaHora();
    EXPECT_EQ(when.date, DateTime::from_civil(2026, 12, 7));
    // A time on its own is a date on day zero of the automation date scale, 1899-12-30.
    EXPECT_EQ(when.time, DateTime::from_civil(1899, 12, 30, 14, 30, 15));
    PrinterFlags expected{};
    expected[5] = true;  // position 6: cover open
    EXPECT_EQ(f.control.ConsultarEstadoImpresora(), expected);
}

TEST(HasarControl, StatusFlagsMayComeAsAnArrayReadByPosition) {
    Fixture f;
    // A 13-element VT_BOOL array starting at 0, with entries 9 and 12 true, which must map to the
    // same indices in FiscalFlags.
    SAFEARRAY* sa = ::SafeArrayCreateVector(VT_BOOL, 0, 13);
    for (LONG i = 0; i < 13; ++i) {
        VARIANT_BOOL b = (i == 9 || i == 12) ? VARIANT_TRUE : VARIANT_FALSE;
        ::SafeArrayPutElement(sa, &i, &b);
    }
    Variant array;
    array.get()->vt = VT_ARRAY | VT_BOOL;
    array.get()->parray = sa;
    f.results[hasar_dispid::kConsultarEstadoFiscal] = array;
    FiscalFlags expected{};
    expected[9] = expected[12] = true;
    EXPECT_EQ(f.control.ConsultarEstadoFiscal(), expected);
}

TEST(HasarControl, ClosureRecordFieldsAreReadByName) {
    Fixture f;
    std::vector<std::pair<std::string, Variant>> z{{hasar_names::kReportType, variant_i4(90)}};
    const auto& names = hasar_names::kZFields;
    // Each kZFields entry gets a value that shows its index: 100 + i for integer fields, 1000.25 +
    // i for the others, and the date at index 1. So z_number 100 comes from index 0 and df_total
    // 1004.25 from index 4.
    for (std::size_t i = 0; i < std::size(names); ++i) {
        if (i == 1)
            z.emplace_back(names[i], variant_date(46363));
        else if (i == 0 || i == 2 || i == 3 || i == 10 || i == 12 || i == 13)
            z.emplace_back(names[i], variant_i4(static_cast<std::int32_t>(100 + i)));
        else
            z.emplace_back(names[i], variant_r8(1000.25 + static_cast<double>(i)));
    }
    f.results[hasar_dispid::kCerrarJornadaFiscal] = variant_object(record(z));
    ClosureRecord c = f.control.CerrarJornadaFiscal(90);
    EXPECT_EQ(c.report_type, 90);
    EXPECT_EQ(c.z_number, 100);
    EXPECT_EQ(c.z_date, DateTime::from_civil(2026, 12, 7));
    EXPECT_EQ(c.df_cancelled, 102);
    EXPECT_EQ(c.df_issued, 103);
    EXPECT_DOUBLE_EQ(c.df_total, 1004.25);
    EXPECT_DOUBLE_EQ(c.df_other_taxes, 1009.25);
    EXPECT_EQ(c.dnfh_issued, 110);
    EXPECT_DOUBLE_EQ(c.dnfh_total, 1011.25);
    EXPECT_EQ(c.nc_cancelled, 112);
    EXPECT_EQ(c.nc_issued, 113);
    EXPECT_DOUBLE_EQ(c.nc_total, 1014.25);
    EXPECT_DOUBLE_EQ(c.nc_other_taxes, 1019.25);

    // An X report (type 88) is read from just the report type and the amount; the Z fields are not
    // required.
    f.results[hasar_dispid::kCerrarJornadaFiscal] = variant_object(record(
        {{hasar_names::kReportType, variant_i4(88)}, {hasar_names::kXAmount, variant_r8(4321.5)}}));
    ClosureRecord x = f.control.CerrarJornadaFiscal(88);
    EXPECT_EQ(x.report_type, 88);
    EXPECT_DOUBLE_EQ(x.x_amount, 4321.5);

    // A record without a field the program reads says which one.
    z.erase(z.begin() + 5);  // DF_Total
    f.results[hasar_dispid::kCerrarJornadaFiscal] = variant_object(record(z));
    try {
        f.control.CerrarJornadaFiscal(90);
        FAIL() << "no error";
    } catch (const Error& e) {
        // A missing property raises number 438, with the property's name in the description.
        EXPECT_EQ(e.number(), 438);
        EXPECT_NE(e.description().find("DF_Total"), std::string::npos) << e.description();
    }
}

// The exception the fake raises, and the number the resulting Error is expected to carry.
struct Raised {
    SCODE scode;
    WORD wcode;
    std::string description, source;
    std::int32_t number;
};

TEST(HasarControl, ARaisedExceptionBecomesAnErrorWithTheControlsNumberAndDescription) {
    // A nonzero scode becomes the number; with scode 0 the wCode becomes the number; an empty
    // source is replaced by the name of the operation.
    const Raised cases[] = {
        {static_cast<SCODE>(0x80040005), 0, "Impresora sin conexi\xF3n", "HasarArgentina",
         static_cast<std::int32_t>(0x80040005)},
        {0, 1001, "Comando invalido", "", 1001},
        // The runtime's own family keeps its short number.
        {static_cast<SCODE>(0x800A01AD), 0, "no object", "x", 429},
    };
    for (const auto& r : cases) {
        HasarControl control(
            FakeDispatch::make([&](const FakeDispatch::Call&, VARIANT*, EXCEPINFO* info) {
                info->scode = r.scode;
                info->wCode = r.wcode;
                // The strings are handed over to the exception record, which the receiving side
                // then owns and frees.
                info->bstrDescription = win32::Bstr(r.description).release();
                if (!r.source.empty())
                    info->bstrSource = win32::Bstr(r.source).release();
                // DISP_E_EXCEPTION tells the caller to read the record filled in above.
                return DISP_E_EXCEPTION;
            }));
        try {
            control.AbrirDocumento(83);
            FAIL() << r.description;
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), r.number) << r.description;
            EXPECT_EQ(e.description(), r.description);
            EXPECT_EQ(e.source(), r.source.empty() ? "AbrirDocumento" : r.source);
        }
    }
}

TEST(HasarControl, AFailureWithoutExceptionRecordIsAnAutomationError) {
    HasarControl control(FakeDispatch::make(
        [](const FakeDispatch::Call&, VARIANT*, EXCEPINFO*) { return DISP_E_MEMBERNOTFOUND; }));
    try {
        control.Desconectar();
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), 438);
        EXPECT_EQ(e.source(), "Desconectar");
    }
}

// The call to the control breaks in transport: its fiscal status decides what is said.
TEST(HasarControl, ACommandLostInTransportIsReportedFromThePrintersStatus) {
    constexpr HRESULT kDisconnected = static_cast<HRESULT>(0x80010108);
    enum class Status { Open, Closed, Fails };
    struct LostCase {
        const char* name;
        DISPID id;
        std::function<void(PrinterControl&)> call;
        Status status;
        std::int32_t number;
        const char* says;
    };
    // After the break the control reads the fiscal status. A close with no document left open is
    // reported as an unknown outcome with a note that the document closed. A document still open
    // keeps the original HRESULT. A Z, or a failing status query, leaves the outcome unknown.
    const LostCase cases[] = {
        {"close, none open", hasar_dispid::kCerrarDocumento, [](PrinterControl& p) { p.CerrarDocumento(0, ""); },
         Status::Closed, err::kPrinterOutcomeUnknown, "el documento se cerro, su numero y paginas se desconocen"},
        {"close, still open", hasar_dispid::kCerrarDocumento, [](PrinterControl& p) { p.CerrarDocumento(0, ""); },
         Status::Open, static_cast<std::int32_t>(kDisconnected), "la impresora tiene un documento abierto"},
        {"open, open", hasar_dispid::kAbrirDocumento, [](PrinterControl& p) { p.AbrirDocumento(83); },
         Status::Open, static_cast<std::int32_t>(kDisconnected), "la impresora tiene un documento abierto"},
        {"Z", hasar_dispid::kCerrarJornadaFiscal, [](PrinterControl& p) { p.CerrarJornadaFiscal(90); },
         Status::Closed, err::kPrinterOutcomeUnknown, "se desconoce si el informe se hizo"},
        {"item, no status", hasar_dispid::kImprimirItem,
         [](PrinterControl& p) { p.ImprimirItem("x", 1, 1, 7, 21, 77, 37, 0, 48, 66, 1, "", "", 7); },
         Status::Fails, err::kPrinterOutcomeUnknown, "si hay un documento abierto"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int sent = 0;
        // The commanded id always breaks, and so does every other id except the fiscal status
        // query, which breaks too in the Fails case.
        HasarControl control(FakeDispatch::make([&](const FakeDispatch::Call& call, VARIANT* result, EXCEPINFO*) {
            if (call.id == c.id) {
                ++sent;
                return kDisconnected;
            }
            if (call.id != hasar_dispid::kConsultarEstadoFiscal || c.status == Status::Fails)
                return kDisconnected;
            std::vector<std::pair<std::string, Variant>> flags;
            for (const char* n : hasar_names::kFiscalFlags) {
                // Open turns on both open-document flags by name; Closed leaves every flag false.
                bool on = c.status == Status::Open && (std::string(n) == "DocumentoFiscalAbierto" ||
                                                       std::string(n) == "DocumentoAbierto");
                flags.emplace_back(n, variant_bool(on));
            }
            Variant v = variant_object(record(flags));
            ::VariantCopy(result, v.get());
            return S_OK;
        }));
        try {
            c.call(control);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), c.number) << e.description();
            EXPECT_NE(e.description().find(c.says), std::string::npos) << e.description();
        }
        EXPECT_EQ(sent, 1);  // never sent again
    }
}

TEST(HasarControl, UnregisteredControlCannotBeCreated) {
    // COM must be set up on this thread before creation is tried.
    win32::ComApartment com;
    // The vendor's control is not installed on the test machine.
    try {
        HasarControl::create();
        // When the control is registered there is nothing left to check, so the test is skipped.
        GTEST_SKIP() << "the vendor's control is registered on this machine";
    } catch (const Error& e) {
        // Creation fails with number 429, and the description names the ProgID.
        EXPECT_EQ(e.number(), 429);
        EXPECT_NE(e.description().find(kHasarProgId), std::string::npos) << e.description();
    }
}

}  // namespace
}  // namespace tktsrv
