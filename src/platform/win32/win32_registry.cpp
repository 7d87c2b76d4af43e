// Windows adapter of the registry port.
#include "platform/win32/win32_registry.h"

#include <windows.h>

#include "platform/win32/win32_handles.h"

namespace tktsrv {
namespace {

// Every RegRoot value maps to HKEY_LOCAL_MACHINE; the argument is not consulted.
HKEY root_key(RegRoot) {
    return HKEY_LOCAL_MACHINE;
}

}  // namespace

std::optional<RegValue> Win32Registry::query(RegRoot root, const std::string& key,
                                             const std::string& name) {
    win32::RegKey k;
    if (::RegOpenKeyA(root_key(root), key.c_str(), k.put()) != ERROR_SUCCESS)
        return std::nullopt;
    // Type and size first, then the value into a buffer of that size.
    DWORD type = 0, size = 0;
    // With no buffer, this call only fills in the type and the byte count the value needs. A
    // missing value ends the query empty.
    if (::RegQueryValueExA(k.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    RegValue v;
    v.type = type;
    v.data.assign(size, '\0');
    // A zero-length value skips the second read and comes back with its type and empty data.
    if (size > 0) {
        DWORD got = size;
        if (::RegQueryValueExA(k.get(), name.c_str(), nullptr, &type,
                               reinterpret_cast<BYTE*>(v.data.data()), &got) != ERROR_SUCCESS)
            return std::nullopt;
        v.type = type;
        // The second read may report fewer bytes than the first, so the data is cut to what was
        // actually written.
        v.data.resize(got);
    }
    return v;
}

bool Win32Registry::set_text(RegRoot root, const std::string& key, const std::string& name,
                             const std::string& text) {
    win32::RegKey k;
    if (::RegCreateKeyA(root_key(root), key.c_str(), k.put()) != ERROR_SUCCESS)
        return false;
    // The length is the text's own: no terminating NUL is stored.
    return ::RegSetValueExA(k.get(), name.c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(text.data()),
                            static_cast<DWORD>(text.size())) == ERROR_SUCCESS;
}

bool Win32Registry::delete_value(RegRoot root, const std::string& key, const std::string& name) {
    win32::RegKey k;
    LONG rc = ::RegOpenKeyA(root_key(root), key.c_str(), k.put());
    // A key that does not exist holds no value, so deleting from it counts as done.
    if (rc == ERROR_FILE_NOT_FOUND)
        return true;
    if (rc != ERROR_SUCCESS)
        return false;
    rc = ::RegDeleteValueA(k.get(), name.c_str());
    // A value that is already gone also counts as success, so repeated deletes are harmless.
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

}  // namespace tktsrv
