// A temporary installation for tests: drive G: mapped to a scratch folder
// holding \Shared, a program folder, virtual time, a fake window and network,
// and the real POSIX files adapter. Removed when the test ends.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/app.h"
#include "fakes/fake_network.h"
#include "fakes/fake_processes.h"
#include "fakes/fake_registry.h"
#include "fakes/fake_window.h"
#include "fakes/recording_printer.h"
#include "printer/sim/sim_printer.h"
#ifdef _WIN32
#include <random>

#include "platform/win32/win32_files.h"
#else
#include <stdlib.h>

#include "platform/posix/posix_files.h"
#endif

namespace tktsrv::testing {

// The platform's real files adapter and its drive map.
#ifdef _WIN32
using SiteFiles = Win32Files;
using SiteMap = Win32DriveMap;
#else
using SiteFiles = PosixFiles;
using SiteMap = PathMap;
#endif

// A map under which no drive letter or share can be reached.
inline SiteMap unreachable_drives() {
    SiteMap m;
#ifdef _WIN32
    // Any mapping makes the unmapped letters unreachable; scratch folders stay usable.
    std::string temp = std::filesystem::temp_directory_path().string();
    while (temp.size() > 3 && temp.back() == '\\') temp.pop_back();
    m.unc_root = temp + "\\tktsrv-no-such-unc-root";
    m.native_roots.push_back(temp);
#endif
    return m;
}

class TempDir {
public:
    TempDir() {
#ifdef _WIN32
        std::random_device random;
        for (;;) {
            auto candidate = std::filesystem::temp_directory_path() /
                             ("tktsrv-test-" + std::to_string(random()));
            if (std::filesystem::create_directory(candidate)) {
                path_ = candidate;
                break;
            }
        }
#else
        std::string tmpl = (std::filesystem::temp_directory_path() / "tktsrv-test-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
#endif
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const {
        return path_;
    }

private:
    std::filesystem::path path_;
};

// The bytes of a file that starts like an executable of this platform.
inline std::string executable_bytes(const std::string& rest) {
#ifdef _WIN32
    return "MZ" + rest;
#else
    return "\x7F"
           "ELF" +
           rest;
#endif
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Lines of a CR LF file, without their ends.
inline std::vector<std::string> read_lines(const std::filesystem::path& p) {
    std::vector<std::string> out;
    std::string all = read_file(p);
    std::size_t start = 0;
    while (start < all.size()) {
        auto end = all.find("\r\n", start);
        if (end == std::string::npos)
            end = all.size();
        out.push_back(all.substr(start, end - start));
        start = end + 2;
    }
    return out;
}

// Lines joined with CR LF, the way the suite writes command files.
inline std::string crlf(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\r\n";
    return out;
}

class TestSite {
public:
    explicit TestSite(DateTime start = DateTime::from_civil(2026, 12, 7, 14, 40, 53))
        : clock(start), files(make_map()) {
        std::filesystem::create_directories(program_dir());
        std::filesystem::create_directories(shared_dir());
        platform.clock = &clock;
        platform.files = &files;
        platform.window = &window;
        platform.network = &network;
        platform.processes = &processes;
        platform.registry = &registry;
        platform.program_folder = program_dir().string();
        platform.computer_name = "CAJA1";
        platform.regional = Regional{'.', ',', "dd/MM/yyyy", "HH:mm:ss"};
        platform.make_printer = [this](int index) -> std::unique_ptr<PrinterControl> {
            auto p = std::make_unique<RecordingPrinter>();
            printers[static_cast<std::size_t>(index - 1)] = p.get();
            return p;
        };
        app = std::make_unique<App>(platform);
        app->g.GLOBAL_MACHINE_NAME = platform.computer_name;
        app->cycle.wait_for_settled_files = false;
    }

    std::filesystem::path root() const { return dir_.path(); }
    std::filesystem::path drive_g() const { return dir_.path() / "G"; }
    std::filesystem::path shared_dir() const { return drive_g() / "Shared"; }
    std::filesystem::path ifh_dir() const { return shared_dir() / "Files" / "IFH"; }
    std::filesystem::path program_dir() const { return dir_.path() / "program"; }
    std::filesystem::path trace_path() const { return program_dir() / "TKTSRV.deb"; }

    // The folder cells the cycle reads, as initialisation fills them for root G:.
    void shape_labels() {
        app->HFGLabels = Table(125, 6);
        app->HFGLabels.set_cell(0, 0, "G:\\Shared");
        app->HFGLabels.set_cell(1, 0, "G:\\Shared\\Files");
        app->HFGLabels.set_cell(4, 4, "G:\\Shared\\Files\\IFH");
    }

    // Switches tracing on the way an operator does: by creating the file.
    void enable_trace() {
        write_file(trace_path(), "");
        app->g.GLOBAL_TRACE_FILE = join(platform.program_folder, "TKTSRV.deb");
        app->settings.trace_started = true;
    }

    // The text fields of the trace records, in order.
    std::vector<std::string> trace_texts() const {
        std::vector<std::string> out;
        for (const auto& line : read_lines(trace_path())) {
            auto comma = line.find("#,\"");
            if (comma == std::string::npos || line.back() != '"') {
                out.push_back("<malformed>" + line);
                continue;
            }
            out.push_back(line.substr(comma + 3, line.size() - comma - 4));
        }
        return out;
    }

    // Printers become simulated ones in the folder returned (journal, faults,
    // paper); printer() is then not available.
    std::filesystem::path use_sim_printers() {
        auto dir = root() / "sim";
        platform.make_printer = make_sim_printer_factory(dir, clock, sim_errors);
        return dir;
    }

    RecordingPrinter& printer(int index = 1) {
        app->HASARNG(index);
        return *printers[static_cast<std::size_t>(index - 1)];
    }

private:
    TempDir dir_;  // first: everything below lives in it

public:
    VirtualClock clock;
    SiteFiles files;
    FakeWindow window;
    FakeNetwork network;
    std::ostringstream sim_errors;  // what simulated printers report
    FakeProcesses processes;
    FakeRegistry registry;
    Platform platform;
    std::unique_ptr<App> app;
    RecordingPrinter* printers[4] = {};

private:
    SiteMap make_map() {
        SiteMap m;
        std::filesystem::create_directories(dir_.path() / "G");
        m.drives['G'] = (dir_.path() / "G").string();
        m.unc_root = (dir_.path() / "unc").string();
#ifdef _WIN32
        // The program folder and the other scratch paths are native ones.
        m.native_roots.push_back(dir_.path().string());
#endif
        return m;
    }
};

}  // namespace tktsrv::testing
