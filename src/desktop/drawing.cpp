#include "desktop/drawing.h"

namespace tavrel::desktop {

std::string shown_field(const json::Object& record, std::string_view key, std::string_view missing) {
    const json::Value* value = json::present(record, key);
    if (value == nullptr) return std::string(missing);
    if (value->is_string()) return std::string(value->get_string());
    if (auto integer = json::as_integer(*value)) return std::to_string(*integer);
    if (value->is_double()) return json::format_double(value->get_double());
    return json::write(*value);
}

}  // namespace tavrel::desktop
