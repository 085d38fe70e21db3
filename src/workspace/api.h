#pragma once

// The workspace command table: every interface command name mapped to one controller
// operation, its outcome wrapped in the envelope {ok: true, data} or {ok: false,
// error}. Nothing thrown by an operation ever leaves `invoke`.

#include <string_view>

#include "base/json.h"
#include "workspace/controller.h"

namespace tavrel::workspace {

inline constexpr std::string_view UNKNOWN_COMMAND = "Commande inconnue.";
inline constexpr std::size_t MAX_SEARCH_HITS = 20;

class Api {
public:
    explicit Api(Controller& controller) : controller_(controller) {}

    // `method` is matched exactly, case included. `data` is the request's map (the
    // gateway gives an empty one when the page sent none). A required field that is
    // missing (or null) is answered with its name between single quotes.
    json::Object invoke(std::string_view method, const json::Value& data);

    // Whether `method` is one of the thirty workspace commands.
    static bool known(std::string_view method);

private:
    Controller& controller_;
};

}  // namespace tavrel::workspace
