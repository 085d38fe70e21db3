#pragma once

// Records of a workspace that belong to no other module: the assistant profile,
// the business domains and the conversations.

#include <string_view>

#include "base/json.h"
#include "store/store.h"

namespace tavrel::store {

inline constexpr const char* DEFAULT_DOMAINS[] = {"Général", "Électricité", "Administration", "Cuisine"};

// Makes sure the default domains and the profile exist, moves the top-level
// `domain` of older tasks into their `legacy_metadata`, and returns the profile.
json::Object initialize_assistant(Store& store);

// The conversation `chat_id`, or, when it is empty, the one of the domain
// ("chat:" + domain id); created and saved when missing.
json::Object conversation(Store& store, std::string_view domain_id, std::string_view chat_id = "");

}  // namespace tavrel::store
