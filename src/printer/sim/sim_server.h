// The simulated printer served over HTTP: the printers' JSON protocol
// (POST /fiscal.json, one command a request) in front of one printer of a
// simulation folder, whose journal, fault file and paper roll stay as the
// simulated printer keeps them. Each command becomes the simulated printer's
// operations (ConsultarEstado reads both status records and the issued count);
// every reply carries the printer's status of the moment. A refusal comes
// back as HTTP 200 with ErrorEjecucion on; its description then comes from
// ConsultarUltimoError under a name made of the description, and stays there
// until it is asked for or a later command (not a query) succeeds.
// The printer's state and counters are the simulation folder's (state-N.json),
// so they outlive the server's process.
//
// The fault file (faults.json, read again whenever it changes) steers the
// served printer with three keys:
//   {"http":[{"op":"ImprimirItem","nth":1,"kind":"slow","delay_ms":60000}],
//    "delays":{"CerrarJornadaFiscal":8000,"CerrarDocumento":1500},
//    "status_names":{"Fiscal":["EnModoEntrenamiento"],"Impresora":[]}}
// "http": "op" is a command name (left out: every command), "nth" the nth
// request of that command over the life of the server (left out: every one).
// Kinds:
//   slow        the command is carried out, its reply held back delay_ms
//               (default 60000; cut short when the server stops)
//   drop        the connection is closed after the reply's head, nothing carried out
//   drop_after  the command is carried out, then the connection is closed
//               without a reply (the reply is lost, the document exists)
//   not_json    HTTP 200 with a body that is not JSON, nothing carried out
//   http_500    HTTP 500, nothing carried out
// "delays": how long a command takes to print before it answers, over the
// defaults of set_print_delays. "status_names": names a newer firmware
// reports beside the known flags, added to every reply's status. Error flags
// are set with the simulated printer's own "status" key.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "platform/clock.h"

namespace tktsrv {

class SimServer {
public:
    // Serves printer `printer` (1 to 4) of the simulation folder `dir`;
    // `clock` is its clock; problems with the fault file go to `errors`.
    SimServer(const std::filesystem::path& dir, int printer, Clock& clock, std::ostream& errors);
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // Binds ADDRESS:PORT, port 0 for any free one, and connects the simulated
    // printer. Returns the port; raises std::runtime_error when it cannot bind.
    int bind(const std::string& address, int port);
    // Answers requests until stop(), or until `interrupted` (asked a few
    // times a second when given) says so. Call after bind().
    void serve(std::function<bool()> interrupted = {});
    // Ends serve() within a few tens of milliseconds and cuts held-back
    // replies short; from any thread.
    void stop();

    // How long a document close (and a cancel) and a closure take to print
    // before they answer; none unless set. The fault file's "delays" win.
    void set_print_delays(std::chrono::milliseconds document_close, std::chrono::milliseconds closure);

    // Told of each request body as it arrives; set before serve().
    void set_request_observer(std::function<void(const std::string& body)> observer);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tktsrv
