/*
 * Drives end-to-end tests of the served page. The constructor starts a fake engine, launches the
 * program in serve mode with every folder set inside a temporary directory, and waits for it to
 * print its local address with a token. It then starts a headless Chromium-family browser over a
 * DevTools pipe, attaches a flat session to a new tab, fixes the viewport and loads the page.
 * Tests use eval, click, type, press and wait_until, which all send protocol commands through
 * call. The destructor shuts down in the reverse order, and logs gathers both logs for failure
 * messages.
 */
#include "ui/ui_session.h"

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/browser.h"

namespace tavrel::testing {
namespace {

// Reads the whole file as bytes each time, so polling re-reads the log from its start.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The serving mode prints the page's address (with its token) once it listens.
std::string wait_for_address(const std::filesystem::path& log, process::Child& program, double seconds) {
    // Compiled once; the address must include the token fragment, which the page needs.
    static const std::regex ADDRESS(R"(http://127\.0\.0\.1:[0-9]+/#token=[0-9A-Za-z]+)");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // Polls every 50 ms until the deadline. The search runs before the liveness check, so an
    // address printed just before the program exits is still returned.
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = read_file(log);
        std::smatch match;
        if (std::regex_search(text, match, ADDRESS)) return match.str();
        if (!program.running()) throw std::runtime_error("the program ended before serving:\n" + text);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("the program printed no address:\n" + read_file(log));
}

// One key as the input protocol wants it: key name, physical code, virtual key code, and the text
// it types (empty for keys that type nothing).
struct Key {
    const char* name;
    const char* code;
    int virtual_key;
    const char* text;
};

// press accepts only these six keys; anything else throws.
constexpr Key KEYS[] = {
    {"Tab", "Tab", 9, ""},          {"Enter", "Enter", 13, "\r"},
    {"Escape", "Escape", 27, ""},   {"ArrowDown", "ArrowDown", 40, ""},
    {"ArrowUp", "ArrowUp", 38, ""}, {" ", "Space", 32, " "},
};

}  // namespace

// A JSON string literal is also a valid JavaScript string literal, so selectors and text can be
// embedded in evaluated expressions with their quotes and backslashes escaped.
std::string js_string(const std::string& text) {
    json::Value value(text);
    return json::write(value, json::COMPACT_SORTED);
}

UiSession::UiSession(UiOptions options) {
    const auto browser = test_browser();
    // Checked first, so nothing is started when no browser is available.
    if (browser.empty()) throw std::runtime_error("no Chromium-family browser on this machine");

    engine_ = std::make_unique<fakes::FakeEngine>(std::move(options.engine_script));
    // The port the fake engine listens on is handed to the program through TAVREL_ENGINE_PORT
    // below.
    const int engine_port = engine_->listen();
    // The engine counts as installed when its program is in the runtime folder; the test
    // engine's program stands there, and the server already listening is adopted.
    std::filesystem::create_directories(folder() / "engine" / "engine");
    std::filesystem::copy_file(TAVREL_FAKE_ENGINE, folder() / "engine" / "engine" / "ollama");

    std::filesystem::create_directories(folder() / "data");
    // Runs before the program starts, so the program reads the prepared data at startup.
    if (options.prepare_data) options.prepare_data(folder() / "data");

    // Starts from the test's own environment and overrides only the program's folders and ports.
    auto environment = process::current_environment();
    process::set_variable(environment, "TAVREL_DATA_DIR", (folder() / "data").string());
    process::set_variable(environment, "TAVREL_ENGINE_DIR", (folder() / "engine").string());
    process::set_variable(environment, "TAVREL_ENGINE_PORT", std::to_string(engine_port));
    // The remembered sign-in's key file goes to the configuration folder: keep it in the test's.
    process::set_variable(environment, "XDG_CONFIG_HOME", (folder() / "config").string());
    // Links the user opens are written here instead of starting a browser.
    process::set_variable(environment, "TAVREL_BROWSER_LOG", opened_log().string());
    process::Options program;
    program.program = TAVREL_PROGRAM;
    program.arguments = {"--serve"};
    program.environment = environment;
    program.log_file = folder() / "program.log";
    program_ = std::make_unique<process::Child>(process::start(program));
    // Up to 30 seconds for the program to start serving; failure throws with the program's log.
    address_ = wait_for_address(program.log_file, *program_, 30);

    // The browser profile also lives in the temporary folder, so no state is shared with other
    // runs.
    auto arguments = headless_flags(folder() / "profile");
    arguments.push_back("about:blank");
    browser_ = std::make_unique<app::DevToolsPipe>(browser, arguments, folder() / "browser.log");
    json::Object create;
    create["url"] = "about:blank";
    // Attaching with flatten set makes later page commands carry the session id directly; call
    // relies on this.
    const auto target = json::text(call("Target.createTarget", create), "targetId");
    json::Object attach;
    attach["targetId"] = target;
    attach["flatten"] = true;
    session_ = json::text(call("Target.attachToTarget", attach), "sessionId");

    json::Object metrics;
    metrics["width"] = options.width;
    metrics["height"] = options.height;
    metrics["deviceScaleFactor"] = 1;
    metrics["mobile"] = false;
    // Scale factor 1 keeps the CSS pixel coordinates that click computes equal to input event
    // coordinates.
    call("Emulation.setDeviceMetricsOverride", metrics);
    // Needed so that Page.loadEventFired arrives for navigate and reload.
    call("Page.enable");
    // Every refusal of the page's security policy is kept, from the first script on, so
    // that a test can tell the page ran entirely within it.
    json::Object watch;
    watch["source"] =
        "window.policyViolations = [];"
        "document.addEventListener('securitypolicyviolation',"
        " (e) => window.policyViolations.push(e.violatedDirective + ' ' + e.blockedURI));";
    call("Page.addScriptToEvaluateOnNewDocument", watch);
    navigate(address_);
}

// Browser first, then the program's process tree, then the engine. A failure ending the program is
// swallowed so the engine is still stopped.
UiSession::~UiSession() {
    if (browser_) browser_->close(5);
    if (program_) {
        try {
            program_->end_tree(10, 5);
        } catch (const std::exception&) {
            // Nothing more to do in a destructor; the temporary folder goes anyway.
        }
    }
    if (engine_) engine_->stop();
}

json::Object UiSession::call(const std::string& method, json::Object params, double timeout) {
    // rfind with position 0 is a prefix test. Target and Browser commands go to the browser itself
    // with an empty session; all others go to the attached page.
    const bool browser_level = method.rfind("Target.", 0) == 0 || method.rfind("Browser.", 0) == 0;
    return browser_->call(method, params, browser_level ? std::string() : session_, timeout);
}

void UiSession::navigate(const std::string& address) {
    json::Object params;
    params["url"] = address;
    call("Page.navigate", params);
    // Waits up to 20 seconds for the load event and throws if it does not come.
    if (!browser_->wait_event("Page.loadEventFired", 20)) throw std::runtime_error("the page did not load");
}

void UiSession::reload() {
    call("Page.reload");
    if (!browser_->wait_event("Page.loadEventFired", 20)) throw std::runtime_error("the page did not reload");
}

// awaitPromise lets expressions return promises; returnByValue brings the result back as JSON. A
// thrown page exception becomes a C++ exception carrying its text, description and the expression.
json::Value UiSession::eval(const std::string& expression) {
    json::Object params;
    params["expression"] = expression;
    params["awaitPromise"] = true;
    params["returnByValue"] = true;
    const auto answer = call("Runtime.evaluate", params);
    if (const auto* details = json::object(answer, "exceptionDetails")) {
        std::string text = json::text(*details, "text");
        if (const auto* exception = json::object(*details, "exception"))
            text += " " + json::text(*exception, "description");
        throw std::runtime_error("page expression failed: " + text + "\nin: " + expression);
    }
    const auto* result = json::object(answer, "result");
    // A missing result or value becomes null rather than an error.
    if (!result) return nullptr;
    const auto* value = json::find(*result, "value");
    return value ? json::detached(*value) : json::Value(nullptr);
}

std::string UiSession::eval_text(const std::string& expression) {
    const auto value = eval(expression);
    // Strings are returned as they are; anything else is written as compact JSON, so the number 3
    // gives "3" and null gives "null".
    return value.is_string() ? std::string(value.as_string()) : json::write(value, json::COMPACT_SORTED);
}

bool UiSession::eval_bool(const std::string& expression) {
    const auto value = eval(expression);
    // Only a real true counts: a truthy number or string gives false, which is why wait_until
    // wraps its expression in !!( ).
    return value.is_bool() && value.as_bool();
}

// Evaluates at least once even with zero seconds, then every 100 ms until the deadline passes.
bool UiSession::wait_until(const std::string& expression, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (eval_bool("!!(" + expression + ")")) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void UiSession::press(const std::string& key, bool shift) {
    const Key* found = nullptr;
    for (const auto& candidate : KEYS) {
        if (key == candidate.name) found = &candidate;
    }
    if (!found) throw std::invalid_argument("unknown key " + key);
    json::Object down;
    // Keys that type a character (Enter, space) send keyDown with text; the others send
    // rawKeyDown. Modifier 8 is Shift in the protocol's bitmask.
    down["type"] = *found->text ? "keyDown" : "rawKeyDown";
    down["key"] = found->name;
    down["code"] = found->code;
    down["windowsVirtualKeyCode"] = found->virtual_key;
    down["nativeVirtualKeyCode"] = found->virtual_key;
    down["modifiers"] = shift ? 8 : 0;
    if (*found->text) {
        down["text"] = found->text;
        down["unmodifiedText"] = found->text;
    }
    call("Input.dispatchKeyEvent", down);
    json::Object up;
    up["type"] = "keyUp";
    up["key"] = found->name;
    up["code"] = found->code;
    up["windowsVirtualKeyCode"] = found->virtual_key;
    up["nativeVirtualKeyCode"] = found->virtual_key;
    up["modifiers"] = shift ? 8 : 0;
    call("Input.dispatchKeyEvent", up);
}

// Inserts the text as one input, without key events for each character.
void UiSession::type(const std::string& text) {
    json::Object params;
    params["text"] = text;
    call("Input.insertText", params);
}

// Scrolls the first match to the middle of the view, then takes the centre of its box; a box at x
// 100 and width 40 gives x 120. No match returns null and throws.
void UiSession::click(const std::string& selector) {
    const auto point =
        eval("(() => { const e = document.querySelector(" + js_string(selector) +
             "); if (!e) return null; e.scrollIntoView({block: 'center'});"
             " const r = e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()");
    if (!point.is_array()) throw std::runtime_error("nothing to click at " + selector);
    const double x = *json::as_number(point.as_array()[0]);
    const double y = *json::as_number(point.as_array()[1]);
    // A press then a release at the same point with click count 1 makes one left click.
    for (const char* type : {"mousePressed", "mouseReleased"}) {
        json::Object event;
        event["type"] = type;
        event["x"] = x;
        event["y"] = y;
        event["button"] = "left";
        event["clickCount"] = 1;
        call("Input.dispatchMouseEvent", event);
    }
}

void UiSession::choose_files(const std::string& selector, const std::filesystem::path& file) {
    json::Object get;
    get["depth"] = 0;
    // Depth 0 is enough, since only the root's node id is needed to run the query.
    const auto document = call("DOM.getDocument", get);
    const auto* root = json::object(document, "root");
    if (!root) throw std::runtime_error("no document");
    json::Object query;
    query["nodeId"] = json::integer(*root, "nodeId");
    query["selector"] = selector;
    const auto node = json::integer(call("DOM.querySelector", query), "nodeId");
    // The protocol answers node id 0 when the selector matches nothing.
    if (node == 0) throw std::runtime_error("no file input at " + selector);
    json::Object files;
    json::Array list;
    list.emplace_back(file.string());
    files["files"] = list;
    files["nodeId"] = node;
    call("DOM.setFileInputFiles", files);
}

// Fills the registration form field by field with a click then typing, and submits with Enter.
// Returns true only if the workspace shows; a form error or a 60-second timeout gives false.
bool UiSession::try_register(bool remember, const std::string& password) {
    if (!wait_until("!document.getElementById('auth').hidden", 20)) {
        throw std::runtime_error("the sign-in screen did not show\n" + logs());
    }
    click("#tab-register");
    const std::pair<const char*, std::string> fields[] = {
        {"name", "Marie Dupont"}, {"email", "marie@exemple.fr"}, {"company", "Dupont SARL"},
        {"domain", "Plomberie"},  {"location", "Lyon, France"},  {"password", password},
    };
    for (const auto& [name, value] : fields) {
        click(std::string("#register-form [name=") + name + "]");
        type(value);
    }
    if (remember) click("#register-form [name=remember]");
    // The password field is focused again, because clicking the remember box moved focus away, and
    // Enter must submit from a form field.
    click("#register-form [name=password]");
    press("Enter");
    // Registration derives the password key: allow it time.
    return wait_until(
               "!document.getElementById('app').hidden || "
               "document.querySelector('#register-form [data-error]').textContent !== ''",
               60) &&
           eval_bool("!document.getElementById('app').hidden");
}

void UiSession::register_account(bool remember) {
    // Throws with the form's error text and both logs if registration fails.
    if (!try_register(remember, "un-mot-de-passe-solide")) {
        throw std::runtime_error("the workspace did not show after registration: " +
                                 eval_text("document.querySelector('#register-form [data-error]').textContent") + "\n" +
                                 logs());
    }
}

std::string UiSession::error_of(const std::string& form_selector) {
    // If no [data-error] element sits under the form, textContent is read on null and eval throws.
    return eval_text("document.querySelector(" + js_string(form_selector + " [data-error]") + ").textContent");
}

std::string UiSession::policy_violations() {
    // The placeholder tells a missing watcher apart from an empty list, which gives an empty
    // string.
    return eval_text("(window.policyViolations || ['no watcher']).join('\\n')");
}

std::string UiSession::logs() const {
    // The program log is kept whole; the browser log is cut to its last 4000 bytes.
    return "--- program log ---\n" + read_file(temp_.path() / "program.log") + "\n--- browser log (end) ---\n" + [&] {
        const auto text = read_file(temp_.path() / "browser.log");
        return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
    }();
}

}  // namespace tavrel::testing
