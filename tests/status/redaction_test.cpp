/*
 * Redactor is checked to replace every occurrence of any of its secrets with a fixed four-star
 * mark, whatever the secret's length. remember_secrets is checked to collect the passwords and
 * keys an App holds into a set that keeps what it already had. The first test is a table of texts
 * and secret sets. The second sets each secret holder of a test App in turn, gathers after each,
 * and then changes one holder to see that earlier secrets stay.
 */
#include "status/redaction.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "fakes/test_site.h"

namespace tktsrv {
namespace {

TEST(Redaction, EverySecretIsBlottedWhateverItsLength) {
    struct Case {
        const char* what;
        std::set<std::string> secrets;
        std::string text, shown;
    } cases[] = {
        {"one character", {"7"}, "clave 7 rechazada (7)", "clave **** rechazada (****)"},
        {"three characters", {"Zq8"}, "Zq8 o xZq8x", "**** o x****x"},
        {"a long one", {"4815162342"}, "CommonTables 4815162342.mdb", "CommonTables ****.mdb"},
        {"one inside another", {"pass", "password1"}, "password1 / pass", "**** / ****"},
        {"overlapping", {"abcd", "cdef"}, "xabcdefx", "x****x"},
        {"side by side", {"ab"}, "ababX", "****X"},
        {"a secret that is the mark's own character", {"*"}, "a*b**c", "a****b****c"},
        {"nothing to blot", {"Zq8pass77"}, "sin clave", "sin clave"},
        {"an empty secret is none", {""}, "texto", "texto"},
        {"the whole text", {"Other0pass"}, "Other0pass", "****"},
    };
    for (const auto& c : cases) {
        // A fresh Redactor is built from each case's set.
        EXPECT_EQ(Redactor(c.secrets).blot(c.text), c.shown) << c.what;
    }
}

TEST(Redaction, EveryPasswordAndKeyTheProgramHoldsIsASecret) {
    testing::TestSite site;
    App& app = *site.app;
    // The table gets 125 rows and 6 columns so that cells (68, 0) and (68, 1) exist.
    app.HFGLabels = Table(125, 6);
    struct Case {
        const char* what;
        std::function<void(const std::string&)> hold;
    } cases[] = {
        {"the database password", [&](const std::string& s) { app.g.GLOBAL_DB_PASSWORD = s; }},
        {"the database key", [&](const std::string& s) { app.db_key.constant = s; }},
        {"the fallback password", [&](const std::string& s) { app.HFGLabels.set_cell(68, 0, s); }},
        {"the second password cell",
         [&](const std::string& s) { app.HFGLabels.set_cell(68, 1, s); }},
    };
    std::set<std::string> known;
    int n = 0;
    for (const auto& c : cases) {
        // A one-character secret each: short ones are secrets too.
        const std::string secret(1, static_cast<char>('A' + n++));
        c.hold(secret);
        // known accumulates across iterations. Each blot checks that the secret just set is in it.
        remember_secrets(app, known);
        EXPECT_EQ(Redactor(known).blot("clave " + secret), "clave ****") << c.what;
    }
    // Those held before stay secrets when the program holds others.
    app.g.GLOBAL_DB_PASSWORD = "E";
    remember_secrets(app, known);
    // "A" is no longer held, since GLOBAL_DB_PASSWORD now holds "E", yet it is still blotted. The
    // set only grows.
    EXPECT_EQ(Redactor(known).blot("A B C D E"), "**** **** **** **** ****");
}

}  // namespace
}  // namespace tktsrv
