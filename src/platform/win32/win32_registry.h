// Windows: the registry port over the Reg* API, HKEY_LOCAL_MACHINE only.
#pragma once

#include "platform/registry.h"

namespace tktsrv {

class Win32Registry : public Registry {
public:
    std::optional<RegValue> query(RegRoot root, const std::string& key,
                                  const std::string& name) override;
    bool set_text(RegRoot root, const std::string& key, const std::string& name,
                  const std::string& text) override;
    bool delete_value(RegRoot root, const std::string& key, const std::string& name) override;
};

}  // namespace tktsrv
