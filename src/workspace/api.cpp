/*
 * Dispatches named commands from the interface to the Controller and wraps every outcome in a JSON
 * reply. A fixed table maps each command name to a lambda that pulls and checks the fields it
 * needs, then calls the matching Controller method. invoke finds the entry, turns the request data
 * into an object, and converts exceptions into an {"ok": false, "error": ...} object. known lets
 * callers test a name without running it.
 */
#include "workspace/api.h"

#include <array>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/refusal.h"

namespace tavrel::workspace {
namespace {

// A required field absent from the request; its text is the field's name in quotes,
// which is what the interface expects to see.
class MissingField : public std::runtime_error {
public:
    explicit MissingField(std::string_view name) : std::runtime_error("'" + std::string(name) + "'") {}
};

// Unlike field, an absent value is an error here; MissingField carries only the quoted name.
const json::Value& required(const json::Object& data, std::string_view name) {
    const json::Value* value = json::present(data, name);
    if (value == nullptr) throw MissingField(name);
    return *value;
}

// An absent field becomes a null Value, so the handler decides what null means; set_security_mode
// receives it as its mode.
json::Value field(const json::Object& data, std::string_view name) {
    const json::Value* value = json::find(data, name);
    return value == nullptr ? json::Value() : json::detached(*value);
}

// An absent field is an empty list. A present non-array, or any non-string element, refuses the
// whole request with a message naming the field.
std::vector<std::string> text_list(const json::Object& data, std::string_view name) {
    std::vector<std::string> out;
    const json::Value* value = json::present(data, name);
    if (value == nullptr) return out;
    const std::string message = "Le champ « " + std::string(name) + " » doit être une liste de textes.";
    if (!value->is_array()) throw Refusal(message);
    for (const json::Value& item : value->as_array()) {
        if (!item.is_string()) throw Refusal(message);
        out.emplace_back(item.as_string());
    }
    return out;
}

using Handler = std::function<json::Value(Controller&, const json::Object&)>;

struct Command {
    std::string_view name;
    Handler run;
};

// Built once on first use. The array size must match the entry count: an extra entry fails to
// compile, while a missing one would leave a default entry with an empty name.
const std::array<Command, 30>& commands() {
    static const std::array<Command, 30> table{{
        {"snapshot", [](Controller& c, const json::Object&) -> json::Value { return c.snapshot(); }},
        {"sync", [](Controller& c, const json::Object&) -> json::Value { return c.sync(); }},
        {"conversation", [](Controller& c, const json::Object& d) -> json::Value { return c.manage_conversation(d); }},
        {"save_domain", [](Controller& c, const json::Object& d) -> json::Value { return c.save_domain(d); }},
        {"set_security_mode",
         [](Controller& c, const json::Object& d) -> json::Value { return c.set_security_mode(field(d, "mode")); }},
        {"web_source", [](Controller& c, const json::Object& d) -> json::Value { return c.web_source(d); }},
        {"import_document", [](Controller& c, const json::Object& d) -> json::Value { return c.import_document(d); }},
        {"stop", [](Controller& c, const json::Object&) -> json::Value { return c.stop(); }},
        {"search_documents",
         [](Controller& c, const json::Object& d) -> json::Value {
             return c.search_documents(json::text(d, "query"), text_list(d, "document_ids"));
         }},
        {"google_search",
         [](Controller& c, const json::Object& d) -> json::Value { return c.google_search(json::text(d, "query")); }},
        {"open_source",
         [](Controller& c, const json::Object& d) -> json::Value { return c.open_source(json::text(d, "url")); }},
        {"minimize",
         [](Controller& c, const json::Object&) -> json::Value {
             // The window commands do nothing when no window is attached and answer null.
             if (AppWindow* w = c.window.load()) w->minimize();
             return nullptr;
         }},
        {"maximize",
         [](Controller& c, const json::Object&) -> json::Value {
             if (AppWindow* w = c.window.load()) w->toggle_fullscreen();
             return nullptr;
         }},
        {"close",
         [](Controller& c, const json::Object&) -> json::Value {
             if (AppWindow* w = c.window.load()) w->destroy();
             return nullptr;
         }},
        {"set_model",
         [](Controller& c, const json::Object& d) -> json::Value { return c.set_model(required(d, "model")); }},
        {"install_ai", [](Controller& c, const json::Object&) -> json::Value { return c.install_ai(); }},
        {"restart_engine",
         [](Controller& c, const json::Object&) -> json::Value {
             c.restart_engine();
             return nullptr;
         }},
        {"chat",
         [](Controller& c, const json::Object& d) -> json::Value {
             return c.chat(required(d, "text"), text_list(d, "document_ids"));
         }},
        {"start_record", [](Controller& c, const json::Object& d) -> json::Value { return c.start_record(d); }},
        {"finish_record", [](Controller& c, const json::Object&) -> json::Value { return c.finish_record(); }},
        {"analyze", [](Controller& c, const json::Object& d) -> json::Value { return c.analyze(d); }},
        {"save_task",
         [](Controller& c, const json::Object& d) -> json::Value {
             // Checked here only for the MissingField text; the whole object still goes to
             // save_task.
             required(d, "name");
             required(d, "description");
             return c.save_task(d);
         }},
        {"discard_draft",
         [](Controller& c, const json::Object&) -> json::Value {
             c.discard_draft();
             return nullptr;
         }},
        {"delete_task", [](Controller& c, const json::Object& d) -> json::Value { return c.delete_task(d); }},
        {"task_detail",
         [](Controller& c, const json::Object& d) -> json::Value {
             const json::Value& id = required(d, "id");
             // A non-string id is answered like an unknown task.
             if (!id.is_string()) throw Refusal("Tâche introuvable.");
             return c.task_detail(id.as_string());
         }},
        {"validate_task", [](Controller& c, const json::Object& d) -> json::Value { return c.validate_task(d); }},
        {"save_workflow", [](Controller& c, const json::Object& d) -> json::Value { return c.save_workflow(d); }},
        {"delete_workflow", [](Controller& c, const json::Object& d) -> json::Value { return c.delete_workflow(d); }},
        {"run", [](Controller& c, const json::Object& d) -> json::Value { return c.run(d); }},
        {"decide", [](Controller& c, const json::Object& d) -> json::Value { return c.decide(d); }},
    }};
    return table;
}

json::Object failure(std::string text) {
    // Both an exception with empty text and a non-standard exception end up with this generic
    // message.
    if (text.empty()) text = "Une erreur inattendue est survenue.";
    return json::Object{{"ok", false}, {"error", std::move(text)}};
}

}  // namespace

// Linear search; with a duplicate name it answers true at the first entry, while invoke runs the
// last one.
bool Api::known(std::string_view method) {
    for (const Command& command : commands())
        if (command.name == method) return true;
    return false;
}

json::Object Api::invoke(std::string_view method, const json::Value& data) {
    const Command* command = nullptr;
    for (const Command& candidate : commands())
        if (candidate.name == method) command = &candidate;
    // An unknown name is a normal failure reply, not an exception.
    if (command == nullptr) return failure(std::string(UNKNOWN_COMMAND));
    try {
        static const json::Object empty;
        // Null data runs the command with an empty object, so commands that need no fields can be
        // called without data; the function-local static keeps that object alive for the call.
        const json::Object* fields = &empty;
        if (data.is_object())
            fields = &data.as_object();
        else if (!data.is_null())
            throw Refusal("Les données de la commande doivent être un objet.");
        json::Value result = command->run(controller_, *fields);
        // The handler's result, null included, is returned under "data".
        return json::Object{{"ok", true}, {"data", std::move(result)}};
    } catch (const std::exception& error) {
        return failure(error.what());
    } catch (...) {
        return failure("");
    }
}

}  // namespace tavrel::workspace
