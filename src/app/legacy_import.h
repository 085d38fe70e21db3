#pragma once

// One-time recovery of the older single-user library (root/tavrel.sqlite3 and its
// files in root/documents) into the first account's workspace. The old library is
// only read, never changed.

#include <filesystem>
#include <optional>

#include "base/json.h"

namespace tavrel::accounts {
class Accounts;
struct PublicAccount;
}  // namespace tavrel::accounts
namespace tavrel::workspace {
class Controller;
}

namespace tavrel::app {

// `data`: confirmed (exactly true). Copies the old tasks and workflows unchanged and
// imports the old documents whose files lie inside root/documents, then marks the
// workspace so that it never happens twice. Refusals come before any change.
void import_legacy(const std::filesystem::path& root, accounts::Accounts& accounts, const accounts::PublicAccount& user,
                   workspace::Controller& controller, const json::Object& data);

// The file of an old document record, or nothing when its `sha256` and `name` do not
// name a regular file whose fully resolved path lies inside `documents`.
std::optional<std::filesystem::path> legacy_document_file(const std::filesystem::path& documents,
                                                          const json::Object& record);

}  // namespace tavrel::app
