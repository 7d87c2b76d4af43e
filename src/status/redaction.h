// Secrets kept out of every text the status board shows: an error text from a
// printer, the database engine or the shared error file may carry a password
// or the database key, and the snapshot is read by anyone who can see the
// program folder or the status page.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace tktsrv {

class App;

// Adds the passwords and the key the program holds now to those it held
// before: each database opened has had its own password, and an old one may
// still be quoted by a record written under it.
void remember_secrets(const App& app, std::set<std::string>& known);

class Redactor {
public:
    explicit Redactor(const std::set<std::string>& secrets);
    // `text` with every byte that belongs to an occurrence of a secret blotted
    // out: each run of such bytes becomes "****", whatever the secret's length.
    std::string blot(const std::string& text) const;

private:
    std::vector<std::string> secrets_;
};

}  // namespace tktsrv
