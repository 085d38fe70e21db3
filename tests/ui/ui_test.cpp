// End-to-end paths through the real program and a real browser: each test registers a
// fresh account in a fresh data folder and uses the page the way a person would.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>

#include "app/browser.h"
#include "store/store.h"
#include "ui/ui_session.h"

namespace tavrel::testing {
namespace {

// The engine lists the fast model, so the workspace warms it up and becomes ready; its
// answer mixes every piece of markup the page must render, or refuse to render.
constexpr const char* ENGINE_SCRIPT = R"({
  "models": ["qwen3:1.7b"],
  "chat": {
    "pieces": ["Voici **la réponse** du modèle.\n\n```\n<b>pas du HTML</b>\n```\n",
               "Lisez [le guide](https://exemple.fr/guide), pas <img src=x onerror=\"window.pwned=1\"> ",
               "ni [ceci](javascript:window.pwned=2)."],
    "metrics": {"eval_count": 120, "eval_duration": 2000000000}
  }
})";

const char* const LAST_ASSISTANT = "[...document.querySelectorAll('#messages .message.assistant')].pop()";
const char* const ASSISTANT_TEXTS =
    "[...document.querySelectorAll('#messages .message.assistant:not(.pending)')].map(m => m.textContent).join('\\n')";

bool wait_for_file_text(const std::filesystem::path& file, const std::string& text) {
    for (int i = 0; i < 100; ++i) {
        std::ifstream in(file, std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (content.find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (test_browser().empty()) GTEST_SKIP() << "no Chromium-family browser on this machine";
    }

    // Whatever the path, the page never needed anything its strict policy refuses: no
    // inline handler or style attribute, no remote resource, no evaluated text.
    void TearDown() override {
        if (session_) {
            EXPECT_EQ(session_->policy_violations(), "");
        }
    }

    UiSession& start(bool register_account = true, std::function<void(const std::filesystem::path&)> prepare = {}) {
        UiOptions options;
        options.prepare_data = std::move(prepare);
        options.engine_script = json::parse(ENGINE_SCRIPT).as_object();
        session_ = std::make_unique<UiSession>(std::move(options));
        if (register_account) session_->register_account(true);
        return *session_;
    }

    // Types a message into the chat box and sends it with Enter.
    void send(const std::string& text) {
        session_->click("#chat-input");
        session_->type(text);
        session_->press("Enter");
    }

    bool visible(const std::string& id) {
        return session_->eval_bool("(() => { const e = document.getElementById(" + js_string(id) +
                                   "); return !!e && e.getClientRects().length > 0; })()");
    }

    std::unique_ptr<UiSession> session_;
};

TEST_F(UiTest, RegisteredUserGetsExactAnswerKeepsItOnReloadAndSignsOut) {
    auto& ui = start();
    EXPECT_EQ(ui.eval_text("document.querySelector('.nav-item[aria-current=page]').dataset.page"), "Assistant");
    EXPECT_EQ(ui.eval_text("document.getElementById('account-line').textContent"), "Marie Dupont · marie@exemple.fr");
    EXPECT_EQ(ui.eval_text("document.getElementById('chat-domain').textContent"), "Plomberie");

    send("combien font 12 * 7");
    ASSERT_TRUE(ui.wait_until(std::string(ASSISTANT_TEXTS) + ".includes('84')")) << ui.logs();
    EXPECT_TRUE(ui.wait_until("document.getElementById('chat-input').value === ''"))
        << "an accepted message leaves the box";
    EXPECT_EQ(ui.eval_text("document.querySelector('#messages .message.user').textContent"),
              "Vous\u00a0: combien font 12 * 7");

    // A link in an answer opens in the user's browser through the system; the page itself
    // never navigates.
    send("Carte de Montréal");
    const std::string map_link =
        "[...document.querySelectorAll('#messages button.link')].find(b => "
        "b.title.startsWith('https://www.google.com/maps/search/'))";
    ASSERT_TRUE(ui.wait_until(map_link)) << ui.eval_text("document.getElementById('messages').textContent");
    const auto target = ui.eval_text(map_link + ".title");
    EXPECT_NE(target.find("Montr%C3%A9al"), std::string::npos) << target;
    const auto address = ui.eval_text("location.href");
    ui.eval(map_link + ".scrollIntoView({block: 'center'})");
    ui.click("#messages .message:last-child button.link");
    ASSERT_TRUE(wait_for_file_text(ui.opened_log(), target)) << ui.logs();
    EXPECT_EQ(ui.eval_text("location.href"), address);

    // A reload loses the address's token but not the window's session; the page reads the
    // snapshot again and shows the same conversation.
    ui.reload();
    ASSERT_TRUE(
        ui.wait_until("!document.getElementById('app').hidden && " + std::string(ASSISTANT_TEXTS) + ".includes('84')"))
        << ui.logs();
    EXPECT_EQ(ui.eval_text("document.querySelector('.conversation-list .active').textContent"), "combien font 12 * 7×");

    ui.click(".nav-item[data-page='Paramètres']");
    ui.click("#logout");
    ASSERT_TRUE(ui.wait_until("!document.getElementById('auth').hidden")) << ui.logs();
    // An account exists now, so the sign-in form is the one offered.
    EXPECT_TRUE(visible("login-form"));
    EXPECT_FALSE(visible("register-form"));
    ui.reload();
    ASSERT_TRUE(ui.wait_until("!document.getElementById('auth').hidden")) << "signing out forgets the session";
}

TEST_F(UiTest, ModelAnswerIsRenderedSafelyWithItsMetrics) {
    auto& ui = start();
    // The served workspace starts its engine for the first question that needs it.
    send("Rédige une phrase d’accueil pour mes clients.");
    ASSERT_TRUE(ui.wait_until(std::string(ASSISTANT_TEXTS) + ".includes('ni ')", 60))
        << ui.eval_text("document.getElementById('messages').textContent") << "\n"
        << ui.eval_text("document.getElementById('engine-pill-text').textContent") << "\n"
        << ui.logs();
    EXPECT_TRUE(ui.wait_until("document.getElementById('engine-pill').classList.contains('ready')"));
    EXPECT_EQ(ui.eval_text("document.getElementById('engine-pill-text').textContent"), "IA locale prête · mode rapide");
    const std::string last = LAST_ASSISTANT;
    EXPECT_EQ(ui.eval_text(last + ".querySelector('strong').textContent"), "la réponse");
    EXPECT_EQ(ui.eval_text(last + ".querySelector('pre code').textContent"), "<b>pas du HTML</b>");
    // Nothing in an answer becomes markup; the model's link to a page it never read is
    // dropped by the system, and the javascript: one stays plain text.
    EXPECT_EQ(ui.eval_text("document.querySelectorAll('#messages img, #messages a, #messages b').length"), "0");
    EXPECT_EQ(ui.eval_text("document.querySelectorAll('#messages button.link').length"), "0")
        << ui.eval_text(last + ".textContent");
    EXPECT_NE(ui.eval_text(last + ".textContent").find("ceci (javascript:window.pwned=2)"), std::string::npos)
        << ui.eval_text(last + ".textContent");
    EXPECT_EQ(ui.eval_text("String(window.pwned)"), "undefined");
    // 120 tokens in 2 s.
    ASSERT_TRUE(ui.wait_until("document.getElementById('metrics').textContent.includes('jetons')"));
    const auto metrics = ui.eval_text("document.getElementById('metrics').textContent");
    EXPECT_EQ(metrics.rfind("Réponse en ", 0), 0u) << metrics;
    EXPECT_NE(metrics.find("60\u00a0jetons/s"), std::string::npos) << metrics;
}

TEST_F(UiTest, ImportedCsvShowsItsCardAndIsSearchableWhileRefusalsAreShown) {
    auto& ui = start();
    ui.click(".nav-item[data-page='Documents']");
    ASSERT_TRUE(visible("import-form"));

    const auto csv = ui.folder() / "inventaire.csv";
    std::ofstream(csv, std::ios::binary) << "reference;designation;categorie;quantite\n"
                                            "RS-16;Raccord à sertir 16 mm;Raccords;12\n"
                                            "TB-20;Tube multicouche 20 mm;Tubes;40\n";
    ui.choose_files("#file-input", csv);
    ASSERT_TRUE(
        ui.wait_until("[...document.querySelectorAll('#document-cards h3')].some(h => h.textContent === "
                      "'inventaire.csv')",
                      30))
        << ui.eval_text("document.querySelector('#import-form [data-error]').textContent") << ui.logs();
    EXPECT_NE(ui.eval_text("document.querySelector('#document-cards .card-meta').textContent").find("passage"),
              std::string::npos);
    EXPECT_TRUE(ui.eval_bool("document.getElementById('import-progress').hidden"));

    ui.click("#search-form [name=query]");
    ui.type("RS-16");
    ui.press("Enter");
    ASSERT_TRUE(ui.wait_until("document.querySelector('#search-hits li strong')")) << ui.logs();
    EXPECT_EQ(ui.eval_text("document.querySelector('#search-hits li strong').textContent"), "inventaire.csv");
    EXPECT_NE(ui.eval_text("document.querySelector('#search-hits .hit-text').textContent").find("RS-16"),
              std::string::npos);

    // The system's own sentence reaches the user, next to the control that caused it.
    const auto program = ui.folder() / "outil.exe";
    std::ofstream(program, std::ios::binary) << "MZ";
    ui.choose_files("#file-input", program);
    ASSERT_TRUE(ui.wait_until("document.querySelector('#import-form [data-error]').textContent !== ''", 30));
    EXPECT_EQ(ui.eval_text("document.querySelector('#import-form [data-error]').textContent"),
              "outil.exe\u00a0: Format non pris en charge.");
    EXPECT_EQ(ui.eval_text("document.querySelectorAll('#document-cards .card').length"), "1");
}

TEST_F(UiTest, KeyboardAloneReachesTheChatSendsAndClosesDialogs) {
    auto& ui = start();
    ui.eval("document.activeElement.blur()");
    bool reached = false;
    std::string without_ring;
    for (int i = 0; i < 40 && !reached; ++i) {
        ui.press("Tab");
        // Whatever the keyboard focuses shows a ring.
        if (!ui.eval_bool("(() => { const e = document.activeElement; if (e === document.body) return true;"
                          " const s = getComputedStyle(e);"
                          " return s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) >= 2; })()")) {
            without_ring += ui.eval_text("document.activeElement.outerHTML.slice(0, 80)") + "\n";
        }
        reached = ui.eval_text("document.activeElement.id") == "chat-input";
    }
    ASSERT_TRUE(reached) << "Tab never reached the chat box";
    EXPECT_EQ(without_ring, "");

    ui.type("combien font 6 * 7");
    ui.press("Enter");
    ASSERT_TRUE(ui.wait_until(std::string(ASSISTANT_TEXTS) + ".includes('42')")) << ui.logs();

    // Enter on a focused button opens its dialog; Escape closes it, changes nothing and
    // gives the focus back.
    ui.eval("document.querySelector('.conversation-delete').focus()");
    ui.press("Enter");
    ASSERT_TRUE(ui.wait_until("document.getElementById('confirm-dialog').open"));
    EXPECT_TRUE(ui.eval_bool("document.getElementById('confirm-dialog').contains(document.activeElement)"));
    ui.press("Escape");
    ASSERT_TRUE(ui.wait_until("!document.getElementById('confirm-dialog').open"));
    EXPECT_TRUE(ui.eval_bool("document.activeElement.classList.contains('conversation-delete')"));
    EXPECT_TRUE(ui.wait_until(std::string(ASSISTANT_TEXTS) + ".includes('42')", 1));
}

TEST_F(UiTest, TooLongMessageShowsTheSystemSentenceAndKeepsTheText) {
    auto& ui = start();
    send(std::string(6001, 'a'));
    ASSERT_TRUE(ui.wait_until("document.getElementById('chat-error').textContent !== ''")) << ui.logs();
    EXPECT_EQ(ui.eval_text("document.getElementById('chat-error').textContent"),
              "Écrivez une demande de 6 000 caractères maximum.");
    EXPECT_EQ(ui.eval_text("document.getElementById('chat-input').value.length"), "6001");
    EXPECT_EQ(ui.eval_text("document.getElementById('chat-error').getAttribute('role')"), "alert");
}

TEST_F(UiTest, NothingOverflowsSidewaysAt980By680) {
    auto& ui = start(false);
    ASSERT_TRUE(ui.wait_until("!document.getElementById('auth').hidden")) << ui.logs();
    const std::string fits =
        "document.documentElement.scrollWidth <= 980 && [...document.querySelectorAll('.page, .messages, .panel')]"
        ".filter(e => e.getClientRects().length).every(e => e.scrollWidth <= e.clientWidth + 1)";
    EXPECT_TRUE(ui.eval_bool(fits)) << "sign-in screen";
    ui.click("#tab-register");
    EXPECT_TRUE(ui.eval_bool(fits)) << "registration form";
    // A refused registration shows the system's sentence under the form and signs nobody in.
    ASSERT_FALSE(ui.try_register(false, "court"));
    EXPECT_EQ(ui.error_of("#register-form"), "Mot de passe : entre 10 et 256 caractères.");
    EXPECT_TRUE(ui.eval_bool(fits)) << "registration form with its error";
    ui.reload();
    ui.register_account(false);
    for (const char* page : {"Assistant", "Documents", "Tâches", "Workflows", "Paramètres"}) {
        ui.click(std::string(".nav-item[data-page='") + page + "']");
        EXPECT_TRUE(ui.eval_bool(fits)) << page << " scrollWidth "
                                        << ui.eval_text("document.documentElement.scrollWidth");
    }
}

TEST_F(UiTest, SettingsAreSavedAndReadBackAfterReload) {
    auto& ui = start();
    ui.click(".nav-item[data-page='Paramètres']");
    ui.click("#security-form input[value=pro]");
    ASSERT_TRUE(
        ui.wait_until("document.getElementById('status-text').textContent === 'Niveau de sécurité mis à jour.'"))
        << ui.error_of("#security-form");

    EXPECT_EQ(ui.eval_text("document.querySelector('#domain-form [name=notes]').value"), "Entreprise : Dupont SARL");
    ui.click("#domain-form [name=notes]");
    ui.eval(
        "(() => { const t = document.querySelector('#domain-form [name=notes]');"
        " t.setSelectionRange(t.value.length, t.value.length); })()");
    ui.type(" · chauffage au sol");
    ui.click("#domain-form [type=submit]");
    ASSERT_TRUE(ui.wait_until(
        "document.getElementById('status-text').textContent === 'Tavrel se spécialise maintenant en Plomberie.'"))
        << ui.error_of("#domain-form");

    // Two different new passwords are caught before anything is sent; a wrong current
    // password is the system's refusal.
    const std::pair<const char*, const char*> passwords[] = {{"current_password", "pas-le-bon-mot"},
                                                             {"password", "nouveau-mot-de-passe"},
                                                             {"confirm", "autre-mot-de-passe"}};
    for (const auto& [name, value] : passwords) {
        ui.click(std::string("#password-form [name=") + name + "]");
        ui.type(value);
    }
    ui.press("Enter");
    EXPECT_EQ(ui.error_of("#password-form"), "Les deux nouveaux mots de passe ne sont pas identiques.");
    ui.eval("document.querySelector('#password-form [name=confirm]').value = 'nouveau-mot-de-passe'");
    ui.press("Enter");
    ASSERT_TRUE(
        ui.wait_until("document.querySelector('#password-form [data-error]').textContent.startsWith('Courriel')"))
        << ui.error_of("#password-form");
    EXPECT_EQ(ui.error_of("#password-form"), "Courriel ou mot de passe incorrect.");

    ui.reload();
    ASSERT_TRUE(ui.wait_until("!document.getElementById('app').hidden")) << ui.logs();
    ui.click(".nav-item[data-page='Paramètres']");
    EXPECT_TRUE(ui.eval_bool("document.querySelector('#security-form input[value=pro]').checked"));
    EXPECT_EQ(ui.eval_text("document.querySelector('#domain-form [name=notes]').value"),
              "Entreprise : Dupont SARL · chauffage au sol");
    EXPECT_EQ(ui.eval_text("document.querySelector('#location-form [name=location]').value"), "Lyon, France");
    EXPECT_EQ(ui.eval_text("document.querySelector('#model-form input:checked').value"), "qwen3:1.7b");
}

// A task of an older single-user library, as that version stored it: one typed text
// whose reference is the task's parameter, in Notepad on a single screen.
constexpr const char* LEGACY_TASK = R"({
  "id": "ancienne-tache", "name": "Saisir une référence",
  "description": "Saisir la référence du produit dans le bon de commande.",
  "steps": [{"kind": "text", "text": "AB-1234", "timestamp": "2025-03-01T09:00:00+00:00", "elapsed": 1.5,
             "window": {"hwnd": 4242, "pid": 77, "thread": 78, "class": "Notepad", "maximized": false,
                        "title": "Sans titre - Bloc-notes", "exe": "C:\\Windows\\System32\\notepad.exe",
                        "rect": [100, 100, 900, 700]},
             "screen": 0, "position": [400, 300], "bindings": [{"name": "REFERENCE", "example": "AB-1234"}]}],
  "events": [], "layout": [[0, 0, 1920, 1080]],
  "execution": {"mode": "shared", "screen": 0, "rect": [0, 0, 1920, 1080]},
  "parameters": [{"name": "REFERENCE", "label": "Référence du produit", "example": "AB-1234"}],
  "learning_version": 2, "learning_note": ""
})";

TEST_F(UiTest, RecoveredTaskIsPreparedWithItsParameterAndItsTestEndsWithAReport) {
    auto& ui = start(true, [](const std::filesystem::path& data) {
        store::Store old(data / "tavrel.sqlite3");
        old.save("task", json::parse(LEGACY_TASK).as_object());
    });
    ui.click(".nav-item[data-page='Paramètres']");
    ui.click("#import-legacy");
    ASSERT_TRUE(ui.wait_until("document.getElementById('confirm-dialog').open"));
    ui.click("#confirm-ok");
    ASSERT_TRUE(ui.wait_until("document.querySelectorAll('#task-cards .card').length === 1", 20))
        << ui.error_of("#legacy-panel") << ui.logs();

    ui.click(".nav-item[data-page='Tâches']");
    const std::string card = "document.querySelector('#task-cards .card')";
    EXPECT_EQ(ui.eval_text(card + ".querySelector('h3').textContent"), "Saisir une référence");
    EXPECT_EQ(ui.eval_text(card + ".querySelector('.badge').textContent"), "À tester et valider");
    EXPECT_EQ(ui.eval_text(card + ".querySelector('.chips').textContent"), "notepad");

    // The preparation asks for the parameter, offering the demonstrated value.
    ui.click("#task-cards .card button.primary");
    ASSERT_TRUE(ui.wait_until("document.getElementById('run-dialog').open"));
    EXPECT_EQ(ui.eval_text("document.querySelector('#run-tasks label span').textContent"), "Référence du produit");
    EXPECT_EQ(ui.eval_text("document.querySelector('#run-tasks input[data-param=REFERENCE]').value"), "AB-1234");
    EXPECT_EQ(ui.eval_text("document.querySelector('#run-form input[name=mode]:checked').value"), "test");
    EXPECT_TRUE(ui.eval_bool("document.getElementById('run-confirm-line').hidden"));
    ui.eval("document.querySelector('#run-tasks input[data-param=REFERENCE]').value = ''");
    ui.click("#run-tasks input[data-param=REFERENCE]");
    ui.type("ZX-9876");
    ui.click("#run-submit");
    ASSERT_TRUE(ui.wait_until("!document.getElementById('run-dialog').open", 10)) << ui.error_of("#run-form");

    // Notepad is not open on this desktop: the test ends before its first gesture and the
    // report, written into the conversation, says how.
    ASSERT_TRUE(ui.wait_until(std::string(ASSISTANT_TEXTS) + ".includes('Compte rendu — Saisir une référence')", 40))
        << ui.logs();
    // The end of the run brings the conversation, with its report, into view.
    EXPECT_TRUE(
        ui.wait_until("document.querySelector('.nav-item[aria-current=page]').dataset.page === 'Assistant'", 5));
    EXPECT_NE(ui.eval_text(std::string(LAST_ASSISTANT) + ".textContent").find("Exécution"), std::string::npos);
    EXPECT_TRUE(ui.wait_until("document.getElementById('stop-button').hidden", 5)) << "the run is over";
}

// The served program has no desktop to record from: starting a demonstration is
// refused with the system's sentence, shown where the user asked, and nothing starts.
TEST_F(UiTest, DemonstrationRefusedWithoutDesktopIsExplainedAndNothingStarts) {
    auto& ui = start();
    ui.click(".nav-item[data-page='Tâches']");
    ASSERT_TRUE(visible("record-form"));
    ui.click("#record-start");
    ASSERT_TRUE(ui.wait_until("document.querySelector('#record-form [data-error]').textContent !== ''", 10))
        << ui.logs();
    EXPECT_EQ(ui.error_of("#record-form"), "Capture indisponible dans ce test.");
    EXPECT_FALSE(visible("recording-panel"));
    EXPECT_TRUE(visible("record-form"));
    EXPECT_TRUE(ui.eval_bool("document.getElementById('stop-button').hidden"));
}

}  // namespace
}  // namespace tavrel::testing
