#include "web/browser_links.h"

#include <gtest/gtest.h>

#include "base/refusal.h"

namespace tavrel::web {
namespace {

// The launcher seam records what would be handed to the browser.
struct Recorder {
    std::vector<std::string> opened;
    bool answer = true;
    Launcher launcher() {
        return [this](const std::string& url) {
            opened.push_back(url);
            return answer;
        };
    }
};

TEST(BrowserLinks, GoogleSearchFormEncodesTheTrimmedQuery) {
    Recorder browser;
    EXPECT_TRUE(google_search("  prix des œufs & lait 100%\n", browser.launcher()));
    EXPECT_EQ(browser.opened,
              std::vector<std::string>{"https://www.google.com/search?q=prix+des+%C5%93ufs+%26+lait+100%25"});
    browser.answer = false;
    EXPECT_FALSE(google_search("x", browser.launcher()));

    browser.answer = true;
    const std::string limit = " " + std::string(1999, 'a') + "é ";  // 2000 characters once trimmed
    EXPECT_TRUE(google_search(limit, browser.launcher()));
    for (const std::string& bad : {std::string(" \t\n"), std::string(), std::string(2000, 'a') + "é"}) {
        browser.opened.clear();
        try {
            google_search(bad, browser.launcher());
            ADD_FAILURE() << "accepted " << bad.size() << " bytes";
        } catch (const Refusal& r) {
            EXPECT_STREQ(r.what(), "Indiquez une recherche de 2 000 caractères maximum.");
        }
        EXPECT_TRUE(browser.opened.empty());
    }
}

TEST(BrowserLinks, OpenSourceTakesHttpsLinksAsTheyStand) {
    Recorder browser;
    for (const char* url : {"https://www.canada.ca/fr.html#haut", "https://site.test:8443/a?b=c"})
        EXPECT_TRUE(open_source(url, browser.launcher()));
    EXPECT_EQ(browser.opened,
              (std::vector<std::string>{"https://www.canada.ca/fr.html#haut", "https://site.test:8443/a?b=c"}));
    for (const char* url : {"http://site.test/", "https://user:pw@site.test/", "https://user@site.test/",
                            "file:///etc/passwd", "javascript:alert(1)", "site.test", ""}) {
        try {
            open_source(url, browser.launcher());
            ADD_FAILURE() << "accepted " << url;
        } catch (const Refusal& r) {
            EXPECT_STREQ(r.what(), "Lien HTTPS invalide.") << url;
        }
    }
    EXPECT_EQ(browser.opened.size(), 2u);
}

}  // namespace
}  // namespace tavrel::web
