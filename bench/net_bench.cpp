// The network driver against its floor: a five-item ticket (open, five
// items, payment, close: eight requests) printed through NetPrinter at the
// simulated printer served on loopback, against the same eight request
// bodies posted in a plain loop with the same HTTP library and settings.
// Both sides run the same server work; the ratio is the driver's own cost.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "fakes/test_site.h"
#include "printer/net/net_printer.h"
#include "printer/sim/sim_server.h"

using namespace tktsrv;
using Steady = std::chrono::steady_clock;

namespace {

void ticket(PrinterControl& p) {
    p.AbrirDocumento(83);
    for (int i = 0; i < 5; ++i) {
        p.ImprimirItem("Producto " + std::to_string(i), 2, 150.25, 7, 21, 77, 37, 0, 48, 66, 1,
                       std::to_string(1000 + i), "", 7);
    }
    p.ImprimirPago("Pago", 2000, 84, 48, "", 8, 0, "");
    p.CerrarDocumento(0, "");
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    testing::TempDir tmp;
    VirtualClock clock;
    std::ostringstream errors;
    SimServer server(tmp.path() / "sim", 1, clock, errors);
    std::mutex mutex;
    bool capture = false;
    std::vector<std::string> bodies;
    server.set_request_observer([&](const std::string& body) {
        std::lock_guard lock(mutex);
        if (capture)
            bodies.push_back(body);
    });
    int port = server.bind("127.0.0.1", 0);
    std::thread serving([&] { server.serve(); });

    NetPrinter printer;
    printer.Conectar("127.0.0.1", port, 5000, 5000);
    {
        std::lock_guard lock(mutex);
        capture = true;
    }
    ticket(printer);
    {
        std::lock_guard lock(mutex);
        capture = false;
    }

    httplib::Client floor("127.0.0.1", port);
    floor.set_connection_timeout(std::chrono::milliseconds(5000));
    floor.set_read_timeout(std::chrono::milliseconds(5000));
    floor.set_write_timeout(std::chrono::milliseconds(5000));
    floor.set_keep_alive(true);
    floor.set_tcp_nodelay(true);
    httplib::Headers headers = {{"Accept-Encoding", "identity"}};
    auto floor_ticket = [&] {
        for (const auto& body : bodies) {
            auto res = floor.Post("/fiscal.json", headers, body, "application/json");
            if (!res || res->status != 200) {
                std::fprintf(stderr, "net_bench: the floor's request failed\n");
                std::exit(1);
            }
        }
    };

    // Interleaved ticket by ticket, so that both sides see the same load.
    constexpr int kRounds = 21, kTickets = 40;
    std::vector<double> driver_us, floor_us;
    for (int round = 0; round < kRounds; ++round) {
        Steady::duration driver{}, plain{};
        for (int i = 0; i < kTickets; ++i) {
            auto t0 = Steady::now();
            ticket(printer);
            auto t1 = Steady::now();
            floor_ticket();
            auto t2 = Steady::now();
            driver += t1 - t0;
            plain += t2 - t1;
        }
        driver_us.push_back(std::chrono::duration<double, std::micro>(driver).count() / kTickets);
        floor_us.push_back(std::chrono::duration<double, std::micro>(plain).count() / kTickets);
    }
    printer.Desconectar();
    server.stop();
    serving.join();

    double d = median(driver_us), f = median(floor_us);
    std::printf("five-item ticket, %zu requests, median of %d rounds of %d tickets\n",
                bodies.size(), kRounds, kTickets);
    std::printf("  network driver          %9.1f us/ticket\n", d);
    std::printf("  plain HTTP loop (floor) %9.1f us/ticket\n", f);
    std::printf("  ratio                   %9.2fx\n", d / f);
    // The served printer saves its state after every command, which both sides
    // pay; the difference is what the driver itself adds.
    std::printf("  driver's own cost       %9.1f us/ticket\n", d - f);
    return 0;
}
