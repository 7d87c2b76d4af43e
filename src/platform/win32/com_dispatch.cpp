// Windows: late-bound automation calls and the property-bag object.
#include "platform/win32/com_dispatch.h"

#include <objbase.h>

#include <atomic>

#include "platform/error.h"
#include "platform/win32/win32_text.h"

namespace tktsrv::win32 {
namespace {

// Converts the string and frees it, then sets the caller's pointer to null so it cannot be freed a
// second time. A null BSTR gives empty text.
std::string take_bstr(BSTR& s) {
    std::string out = s ? narrow(std::wstring_view(s, ::SysStringLen(s))) : std::string();
    ::SysFreeString(s);
    s = nullptr;
    return out;
}

[[noreturn]] void type_mismatch(const std::string& what) {
    throw Error(13, "Type mismatch", what);
}

// VariantChangeType writes into a fresh Variant. Any result other than S_OK becomes error 13
// naming what.
Variant converted(const Variant& v, VARTYPE to, const std::string& what) {
    Variant out;
    // A reference is read through; Empty and Null are not numbers or text.
    if (::VariantChangeType(out.put(), const_cast<VARIANT*>(v.get()), 0, to) != S_OK)
        type_mismatch(what);
    return out;
}

}  // namespace

Arg Arg::text(std::string_view cp1252) {
    Arg a;
    a.v_.get()->vt = VT_BSTR;
    a.v_.get()->bstrVal = Bstr(cp1252).release();
    return a;
}
Arg Arg::i4(std::int32_t v) {
    Arg a;
    a.v_.get()->vt = VT_I4;
    a.v_.get()->lVal = v;
    return a;
}
Arg Arg::r8(double v) {
    Arg a;
    a.v_.get()->vt = VT_R8;
    a.v_.get()->dblVal = v;
    return a;
}
Arg Arg::boolean(bool v) {
    Arg a;
    a.v_.get()->vt = VT_BOOL;
    a.v_.get()->boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
    return a;
}
// The AddRef gives the Arg its own reference to d, and the caller keeps its own.
Arg Arg::object(IDispatch* d) {
    Arg a;
    a.v_.get()->vt = VT_DISPATCH;
    a.v_.get()->pdispVal = d;
    if (d)
        d->AddRef();
    return a;
}
// VT_ERROR with DISP_E_PARAMNOTFOUND is the automation convention for an optional argument that is
// left out.
Arg Arg::missing() {
    Arg a;
    a.v_.get()->vt = VT_ERROR;
    a.v_.get()->scode = DISP_E_PARAMNOTFOUND;
    return a;
}

// A control's own exception (DISP_E_EXCEPTION with an EXCEPINFO) keeps its number, description and
// source. Any other HRESULT maps to the runtime's numbered message, or else to the HRESULT itself
// with the system's text.
void raise_com(HRESULT hr, const EXCEPINFO* info, const std::string& what) {
    if (hr == DISP_E_EXCEPTION && info) {
        EXCEPINFO e = *info;
        // The deferred fill-in runs before the strings are read, since they may be empty until it
        // does.
        if (e.pfnDeferredFillIn)
            e.pfnDeferredFillIn(&e);
        std::string description = take_bstr(e.bstrDescription);
        std::string source = take_bstr(e.bstrSource);
        BSTR help = e.bstrHelpFile;
        // The help file is not used but is still freed, as the other two strings are.
        take_bstr(help);
        // scode wins over wCode. An scode in FACILITY_CONTROL with code 13 becomes 13, while an
        // scode of any other facility keeps the whole HRESULT value.
        std::int32_t number = e.scode != 0 ? static_cast<std::int32_t>(e.scode) : e.wCode;
        // Errors of the runtime's own family keep their short number (429, 13...).
        if (e.scode != 0 && HRESULT_FACILITY(e.scode) == FACILITY_CONTROL)
            number = HRESULT_CODE(e.scode);
        if (description.empty())
            description = "Automation error";
        // The control's source names the error where it gave one. Otherwise the error names the
        // member or identifier that the caller passed.
        throw Error(number, description, source.empty() ? what : source);
    }
    switch (hr) {
        case DISP_E_MEMBERNOTFOUND:
        case DISP_E_UNKNOWNNAME:
            throw Error(438, "Object doesn't support this property or method", what);
        case DISP_E_TYPEMISMATCH:
            throw Error(13, "Type mismatch", what);
        case DISP_E_BADPARAMCOUNT:
            throw Error(450, "Wrong number of arguments or invalid property assignment", what);
        case DISP_E_PARAMNOTOPTIONAL:
            throw Error(449, "Argument not optional", what);
        case DISP_E_OVERFLOW:
            throw Error(6, "Overflow", what);
        default:
            throw Error(static_cast<std::int32_t>(hr),
                        "Automation error: " + system_message(static_cast<std::uint32_t>(hr)),
                        what);
    }
}

Dispatch create_object(const std::string& progid) {
    CLSID clsid;
    std::wstring wide = widen(progid);
    // An unregistered identifier fails here, before any object is started, with its own 429 text.
    HRESULT hr = ::CLSIDFromProgID(wide.c_str(), &clsid);
    if (FAILED(hr))
        throw Error(kCannotCreateObject,
                    "ActiveX component can't create object: " + progid + " is not registered",
                    progid);
    Dispatch d;
    // Both in-process and out-of-process servers are allowed, and the object must offer IDispatch.
    hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                            IID_IDispatch, reinterpret_cast<void**>(d.put()));
    // !d also catches a success code that leaves no interface.
    if (FAILED(hr) || !d)
        throw Error(kCannotCreateObject,
                    "ActiveX component can't create object: " + progid + " (" +
                        system_message(static_cast<std::uint32_t>(hr)) + ")",
                    progid);
    return d;
}

Variant invoke(IDispatch* target, DISPID id, WORD flags, const std::vector<Arg>& args,
               const std::string& what) {
    if (!target)
        throw Error(kObjectRequired, "Object required", what);
    // IDispatch takes the arguments last one first.
    std::vector<VARIANT> reversed(args.size());
    // The VARIANTs are copied bitwise, so reversed borrows the strings and objects of args. That
    // holds only while args lives, which is until invoke returns.
    for (std::size_t i = 0; i < args.size(); ++i) reversed[args.size() - 1 - i] = *args[i].get();
    DISPPARAMS params{};
    params.rgvarg = reversed.empty() ? nullptr : reversed.data();
    params.cArgs = static_cast<UINT>(reversed.size());
    // A property put must name its value argument DISPID_PROPERTYPUT. rgdispidNamedArgs points at
    // named_put, which lives until Invoke returns.
    DISPID named_put = DISPID_PROPERTYPUT;
    if (flags & DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &named_put;
        params.cNamedArgs = 1;
    }
    Variant result;
    EXCEPINFO info{};
    UINT arg_error = 0;
    HRESULT hr =
        target->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                       (flags & DISPATCH_PROPERTYPUT) ? nullptr : result.put(), &info, &arg_error);
    // Only failure codes raise. A success code other than S_OK passes with whatever result was
    // set.
    if (FAILED(hr))
        raise_com(hr, &info, what);
    return result;
}

DISPID dispid_of(IDispatch* target, const std::string& name) {
    if (!target)
        throw Error(kObjectRequired, "Object required", name);
    std::wstring wide = widen(name);
    // GetIDsOfNames takes non-const name pointers, so the wide string's own buffer is passed.
    LPOLESTR names[1] = {wide.data()};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = target->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr))
        throw Error(438, "Object doesn't support this property or method: " + name, name);
    return id;
}

// The dispatch id is looked up on each call and is not cached.
Variant call(IDispatch* target, const std::string& name, WORD flags, const std::vector<Arg>& args) {
    return invoke(target, dispid_of(target, name), flags, args, name);
}

void put(IDispatch* target, const std::string& name, const Arg& value) {
    invoke(target, dispid_of(target, name), DISPATCH_PROPERTYPUT, {value}, name);
}

std::int32_t to_i4(const Variant& v, const std::string& what) {
    return converted(v, VT_I4, what).get()->lVal;
}
double to_r8(const Variant& v, const std::string& what) {
    return converted(v, VT_R8, what).get()->dblVal;
}
bool to_bool(const Variant& v, const std::string& what) {
    return converted(v, VT_BOOL, what).get()->boolVal != VARIANT_FALSE;
}
// Empty is handled first and reads as empty text.
std::string to_text(const Variant& v, const std::string& what) {
    if (v.type() == VT_EMPTY)
        return {};
    Variant t = converted(v, VT_BSTR, what);
    BSTR s = t.get()->bstrVal;
    return s ? narrow(std::wstring_view(s, ::SysStringLen(s))) : std::string();
}
DateTime to_date(const Variant& v, const std::string& what) {
    // VT_DATE is the automation day serial, days from 1899-12-30 with the time as a fraction, read
    // through DateTime::from_serial.
    return DateTime::from_serial(converted(v, VT_DATE, what).get()->date);
}
Dispatch to_object(const Variant& v, const std::string& what) {
    const VARIANT* p = v.get();
    // Accepts a by-reference object, a direct object, or an IUnknown that answers for IDispatch. A
    // null pointer or any other type raises 424.
    if (p->vt == (VT_DISPATCH | VT_BYREF) && p->ppdispVal)
        return Dispatch::share(*p->ppdispVal);
    if (p->vt == VT_DISPATCH && p->pdispVal)
        return Dispatch::share(p->pdispVal);
    if (p->vt == VT_UNKNOWN && p->punkVal) {
        Dispatch d;
        if (SUCCEEDED(p->punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(d.put()))))
            return d;
    }
    throw Error(kObjectRequired, "Object required", what);
}

std::vector<Variant> to_elements(const Variant& v, const std::string& what) {
    const VARIANT* p = v.get();
    if (!(p->vt & VT_ARRAY))
        type_mismatch(what);
    // The array may come by reference (VT_ARRAY | VT_BYREF), as out-parameters do.
    SAFEARRAY* sa = (p->vt & VT_BYREF) ? (p->pparray ? *p->pparray : nullptr) : p->parray;
    if (!sa || ::SafeArrayGetDim(sa) != 1)
        type_mismatch(what);
    // lo 0 and hi -1 start out as an empty range.
    LONG lo = 0, hi = -1;
    ::SafeArrayGetLBound(sa, 1, &lo);
    ::SafeArrayGetUBound(sa, 1, &hi);
    // The element type is the VT bits left under VT_ARRAY and VT_BYREF. For an array of Variant,
    // each element is copied whole.
    VARTYPE element = static_cast<VARTYPE>(p->vt & VT_TYPEMASK);
    std::vector<Variant> out;
    for (LONG i = lo; i <= hi; ++i) {
        Variant e;
        if (element == VT_VARIANT) {
            if (FAILED(::SafeArrayGetElement(sa, &i, e.put())))
                type_mismatch(what);
        } else {
            // Scalars only: read into the VARIANT's value field.
            VARIANT* raw = e.put();
            // Types that own memory or do not fit the 8-byte value field are refused. The rest are
            // copied straight into llVal and tagged with the element type.
            if (element == VT_BSTR || element == VT_DISPATCH || element == VT_UNKNOWN ||
                element == VT_DECIMAL || element == VT_RECORD ||
                FAILED(::SafeArrayGetElement(sa, &i, &raw->llVal)))
                type_mismatch(what);
            raw->vt = element;
        }
        out.push_back(std::move(e));
    }
    return out;
}

namespace {

// The property bag: IDispatch over a list of named values.
class PropertyBag final : public IDispatch {
public:
    // The bag holds its own copy of the list, so later puts do not touch the caller's vector.
    explicit PropertyBag(const std::vector<std::pair<std::string, Variant>>& properties)
        : properties_(properties) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out)
            return E_POINTER;
        // Answers only for IUnknown and IDispatch, both with the same pointer, so the object has
        // one identity.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The count is atomic so that AddRef and Release may come from other threads. It starts at 1
    // for the reference its creator holds.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = --refs_;
        if (n == 0)
            delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        if (n)
            *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // Matching ignores case, and with duplicate names the last match wins because the loop does
    // not stop. Ids are position + 1, so none is 0. An unknown name gets DISPID_UNKNOWN and makes
    // the call return DISP_E_UNKNOWNNAME, but the other names are still filled in.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                            DISPID* ids) override {
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
            std::string want = narrow(names[i]);
            for (std::size_t k = 0; k < properties_.size(); ++k) {
                if (::lstrcmpiA(properties_[k].first.c_str(), want.c_str()) == 0)
                    ids[i] = static_cast<DISPID>(k + 1);
            }
            if (ids[i] == DISPID_UNKNOWN)
                hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO*, UINT*) override {
        // Ids are position + 1 as given by GetIDsOfNames, so id 1 is the first property.
        if (id < 1 || static_cast<std::size_t>(id) > properties_.size())
            return DISP_E_MEMBERNOTFOUND;
        Variant& value = properties_[static_cast<std::size_t>(id - 1)].second;
        if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
            if (!params || params->cArgs != 1)
                return DISP_E_BADPARAMCOUNT;
            // VariantCopyInd stores the referenced value when the caller passes a reference, so
            // the bag keeps no pointer into the caller's memory.
            return ::VariantCopyInd(value.put(), &params->rgvarg[0]);
        }
        if (params && params->cArgs != 0)
            return DISP_E_BADPARAMCOUNT;
        // A get without a result slot succeeds and returns nothing.
        if (!result)
            return S_OK;
        return ::VariantCopy(result, value.get());
    }

private:
    std::atomic<ULONG> refs_{1};
    std::vector<std::pair<std::string, Variant>> properties_;
};

}  // namespace

Dispatch make_property_bag(const std::vector<std::pair<std::string, Variant>>& properties) {
    return Dispatch(new PropertyBag(properties));
}

}  // namespace tktsrv::win32
