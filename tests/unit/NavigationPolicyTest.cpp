/*
 * Checks how NavigationPolicy sorts addresses for one site, mostly through tables of cases. A
 * policy is built from a base address; isInternal, resolve and isOwnBlob judge other addresses
 * against that base, whereas path and externalAllowed are static and need no site. An unusable
 * base leaves the policy without one, and then isInternal and resolve refuse what they are given.
 */
#include <gtest/gtest.h>

#include "src/shell/NavigationPolicy.h"
#include "tests/support/CaseNames.h"

namespace tavrin {
namespace {

TEST(NavigationPolicy, BaseNeedsAValidSecureAddress) {
    struct Case {
        const char* address;
        bool hasBase;
    };
    for (auto [address, hasBase] :
         {Case{"https://example.com", true}, Case{"HTTPS://example.com/app", true},
          Case{"https://example.com:8443/", true}, Case{"http://example.com", false},
          Case{"https://user@example.com", false}, Case{"https://:pw@example.com", false},
          Case{"https:///path", false}, Case{"https:path", false}, Case{"example.com", false},
          Case{"", false}, Case{"https://exa mple.com", false}}) {
        EXPECT_EQ(NavigationPolicy(address).base().has_value(), hasBase) << address;
    }
}

struct InternalCase {
    const char* base;
    const char* url;
    bool internal;
    // googletest finds this friend through the argument's type and prints the parameter with it;
    // without it a failure would show the raw bytes of the struct.
    friend void PrintTo(const InternalCase& c, std::ostream* out) {
        *out << c.base << " " << c.url;
    }
};

class NavigationPolicyInternal : public testing::TestWithParam<InternalCase> {};

TEST_P(NavigationPolicyInternal, AcceptsOnlySecureAddressesOnTheExactHostAndPort) {
    auto [base, address, internal] = GetParam();
    auto url = Url::parse(address);
    ASSERT_TRUE(url.has_value()) << address;
    EXPECT_EQ(NavigationPolicy(base).isInternal(*url), internal) << base << " / " << address;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NavigationPolicyInternal,
    testing::Values(InternalCase{"https://example.com", "https://example.com/any/path?q#f", true},
                    InternalCase{"https://example.com", "https://EXAMPLE.com/", true},
                    InternalCase{"https://Example.Com", "https://example.COM/", true},
                    InternalCase{"https://example.com", "HTTPS://example.com/", true},
                    InternalCase{"https://example.com", "http://example.com/", false},
                    InternalCase{"https://example.com", "https://shop.example.com/", false},
                    InternalCase{"https://www.example.com", "https://example.com/", false},
                    InternalCase{"https://example.com", "https://example.com.evil.net/", false},
                    InternalCase{"https://example.com", "https://example.com:443/", true},
                    InternalCase{"https://example.com:443", "https://example.com/", true},
                    InternalCase{"https://example.com", "https://example.com:8443/", false},
                    InternalCase{"https://example.com:8443", "https://example.com:8443/x", true},
                    InternalCase{"https://example.com:8443", "https://example.com/", false},
                    InternalCase{"https://example.com", "https://user@example.com/", false},
                    InternalCase{"https://example.com", "https://user:pw@example.com/", false},
                    InternalCase{"https://example.com", "/relative", false},
                    InternalCase{"https://example.com", "mailto:a@example.com", false},
                    InternalCase{"http://example.com", "https://example.com/", false},
                    InternalCase{"", "https://example.com/", false}),
    test::CaseName());

struct ResolveCase {
    const char* base;
    const char* address;
    // nullopt means that the address must be refused.
    std::optional<std::string> expected;
    friend void PrintTo(const ResolveCase& c, std::ostream* out) {
        *out << c.base << " " << c.address;
    }
};

class NavigationPolicyResolve : public testing::TestWithParam<ResolveCase> {};

// The address is first resolved against the base, and the result must then be internal. From base
// path "/app/" the relative "shop" gives "/app/shop", but from "/app" it gives "/shop", because
// the part after the last slash is replaced. "//other.com/x" takes over just the scheme, ends up
// on another host and is refused, while "//example.com/x" stays on the site.
TEST_P(NavigationPolicyResolve, YieldsOnlyAddressesInsideTheSite) {
    auto [base, address, expected] = GetParam();
    auto resolved = NavigationPolicy(base).resolve(address);
    // ASSERT on equal presence makes the dereference of resolved below valid: once past it, an
    // expected text means there is a resolved one.
    ASSERT_EQ(resolved.has_value(), expected.has_value()) << base << " + " << address;
    if (expected) {
        EXPECT_EQ(resolved->text(), *expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NavigationPolicyResolve,
    testing::Values(
        ResolveCase{"https://example.com", "/account", "https://example.com/account"},
        ResolveCase{"https://example.com:8443/app/", "/account",
                    "https://example.com:8443/account"},
        ResolveCase{"https://example.com/app/", "shop?x=1", "https://example.com/app/shop?x=1"},
        ResolveCase{"https://example.com/app", "shop", "https://example.com/shop"},
        ResolveCase{"https://example.com/a/b", "../c", "https://example.com/c"},
        ResolveCase{"https://example.com", "https://example.com/x", "https://example.com/x"},
        ResolveCase{"https://example.com", "//other.com/x", std::nullopt},
        ResolveCase{"https://example.com", "//example.com/x", "https://example.com/x"},
        ResolveCase{"https://example.com", "https://other.com/x", std::nullopt},
        ResolveCase{"https://example.com", "http://example.com/x", std::nullopt},
        ResolveCase{"https://example.com", "mailto:a@b.c", std::nullopt},
        ResolveCase{"https://example.com", "not a url", std::nullopt},
        ResolveCase{"http://example.com", "/account", std::nullopt},
        ResolveCase{"", "https://example.com/", std::nullopt}),
    test::CaseName());

// The result starts with one slash and has no trailing slash unless it is "/" itself; doubled
// slashes inside, as in "/a//b", stay. A fragment that starts with "/" replaces the path:
// "/shop#/orders/7?x=1" gives "/orders/7", with the query inside the fragment cut off too, whereas
// "#section" is ignored. Percent escapes are decoded, so "%C3%A9" becomes the two bytes C3 A9.
// When the text does not parse, "//a b//c/?x?y" is cut at the first "?" and trimmed to "/a b//c".
TEST(NavigationPolicy, PathNormalisesAndHonoursHashRoutes) {
    struct Case {
        const char* address;
        const char* path;
    };
    for (auto [address, path] : {
             Case{"", "/"}, Case{"/", "/"}, Case{"///", "/"}, Case{"https://example.com", "/"},
             Case{"https://example.com/", "/"}, Case{"/a/b/", "/a/b"}, Case{"a/b", "/a/b"},
             Case{"/a//b", "/a//b"}, Case{"https://example.com/shop?x=1", "/shop"},
             Case{"https://example.com/shop#/orders/7?x=1", "/orders/7"},
             Case{"https://example.com/#/orders/", "/orders"},
             Case{"https://example.com/shop#section", "/shop"},
             Case{"https://example.com/caf%C3%A9/", "/caf\xC3\xA9"},
             Case{"/a b/?q", "/a b"},           // does not parse: everything before "?"
             Case{"//a b//c/?x?y", "/a b//c"},  // does not parse, slashes trimmed
         }) {
        EXPECT_EQ(NavigationPolicy::path(address), path) << address;
    }
}

// The origin written after "blob:" must match the base in scheme, host and port, without user
// info. Letter case does not matter in the scheme or the host.
TEST(NavigationPolicy, OwnBlobsAreThoseMadeOnTheSitesOrigin) {
    // The base has a port and a path on purpose: the port has to match, but "/app/" does not
    // appear in the blobs that count as own.
    const NavigationPolicy policy("https://shop.example.com:8443/app/");
    struct Case {
        const char* url;
        bool own;
    };
    for (auto [address, own] : {
             Case{"blob:https://shop.example.com:8443/0b1e2c3d-aaaa", true},
             Case{"BLOB:https://SHOP.example.com:8443/0b1e2c3d-aaaa", true},
             Case{"blob:https://shop.example.com/0b1e2c3d", false},       // another port
             Case{"blob:https://evil.example.com:8443/0b1e2c3d", false},  // another host
             Case{"blob:http://shop.example.com:8443/0b1e2c3d", false},   // not secure
             Case{"blob:https://u@shop.example.com:8443/0b1e2c3d", false},
             Case{"blob:null/0b1e2c3d", false},  // an opaque origin
             Case{"https://shop.example.com:8443/file", false},
             Case{"data:text/plain,hi", false},
         }) {
        auto url = Url::parse(address);
        ASSERT_TRUE(url.has_value()) << address;
        EXPECT_EQ(policy.isOwnBlob(*url), own) << address;
    }
}

TEST(NavigationPolicy, ExternalAllowedBySchemeOnly) {
    struct Case {
        const char* url;
        bool allowed;
    };
    for (auto [address, allowed] :
         {Case{"mailto:a@b.c", true}, Case{"MAILTO:a@b.c", true}, Case{"tel:+123", true},
          Case{"Tel:+123", true}, Case{"sms:+123", true}, Case{"geo:1,2", true},
          Case{"GEO:1,2", true}, Case{"https://example.com", true},
          Case{"https://user@example.com", false}, Case{"https:///x", false},
          Case{"http://example.com", false}, Case{"ftp://example.com", false},
          Case{"myapp://open", false}, Case{"javascript:alert(1)", false},
          Case{"example.com/x", false}, Case{"/relative", false}}) {
        auto url = Url::parse(address);
        // Each address, even "/relative", has to parse first, so a refusal comes from
        // externalAllowed and not from the parser.
        ASSERT_TRUE(url.has_value()) << address;
        EXPECT_EQ(NavigationPolicy::externalAllowed(*url), allowed) << address;
    }
}

}  // namespace
}  // namespace tavrin
