/*
 * Gives gtest PrintTo overloads so that failed comparisons of areas and draw operations print
 * their fields.
 */
#pragma once

// Readable failure messages for the drawing types.

#include <ostream>

#include "desktop/drawing.h"

namespace tavrel::desktop {

inline void PrintTo(const Area& area, std::ostream* out) {
    *out << "[" << area.left << ", " << area.top << ", " << area.right << ", " << area.bottom << "]";
}

inline void PrintTo(const DrawOp& op, std::ostream* out) {
    // The names are indexed by the numeric value of op.kind, so their order has to match that
    // enumeration.
    static const char* const kinds[] = {"fill", "round", "text"};
    *out << kinds[static_cast<int>(op.kind)] << "(" << op.x << ", " << op.y << ", " << op.width << "×" << op.height
         << ", corner " << op.corner << ", colour " << op.colour << ", font " << op.font_size << "/" << op.font_weight
         << ", \"" << op.text << "\")";
}

}  // namespace tavrel::desktop
