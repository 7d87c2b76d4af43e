// HKEY_LOCAL_MACHINE in memory: values by key and name (without regard to
// case), with their types, so tests can plant what an installer left.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/registry.h"
#include "platform/vbtext.h"

namespace tktsrv::testing {

class FakeRegistry : public Registry {
public:
    std::optional<RegValue> query(RegRoot, const std::string& key,
                                  const std::string& name) override {
        auto it = values.find(id(key, name));
        if (it == values.end())
            return std::nullopt;
        return it->second;
    }
    bool set_text(RegRoot, const std::string& key, const std::string& name,
                  const std::string& text) override {
        if (refuse_writes)
            return false;
        values[id(key, name)] = {regtype::kSz, text};
        return true;
    }
    bool delete_value(RegRoot, const std::string& key, const std::string& name) override {
        values.erase(id(key, name));
        return true;
    }

    void put(const std::string& key, const std::string& name, RegValue v) {
        values[id(key, name)] = std::move(v);
    }
    // The stored text of a REG_SZ value; empty when missing.
    std::optional<std::string> text(const std::string& key, const std::string& name) const {
        auto it = values.find(id(key, name));
        if (it == values.end())
            return std::nullopt;
        return it->second.data;
    }

    std::map<std::pair<std::string, std::string>, RegValue> values;
    bool refuse_writes = false;  // as a key the user has no rights on

private:
    static std::pair<std::string, std::string> id(const std::string& key, const std::string& name) {
        return {vb::upper(key), vb::upper(name)};
    }
};

}  // namespace tktsrv::testing
