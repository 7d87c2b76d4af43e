#include "status/redaction.h"

#include <algorithm>

#include "core/app.h"

namespace tktsrv {

void remember_secrets(const App& app, std::set<std::string>& known) {
    known.insert(app.g.GLOBAL_DB_PASSWORD);
    known.insert(app.db_key.constant);
    const Table& labels = app.HFGLabels;
    if (labels.rows() > 68 && labels.cols() > 1) {
        known.insert(labels.cell(68, 0));
        known.insert(labels.cell(68, 1));
    }
}

Redactor::Redactor(const std::set<std::string>& secrets) {
    for (const auto& s : secrets)
        if (!s.empty())
            secrets_.push_back(s);
}

std::string Redactor::blot(const std::string& text) const {
    // Every occurrence is marked before anything is replaced, so that secrets
    // that overlap or sit side by side are blotted whole, and the mark of one
    // is never read as part of another.
    std::vector<bool> secret(text.size(), false);
    bool any = false;
    for (const auto& s : secrets_) {
        for (std::size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 1)) {
            std::fill(secret.begin() + static_cast<std::ptrdiff_t>(at),
                      secret.begin() + static_cast<std::ptrdiff_t>(at + s.size()), true);
            any = true;
        }
    }
    if (!any)
        return text;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!secret[i])
            out += text[i];
        else if (i == 0 || !secret[i - 1])
            out += "****";
    }
    return out;
}

}  // namespace tktsrv
