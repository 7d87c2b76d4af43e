// Windows adapter of the processes port.
#include "platform/win32/win32_processes.h"

// windows.h comes before the headers that build on it.
// clang-format off
#include <windows.h>
#include <psapi.h>
// clang-format on

#include "platform/win32/win32_handles.h"

namespace tktsrv {
namespace {

// Query-information and read-memory rights: enough to read the module path.
constexpr DWORD kQueryRights = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;  // 0x410
// Terminate and query-information rights.
constexpr DWORD kTerminateRights = PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION;  // 0x401
static_assert(kQueryRights == 0x410 && kTerminateRights == 0x401);
constexpr DWORD kModuleRoom = 50;

std::string quote_argument(const std::string& a) {
    if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos)
        return a;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : a) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

}  // namespace

std::string win32_command_line(const std::string& program, const std::vector<std::string>& args) {
    std::string line = "\"" + program + "\"";
    for (const auto& a : args) line += " " + quote_argument(a);
    return line;
}

Win32Processes::Win32Processes(EnumFn enumerate) : enumerate_(std::move(enumerate)) {
    if (!enumerate_) {
        enumerate_ = [](std::uint32_t* ids, std::uint32_t bytes, std::uint32_t* returned) {
            DWORD got = 0;
            bool ok = ::EnumProcesses(reinterpret_cast<DWORD*>(ids), bytes, &got) != 0;
            *returned = got;
            return ok;
        };
    }
}

std::vector<std::uint32_t> Win32Processes::enumerate_ids() {
    // Grown by doubling while the system fills the whole buffer.
    std::uint32_t size = 8;
    std::uint32_t returned = 96;
    std::vector<std::uint32_t> ids;
    while (returned >= size) {
        size *= 2;
        ids.assign(size / 4, 0);
        if (!enumerate_(ids.data(), size, &returned))
            return {};
    }
    ids.resize(returned / 4);
    return ids;
}

std::vector<Processes::Process> Win32Processes::list() {
    std::vector<Process> out;
    for (std::uint32_t id : enumerate_ids()) {
        Process p;
        p.id = id;
        win32::Handle h(::OpenProcess(kQueryRights, FALSE, id));
        if (h) {
            p.handle = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(h.get()));
            HMODULE modules[kModuleRoom];
            DWORD needed = 0;
            if (::EnumProcessModules(h.get(), modules, sizeof modules, &needed)) {
                char name[MAX_PATH];
                DWORD n = ::GetModuleFileNameExA(h.get(), modules[0], name, MAX_PATH);
                p.module_path.assign(name, n);
            }
        }
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<Processes::StepFailure> Win32Processes::terminate(std::uint32_t id) {
    std::vector<StepFailure> failures;
    win32::Handle h(::OpenProcess(kTerminateRights, FALSE, id));
    // The exit code read is the one the process is ended with, as before; a
    // process that could not be opened fails all three steps, each reported.
    DWORD code = 0;
    if (!::GetExitCodeProcess(h.get(), &code))
        failures.push_back({Step::kReadExitCode, static_cast<std::int32_t>(::GetLastError())});
    if (!::TerminateProcess(h.get(), code))
        failures.push_back({Step::kTerminate, static_cast<std::int32_t>(::GetLastError())});
    // Closed here rather than by the wrapper: its failure is worth a trace too.
    if (!::CloseHandle(h.release()))
        failures.push_back({Step::kCloseHandle, static_cast<std::int32_t>(::GetLastError())});
    return failures;
}

Processes::Started Win32Processes::start(const std::string& program,
                                         const std::vector<std::string>& args) {
    std::string line = win32_command_line(program, args);
    std::string folder = program.substr(
        0, program.find_last_of("\\/") == std::string::npos ? 0 : program.find_last_of("\\/"));
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOWMINNOACTIVE;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                          CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS, nullptr,
                          folder.empty() ? nullptr : folder.c_str(), &si, &pi)) {
        return {0, static_cast<std::int32_t>(::GetLastError())};
    }
    win32::Handle process(pi.hProcess), thread(pi.hThread);
    return {pi.dwProcessId, 0};
}

std::uint32_t Win32Processes::self_id() {
    return ::GetCurrentProcessId();
}

}  // namespace tktsrv
