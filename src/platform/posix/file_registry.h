// POSIX adapter of the registry port: HKEY_LOCAL_MACHINE kept in a text file
// in the Registry Editor's REGEDIT4 form, which an administrator can read and
// edit by hand. The file is read again on every call, so that edits take
// effect at once, and rewritten whole through a temporary file and a rename,
// so that a crash never leaves it half-written. Lines the adapter does not
// understand are reported (file and line) and kept as they stand.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace tktsrv {

class FileRegistry : public Registry {
public:
    using Warn = std::function<void(const std::string&)>;
    // Problems found in the file go to warn (stderr when none is given),
    // once for each change of the file's content.
    explicit FileRegistry(std::string path, Warn warn = {});

    std::optional<RegValue> query(RegRoot root, const std::string& key,
                                  const std::string& name) override;
    bool set_text(RegRoot root, const std::string& key, const std::string& name,
                  const std::string& text) override;
    bool delete_value(RegRoot root, const std::string& key, const std::string& name) override;

    const std::string& path() const { return path_; }

    struct Document;

private:
    Document load();
    bool save(const Document& doc);
    void report(const std::vector<std::string>& problems, std::size_t content_hash);
    void remove_stale_temporaries();

    std::string path_;
    Warn warn_;
    std::vector<std::string> reported_;
    std::size_t reported_hash_ = 0;
};

}  // namespace tktsrv
