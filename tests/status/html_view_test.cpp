// The status page, over sample snapshots.
#include "status/html_view.h"

#include <gtest/gtest.h>

#include "status/snapshot_fixture.h"

namespace tktsrv::status_view {
namespace {

using nlohmann::json;

// Snapshot texts are filled with markup in names, reasons, addresses, error lists and the machine
// name. The page must contain none of it raw, and the escaped forms must appear.
TEST(StatusView, ThePageEscapesEveryTextAndShowsNoUnknownField) {
    json s = fixture("trouble.json");
    s["printers"][1]["reason"] = "<script>alert(1)</script>";
    s["printers"][1]["address"] = "\"><img src=x onerror=alert(2)>";
    s["recent"][0]["name"] = "<b>t3</b>.ifh";
    s["recent"][0]["error"] = "a & b 'c'";
    s["errors"] = json::array({{{"time", "<i>"}, {"text", "</table><iframe>"}}});
    s["program"]["machine"] = "</title><script>";
    // Fields a reader does not know are never shown, whatever they hold.
    s["database"] = {{"password", "S3cr3tPw"}, {"key", "9876543210"}};
    // An unknown field inside a known object is not shown either.
    s["printers"][0]["password"] = "S3cr3tPw";
    const std::string page = render_html(s, kNow);
    // "'c'" is on the list because a single quote must come out as &#39;, as the check below
    // shows.
    for (const char* raw :
         {"<script", "<img", "<b>", "<iframe", "<i>", "</table><", "S3cr3tPw", "9876543210", "'c'"})
        EXPECT_EQ(page.find(raw), std::string::npos) << raw;
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(page.find("&lt;b&gt;t3&lt;/b&gt;.ifh"), std::string::npos);
    EXPECT_NE(page.find("a &amp; b &#39;c&#39;"), std::string::npos);
    // html_escape turns each of < > " & into its entity. The text around it stays as it is.
    EXPECT_EQ(html_escape("<a href=\"x\">&"), "&lt;a href=&quot;x&quot;&gt;&amp;");
}

TEST(StatusView, ThePageIsSelfContainedRefreshesAndMarksTroubledCardsRed) {
    // The third argument is the refresh period in seconds, written into the meta refresh tag.
    const std::string page = render_html(fixture("trouble.json"), kNow, 7);
    EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"7\">"), std::string::npos);
    // The page may load nothing from outside: no scripts, stylesheets, sources, imports or URLs.
    for (const char* external :
         {"<script", "<link", "src=", "@import", "url(", "http://", "https://"})
        EXPECT_EQ(page.find(external), std::string::npos) << external;
    // Printer 1 (Z due) and printer 2 (not connected) are both red, each with its reason.
    const auto card1 = page.find("<h3>Printer 1</h3>");
    const auto card2 = page.find("<h3>Printer 2</h3>");
    ASSERT_NE(card1, std::string::npos);
    ASSERT_NE(card2, std::string::npos);
    // The nearest "<section" before each printer heading must also be the nearest "card bad"
    // section, so that printer's own card is marked bad.
    EXPECT_EQ(page.rfind("<section class=\"card bad\">", card1), page.rfind("<section", card1));
    EXPECT_EQ(page.rfind("<section class=\"card bad\">", card2), page.rfind("<section", card2));
    EXPECT_NE(page.find("no answer to ping", card2), std::string::npos);
    EXPECT_NE(page.find("Z closure is due", card1), std::string::npos);

    const std::string well = render_html(fixture("all_well.json"), kNow);
    EXPECT_NE(well.find("<section class=\"card ok\">"), std::string::npos);
    EXPECT_EQ(well.find("card bad"), std::string::npos);
    // The chart: one bar per hour with a count, the busiest one the tallest.
    EXPECT_NE(well.find("<svg class=\"chart\""), std::string::npos);
    // The bar height scales against the busiest hour. 40 documents get the full 120 at y=16, so
    // the bars end at 136. 17 documents get 17/40×120 = 51, so y = 136−51 = 85. Bars are 30 apart
    // in x, so 09:00 is at 90 and 10:00 at 120.
    EXPECT_NE(well.find("<title>10:00 40 documents</title><rect x=\"120\" y=\"16\" width=\"26\" "
                        "height=\"120\"/>"),
              std::string::npos)
        << well;
    EXPECT_NE(well.find("<title>09:00 17 documents</title><rect x=\"90\" y=\"85\""),
              std::string::npos);
}

}  // namespace
}  // namespace tktsrv::status_view
