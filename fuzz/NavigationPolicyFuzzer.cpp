// Feeds a site address and a second address (separated by the first newline) to the navigation
// policy. Nothing crashes; an address that resolve() yields is internal, also when its text is
// read again; the path of any address starts with exactly one "/"; and a session for the site
// trusts exactly the origins of internal addresses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "ports/sim/SimPlatform.h"
#include "src/base/Text.h"
#include "src/shell/NavigationPolicy.h"

using namespace tavrin::sim;

namespace {

using namespace tavrin;

// The origin an engine reports for a page at this address.
SecurityOrigin originOf(const Url& url) {
    return {asciiLowercased(url.scheme().value_or("")), url.host().value_or(""),
            url.port().value_or(0)};
}

// A session of a site on a fresh simulated device, only to ask it which origins it trusts.
struct Site {
    explicit Site(const Url& base) {
        platform.bundle.setResource("tavrinweb-bridge", "js", "");
        session =
            WebSession::create(platform.webSessionEnvironment(*push), AppConfig(base.text()), base);
    }
    ~Site() { session->dispose(); }

    SimPlatform platform;
    std::shared_ptr<PushNotificationService> push =
        PushNotificationService::create(platform.pushPlatform());
    std::shared_ptr<WebSession> session;
};

void check(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto newline = input.find('\n');
    std::string_view baseText = input.substr(0, newline);
    std::string_view address =
        newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

    NavigationPolicy policy(baseText);
    auto path = NavigationPolicy::path(address);
    check(path.starts_with('/') && !path.starts_with("//"));

    auto resolved = policy.resolve(address);
    if (resolved) {
        check(policy.isInternal(*resolved));
        // The engine is handed the text; read back, it must still be inside the site.
        auto reread = Url::parse(resolved->text());
        check(reread && policy.isInternal(*reread));
    }

    auto url = Url::parse(address);
    if (url)
        (void)NavigationPolicy::externalAllowed(*url);
    if (!policy.base()) {
        check(!resolved && !(url && policy.isInternal(*url)));
        return 0;
    }
    check(policy.isInternal(*policy.base()));
    Site site(*policy.base());
    for (const auto& candidate : {url, resolved}) {
        // An explicit port 0 has no origin to compare: engines refuse to load it, and an origin's
        // port 0 stands for the default port.
        if (candidate && candidate->port() == 0)
            continue;
        if (candidate && NavigationPolicy::validHTTPS(*candidate))
            check(site.session->trusted(originOf(*candidate)) == policy.isInternal(*candidate));
    }
    return 0;
}
