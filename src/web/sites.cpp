/*
 * Tests domain membership by label: a host matches its domain exactly or as a dot-separated
 * subdomain.
 */
#include "web/sites.h"

namespace tavrel::web {

bool host_within(std::string_view host, std::string_view domain) {
    if (host == domain) return true;
    return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

}  // namespace tavrel::web
