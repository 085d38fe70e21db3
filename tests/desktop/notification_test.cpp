#include "desktop/notification_layout.h"

#include <gtest/gtest.h>

#include "desktop/printers.h"

#include <string>
#include <vector>

namespace tavrel::desktop {
namespace {

using Lines = std::vector<std::string>;

json::Object payload(std::string task, std::string action, std::string window) {
    return json::Object{{"token", "t-1"}, {"index", 2},       {"count", 5},
                        {"task", task},   {"action", action}, {"window", window}};
}

// The texts a scene draws, in drawing order.
Lines texts(const Scene& scene) {
    Lines out;
    for (const DrawOp& op : scene) {
        if (op.kind == DrawOp::Kind::text) out.push_back(op.text);
    }
    return out;
}

// The body lines a scene draws: the texts between the progress line and the footer.
Lines body_shown(const Scene& scene) {
    Lines all = texts(scene);
    return Lines(all.begin() + 2, all.end() - 3);
}

TEST(ApprovalLayout, SitsInTheBottomRightCornerOfTheScreen) {
    struct Case {
        Area screen;
        Area expected;
    };
    const Case cases[] = {
        {{0, 0, 1920, 1080}, {1448, 728, 1908, 1028}},
        // Narrower than the window: full width, so its left edge is 12 px left of the screen's.
        {{100, 0, 500, 800}, {88, 448, 488, 748}},
        {{-1280, 0, 0, 1024}, {-472, 672, -12, 972}},
        {{0, 0, 1024, 250}, {552, -52, 1012, 198}},
    };
    for (const Case& c : cases) EXPECT_EQ(approval_rect(c.screen), c.expected) << c.screen.left;
}

TEST(ApprovalLayout, WrapWidthFollowsTheWindowWidth) {
    EXPECT_EQ(approval_wrap_width(460), 52);
    EXPECT_EQ(approval_wrap_width(400), 45);
    EXPECT_EQ(approval_wrap_width(207), 20);
    EXPECT_EQ(approval_wrap_width(223), 22);
    EXPECT_EQ(approval_wrap_width(10), 20);
}

TEST(ApprovalLayout, WrapsLikeTheReferenceImplementation) {
    struct Case {
        const char* text;
        int width;
        Lines lines;
    };
    const Case cases[] = {
#include "desktop/wrap_cases.inc"
    };
    for (const Case& c : cases) EXPECT_EQ(wrap_paragraph(c.text, c.width), c.lines) << c.text << " / " << c.width;
}

TEST(ApprovalLayout, WrapsAtSpacesKeepingBlankLines) {
    EXPECT_EQ(wrap_paragraph("", 20), Lines{""});
    EXPECT_EQ(wrap_paragraph("     ", 20), Lines{""});
    EXPECT_EQ(wrap_paragraph("Saisir la référence du produit", 20), (Lines{"Saisir la référence", "du produit"}));
    // A word too long for a line fills what is left of the current one first.
    EXPECT_EQ(wrap_paragraph("ab cdefghijklmnopqrstuvwxyz", 20), (Lines{"ab cdefghijklmnopqrs", "tuvwxyz"}));
    // Hyphens are not break points.
    EXPECT_EQ(wrap_paragraph("aaaaaaaaaa-bbbbbbbbbbb", 20), (Lines{"aaaaaaaaaa-bbbbbbbbb", "bb"}));
}

TEST(ApprovalLayout, BodyHoldsTaskActionAndWindowOnTheirOwnLines) {
    EXPECT_EQ(approval_body(payload("Commande", "Saisir \"AB-12\"", "Fenêtre trouvée : Bloc-notes\nAprès"), 460),
              (Lines{"Commande", "Saisir \"AB-12\"", "Fenêtre trouvée : Bloc-notes", "Après"}));
    // Missing fields count as empty; Windows line ends are one break.
    json::Object sparse{{"task", "T"}, {"window", "a\r\nb\rc"}};
    EXPECT_EQ(approval_body(sparse, 460), (Lines{"T", "", "a", "b", "c"}));
    std::string long_action(60, 'x');
    EXPECT_EQ(approval_body(payload("T", long_action, "W"), 460),
              (Lines{"T", std::string(52, 'x'), std::string(8, 'x'), "W"}));
    EXPECT_EQ(approval_body(payload("T", std::string(30, 'y'), "W"), 200),
              (Lines{"T", std::string(20, 'y'), std::string(10, 'y'), "W"}));
}

TEST(ApprovalLayout, TwelveLinesScrollThreeAtATimeWithinBounds) {
    std::string window;
    for (int n = 3; n <= 12; ++n) window += (n > 3 ? "\n" : "") + std::string("ligne ") + std::to_string(n);
    json::Object twelve = payload("ligne 1", "ligne 2", window);
    auto lines_from = [](int first) {
        Lines out;
        for (int n = first; n < first + 7; ++n) out.push_back("ligne " + std::to_string(n));
        return out;
    };
    const std::uint64_t towards_user = static_cast<std::uint64_t>(static_cast<std::uint16_t>(-120)) << 16;
    const std::uint64_t away_from_user = std::uint64_t{120} << 16;

    int offset = 0;
    Scene scene = approval_scene(twelve, 460, 300, offset);
    EXPECT_EQ(body_shown(scene), lines_from(1));
    EXPECT_EQ(texts(scene)[9], "En pause · Molette pour lire la suite");

    offset = scroll_offset(offset, towards_user);
    EXPECT_EQ(body_shown(approval_scene(twelve, 460, 300, offset)), lines_from(4));
    offset = scroll_offset(offset, towards_user);
    EXPECT_EQ(offset, 6);
    EXPECT_EQ(body_shown(approval_scene(twelve, 460, 300, offset)), lines_from(6));
    EXPECT_EQ(offset, 5);  // kept within the last page while drawing
    offset = scroll_offset(offset, away_from_user);
    EXPECT_EQ(body_shown(approval_scene(twelve, 460, 300, offset)), lines_from(3));
    offset = scroll_offset(scroll_offset(offset, away_from_user), away_from_user);
    EXPECT_EQ(offset, 0);

    // Seven lines or fewer: nothing to scroll, and the footer says so.
    int short_offset = 3;
    Scene short_scene = approval_scene(payload("a", "b", "c"), 460, 300, short_offset);
    EXPECT_EQ(short_offset, 0);
    EXPECT_EQ(body_shown(short_scene), (Lines{"a", "b", "c"}));
    EXPECT_EQ(texts(short_scene).back(), "Autoriser et continuer");
    EXPECT_EQ(texts(short_scene)[5], "En pause · Votre application reste active");
}

TEST(ApprovalLayout, ButtonZones) {
    auto at = [](int x, int y) { return static_cast<std::int64_t>((y << 16) | x); };
    struct Case {
        int x, y;
        std::optional<bool> expected;
    };
    const int w = 460, h = 300;
    const Case cases[] = {
        {18, h - 48, false},        {148, h - 14, false},       {80, 270, false},  // "Arrêter"
        {164, h - 48, true},        {w - 18, h - 14, true},     {300, 270, true},  // "Autoriser et continuer"
        {150, 270, std::nullopt},   {17, 270, std::nullopt},    {w - 17, 270, std::nullopt},
        {80, h - 13, std::nullopt}, {80, h - 49, std::nullopt}, {300, 20, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(approval_button(at(c.x, c.y), w, h), c.expected) << c.x << "," << c.y;
    // The coordinates are the two low words, unsigned: higher bits are ignored.
    EXPECT_EQ(approval_button(at(300, 270) | (std::int64_t{1} << 40), w, h), true);
    // A narrow window's allow button ends 18 px before its right edge.
    EXPECT_EQ(approval_button(at(380, 270), 400, h), true);
    EXPECT_EQ(approval_button(at(383, 270), 400, h), std::nullopt);
}

TEST(ApprovalLayout, SceneFollowsTheLayoutTable) {
    int offset = 0;
    Scene scene = approval_scene(payload("Commande", "Saisir", "Bloc-notes"), 400, 280, offset);
    ASSERT_EQ(scene.size(), 12u);
    EXPECT_EQ(scene[0], fill_op(0, 0, 400, 280, rgb(39, 44, 64)));
    EXPECT_EQ(scene[1], fill_op(0, 0, 5, 280, rgb(163, 143, 244)));
    EXPECT_EQ(scene[2], text_op(20, 16, rgb(239, 241, 251), 18, 500, "✦ Tavrel · Votre accord"));
    EXPECT_EQ(scene[3], text_op(20, 44, rgb(239, 241, 251), 13, 500, "Geste 2 / 5 · F8 STOP"));
    EXPECT_EQ(scene[6], text_op(20, 112, rgb(239, 241, 251), 14, 500, "Bloc-notes"));
    EXPECT_EQ(scene[7], text_op(20, 204, rgb(183, 192, 213), 12, 500, "En pause · Votre application reste active"));
    EXPECT_EQ(scene[8], fill_op(18, 232, 130, 34, rgb(76, 64, 83)));
    EXPECT_EQ(scene[9], text_op(35, 240, rgb(239, 241, 251), 15, 500, "Arrêter"));
    EXPECT_EQ(scene[10], fill_op(164, 232, 218, 34, rgb(118, 91, 208)));
    EXPECT_EQ(scene[11], text_op(183, 240, rgb(239, 241, 251), 15, 500, "Autoriser et continuer"));
}

}  // namespace
}  // namespace tavrel::desktop
