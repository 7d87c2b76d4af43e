// Windows: late-bound calls through IDispatch, with the control's exceptions
// turned into tktsrv::Error (number and description), and the in-process
// objects this program hands to a control.
#pragma once

// windows.h comes before the headers that build on it.
// clang-format off
#include <windows.h>
#include <oaidl.h>
// clang-format on

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datetime.h"
#include "platform/win32/win32_handles.h"

namespace tktsrv::win32 {

using Dispatch = ComPtr<IDispatch>;

// Error numbers the runtime gave for failures around automation objects.
inline constexpr std::int32_t kCannotCreateObject = 429;  // "ActiveX component can't create object"
inline constexpr std::int32_t kObjectRequired = 424;      // "Object required"

// One argument of a call, in the order the caller writes it.
class Arg {
public:
    static Arg text(std::string_view cp1252);
    static Arg i4(std::int32_t v);
    static Arg r8(double v);
    static Arg boolean(bool v);
    static Arg object(IDispatch* d);  // shares a reference
    static Arg missing();             // an optional argument left out
    const VARIANT* get() const { return v_.get(); }

private:
    Variant v_;
};

// Makes an object by programmatic identifier (CLSIDFromProgID, CoCreateInstance);
// raises 429 naming the identifier when it is not registered or cannot start.
Dispatch create_object(const std::string& progid);

// Calls a member by dispatch id; args in the caller's order (they are put in
// reverse order into DISPPARAMS, as IDispatch expects). flags: DISPATCH_METHOD,
// DISPATCH_PROPERTYGET (or both), DISPATCH_PROPERTYPUT.
Variant invoke(IDispatch* target, DISPID id, WORD flags, const std::vector<Arg>& args,
               const std::string& what);
// The dispatch id of a member name (GetIDsOfNames); raises 438 when unknown.
DISPID dispid_of(IDispatch* target, const std::string& name);
// invoke() by name.
Variant call(IDispatch* target, const std::string& name, WORD flags,
             const std::vector<Arg>& args = {});
inline Variant get(IDispatch* target, const std::string& name, const std::vector<Arg>& args = {}) {
    return call(target, name, DISPATCH_PROPERTYGET | DISPATCH_METHOD, args);
}
void put(IDispatch* target, const std::string& name, const Arg& value);

// Conversions of a result, raising 13 "Type mismatch" as the runtime did.
std::int32_t to_i4(const Variant& v, const std::string& what);
double to_r8(const Variant& v, const std::string& what);
bool to_bool(const Variant& v, const std::string& what);
std::string to_text(const Variant& v, const std::string& what);
DateTime to_date(const Variant& v, const std::string& what);
Dispatch to_object(const Variant& v, const std::string& what);
// The elements of a one-dimensional array result, each as a VARIANT.
std::vector<Variant> to_elements(const Variant& v, const std::string& what);

// An automation error (HRESULT and EXCEPINFO) as tktsrv::Error.
[[noreturn]] void raise_com(HRESULT hr, const EXCEPINFO* info, const std::string& what);

// A small in-process automation object: named properties holding values,
// readable and writable through IDispatch. The record arguments this program
// passes to a control are made of it.
Dispatch make_property_bag(const std::vector<std::pair<std::string, Variant>>& properties);

}  // namespace tktsrv::win32
