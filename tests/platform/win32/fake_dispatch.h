// An in-process automation object for tests: records every Invoke (dispatch
// id, flags, the arguments in the caller's order) and answers through a
// function the test gives.
#pragma once

// windows.h comes before the headers that build on it.
// clang-format off
#include <windows.h>
#include <oaidl.h>
// clang-format on

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/win32/com_dispatch.h"
#include "platform/win32/win32_text.h"

namespace tktsrv::testing {

class FakeDispatch final : public IDispatch {
public:
    struct Call {
        DISPID id = 0;
        WORD flags = 0;
        std::vector<win32::Variant> args;  // the caller's order (DISPPARAMS holds them reversed)
    };
    // Fills the result, or returns a failure (with the exception record).
    using Answer = std::function<HRESULT(const Call&, VARIANT* result, EXCEPINFO* info)>;

    // A new object, owned by the returned pointer; `self` (when given) points
    // at it for the test to inspect.
    static win32::Dispatch make(Answer answer = {}, std::map<std::string, DISPID> names = {},
                                FakeDispatch** self = nullptr) {
        auto* d = new FakeDispatch(std::move(answer), std::move(names));
        if (self)
            *self = d;
        return win32::Dispatch(d);
    }

    std::vector<Call> calls;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = --refs_;
        if (n == 0)
            delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                            DISPID* ids) override {
        for (UINT i = 0; i < count; ++i) {
            auto it = names_.find(win32::narrow(names[i]));
            if (it == names_.end())
                return DISP_E_UNKNOWNNAME;
            ids[i] = it->second;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* info, UINT*) override {
        Call call;
        call.id = id;
        call.flags = flags;
        for (UINT i = params ? params->cArgs : 0; i > 0; --i) {
            win32::Variant v;
            ::VariantCopy(v.get(), &params->rgvarg[i - 1]);
            call.args.push_back(std::move(v));
        }
        calls.push_back(call);
        return answer_ ? answer_(calls.back(), result, info) : S_OK;
    }

private:
    FakeDispatch(Answer answer, std::map<std::string, DISPID> names)
        : answer_(std::move(answer)), names_(std::move(names)) {}

    std::atomic<ULONG> refs_{1};
    Answer answer_;
    std::map<std::string, DISPID> names_;
};

inline win32::Variant variant_i4(std::int32_t v) {
    win32::Variant out;
    out.get()->vt = VT_I4;
    out.get()->lVal = v;
    return out;
}
inline win32::Variant variant_r8(double v) {
    win32::Variant out;
    out.get()->vt = VT_R8;
    out.get()->dblVal = v;
    return out;
}
inline win32::Variant variant_bool(bool v) {
    win32::Variant out;
    out.get()->vt = VT_BOOL;
    out.get()->boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
    return out;
}
inline win32::Variant variant_date(double serial) {
    win32::Variant out;
    out.get()->vt = VT_DATE;
    out.get()->date = serial;
    return out;
}
inline win32::Variant variant_object(const win32::Dispatch& d) {
    win32::Variant out;
    out.get()->vt = VT_DISPATCH;
    out.get()->pdispVal = d.get();
    d->AddRef();
    return out;
}
inline win32::Variant variant_text(const std::string& cp1252) {
    win32::Variant out;
    out.get()->vt = VT_BSTR;
    out.get()->bstrVal = win32::Bstr(cp1252).release();
    return out;
}

}  // namespace tktsrv::testing
