// A simulated printer served over HTTP from a thread of the test, with its
// own virtual clock (only the server thread reads it).
#pragma once

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "platform/clock.h"
#include "printer/sim/sim_server.h"

namespace tktsrv::testing {

class ServedPrinter {
public:
    // Raises std::runtime_error when the address cannot be bound.
    ServedPrinter(const std::filesystem::path& dir, const std::string& address, int port)
        : clock_(DateTime::from_civil(2026, 12, 7, 14, 40, 53)),
          server_(dir, 1, clock_, errors_),
          address_(address) {
        port_ = server_.bind(address, port);
        thread_ = std::thread([this] { server_.serve(); });
    }
    ~ServedPrinter() {
        server_.stop();
        thread_.join();
    }
    ServedPrinter(const ServedPrinter&) = delete;
    ServedPrinter& operator=(const ServedPrinter&) = delete;

    const std::string& address() const { return address_; }
    int port() const { return port_; }
    SimServer& server() { return server_; }

    // The row's port is always 80: a free 127.0.80.x there, when this process
    // may bind it; else null and `why` says what stood in the way.
    static std::unique_ptr<ServedPrinter> on_port_80(const std::filesystem::path& dir,
                                                     std::string& why) {
        int start = static_cast<int>(::getpid() % 200);
        for (int i = 0; i < 40; ++i) {
            std::string address = "127.0.80." + std::to_string(1 + (start + i) % 250);
            errno = 0;
            try {
                return std::make_unique<ServedPrinter>(dir, address, 80);
            } catch (const std::runtime_error&) {
                if (errno == EACCES || errno == EPERM) {
                    why = "binding port 80 needs root or CAP_NET_BIND_SERVICE";
                    return nullptr;
                }
            }
        }
        why = "no free 127.0.80.x:80 (40 addresses tried)";
        return nullptr;
    }

private:
    VirtualClock clock_;
    std::ostringstream errors_;
    SimServer server_;
    std::string address_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace tktsrv::testing
