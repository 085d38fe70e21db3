#pragma once

#include <string>

namespace tavrel::updates::testing {

// Makes the update channel trust the certificate authority of the tests' HTTPS
// servers (defined in src/updates/open_url.cpp; declared only here, for tests).
void trust_test_authority(const std::string& ca_file);

}  // namespace tavrel::updates::testing
