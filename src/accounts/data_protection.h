#pragma once

// Secrets kept on disk for the current user only: the remembered sign-in's token.
//
// Windows: the data-protection service (DPAPI) in the scope of the current Windows
// user. Elsewhere: AES-256-GCM under a random key kept in a file that only the user
// can read, in the user's configuration folder ($XDG_CONFIG_HOME/tavrel/session.key,
// or ~/.config/tavrel/session.key) and never in the data folder, so that a copied
// data folder gives nothing away.

#include <string>
#include <string_view>

namespace tavrel::accounts {

// Protects `raw` for the current user, or, with `decode` true, gives back what an
// earlier call protected. Throws std::system_error with the platform's error code
// when the service refuses (another user's data, altered bytes, no key).
std::string protect(std::string_view raw, bool decode);

}  // namespace tavrel::accounts
