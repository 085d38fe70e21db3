#include "store/workspace.h"

namespace tavrel::store {
namespace {

std::string_view text_or_empty(const json::Object& record, std::string_view key) {
    const json::Value* v = record.if_contains(key);
    return v && v->is_string() ? std::string_view(v->get_string()) : std::string_view();
}

}  // namespace

json::Object initialize_assistant(Store& store) {
    if (store.list("domain").empty()) {
        for (const char* name : DEFAULT_DOMAINS) store.save("domain", json::Object{{"name", name}, {"notes", ""}});
    }

    json::Object profile;
    if (auto assistants = store.list("assistant"); !assistants.empty()) {
        profile = std::move(assistants.front());
    } else {
        std::string wanted = "Général";
        for (const auto& settings : store.list("settings")) {
            if (text_or_empty(settings, "id") != "preferences") continue;
            if (const json::Value* domain = settings.if_contains("domain"); domain && domain->is_string())
                wanted = std::string(domain->get_string());
            break;
        }
        const auto domains = store.list("domain");
        const json::Object* chosen = &domains.front();
        for (const auto& domain : domains) {
            if (text_or_empty(domain, "name") == wanted) {
                chosen = &domain;
                break;
            }
        }
        json::Value domain_id = chosen->contains("id") ? chosen->at("id") : json::Value();
        profile = store.save("assistant", json::Object{{"id", "tavrel"}, {"name", "Tavrel"}, {"domain_id", domain_id}});
    }

    for (auto& task : store.list("task")) {
        const json::Value* domain = task.if_contains("domain");
        if (domain == nullptr) continue;
        json::Value value = *domain;
        task.stable_erase("domain");  // erase would move the last field into its place
        json::Value& metadata = task["legacy_metadata"];
        if (!metadata.is_object()) metadata = json::Object{};
        metadata.get_object()["domain"] = std::move(value);
        store.save("task", task);
    }
    return profile;
}

json::Object conversation(Store& store, std::string_view domain_id, std::string_view chat_id) {
    const std::string key = chat_id.empty() ? "chat:" + std::string(domain_id) : std::string(chat_id);
    for (auto& record : store.list("conversation")) {
        // The caller keeps the conversation and saves it again with every message:
        // off the listing's arena, or each save would grow that arena.
        if (text_or_empty(record, "id") == key) return json::detached(record);
    }
    return store.save("conversation", json::Object{{"id", key}, {"domain_id", domain_id}, {"messages", json::Array{}}});
}

}  // namespace tavrel::store
