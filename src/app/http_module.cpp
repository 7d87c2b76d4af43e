/*
 * Looks up entry points of the HTTP module by name through the POSIX dynamic loader and calls
 * them. module_entry opens the library on first use and keeps the handle in a function-local
 * static. The two public functions cast the symbol it returns to the entry's function type and
 * call it: one fills a network printer factory, the other serves the printer simulator. A failed
 * open or a missing symbol becomes a std::runtime_error carrying the loader's message.
 */
#include "app/http_module.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "app/program.h"

namespace tktsrv {
namespace {

void* module_entry(const char* name) {
    static void* module = nullptr;
    static std::string failure;
    // Once both opens have failed, `failure` stays non-empty, so later calls throw at once without
    // trying the loader again.
    if (!module && failure.empty()) {
        // Beside the executable, as installed and as built; else where the
        // loader looks (a test program linked with it has it loaded already).
        const std::string beside = executable_folder() + "/" + http_entry::kModuleFile;
        module = ::dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            // Read before the second dlopen, which would replace the message; the thrown text
            // reports this first attempt.
            const char* why = ::dlerror();
            failure = why ? why : beside;
            module = ::dlopen(http_entry::kModuleFile, RTLD_NOW | RTLD_LOCAL);
        }
        if (module)
            failure.clear();
    }
    if (!module) {
        throw std::runtime_error(
            std::string("the HTTP module ") + http_entry::kModuleFile +
            " (network printers and the served simulator) cannot be loaded: " + failure);
    }
    void* entry = ::dlsym(module, name);
    if (!entry) {
        throw std::runtime_error(std::string("the HTTP module ") + http_entry::kModuleFile +
                                 " lacks " + name + ": it is not of this build");
    }
    return entry;
}

}  // namespace

http_entry::NetPrinterFactory load_net_printer_factory() {
    auto entry = reinterpret_cast<http_entry::NetPrinterFactoryEntry>(
        module_entry(http_entry::kNetPrinterFactory));
    http_entry::NetPrinterFactory factory;
    // The entry fills the factory through the pointer rather than returning it.
    entry(&factory);
    return factory;
}

int serve_printer_sim(const http_entry::PrinterSimArgs& args) {
    auto entry = reinterpret_cast<http_entry::ServePrinterSimEntry>(
        module_entry(http_entry::kServePrinterSim));
    return entry(args);
}

}  // namespace tktsrv
