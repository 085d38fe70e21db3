#pragma once

#include <string>

namespace tavrel {

// A random version-4 UUID in its 36-character lower-case text form.
std::string uuid4();

}  // namespace tavrel
