/*
 * Checks Url in three steps: splitting a text into components, undoing percent escapes in the
 * path, and resolving a reference against a base. Most cases are tables run through parameterised
 * tests, with each row reported as a test of its own. parse() and resolve() return an optional,
 * and the tests for bad input expect it to be empty. Throughout, a component that is absent is
 * kept apart from one that is present but empty.
 */
#include <gtest/gtest.h>

#include "src/base/Url.h"
#include "tests/support/CaseNames.h"

namespace tavrin {
namespace {

using Component = std::optional<std::string>;

// In the expectations nullopt means that the component is absent, and "" that its delimiter was
// there with nothing behind it. The path is no optional: every URL has one, even if it is empty.
struct ComponentsCase {
    const char* text;
    Component scheme, user, password, host;
    std::optional<std::uint16_t> port;
    std::string path;
    Component query, fragment;
    // Prints the text of a row as a quoted string with escapes, so a failing row can be
    // recognised. Being a friend, it is found through the argument's type.
    friend void PrintTo(const ComponentsCase& c, std::ostream* out) {
        *out << testing::PrintToString(std::string(c.text));
    }
};

class UrlComponents : public testing::TestWithParam<ComponentsCase> {};

TEST_P(UrlComponents, KeepsAbsentAndEmptyApart) {
    const auto& expected = GetParam();
    auto url = Url::parse(expected.text);
    ASSERT_TRUE(url.has_value());
    // The text must come back unchanged, so parsing may not normalise case, ports or empty parts.
    EXPECT_EQ(url->text(), expected.text);
    EXPECT_EQ(url->scheme(), expected.scheme);
    EXPECT_EQ(url->user(), expected.user);
    EXPECT_EQ(url->password(), expected.password);
    EXPECT_EQ(url->host(), expected.host);
    EXPECT_EQ(url->port(), expected.port);
    EXPECT_EQ(url->path(), expected.path);
    EXPECT_EQ(url->query(), expected.query);
    EXPECT_EQ(url->fragment(), expected.fragment);
}

const std::nullopt_t none = std::nullopt;

// The rows pair near neighbours. "/" alone has no query, while "/?#" has an empty query and an
// empty fragment. "h:" gives no port at all. The brackets of an IPv6 host are left out of host().
// In the last row the question mark comes after the hash, so it belongs to the fragment and there
// is no query.
INSTANTIATE_TEST_SUITE_P(
    Parse, UrlComponents,
    testing::Values(
        ComponentsCase{"https://example.com", "https", none, none, "example.com", none, "", none,
                       none},
        ComponentsCase{"https://example.com/", "https", none, none, "example.com", none, "/", none,
                       none},
        ComponentsCase{"https://example.com/?#", "https", none, none, "example.com", none, "/", "",
                       ""},
        ComponentsCase{"HTTPS://Example.COM:8443/a/b?x=1#top", "HTTPS", none, none, "Example.COM",
                       8443, "/a/b", "x=1", "top"},
        ComponentsCase{"https://user@h/", "https", "user", none, "h", none, "/", none, none},
        ComponentsCase{"https://user:pw@h/", "https", "user", "pw", "h", none, "/", none, none},
        ComponentsCase{"https://:@h/", "https", "", "", "h", none, "/", none, none},
        ComponentsCase{"https://h:/p", "https", none, none, "h", none, "/p", none, none},
        ComponentsCase{"https:///p", "https", none, none, "", none, "/p", none, none},
        ComponentsCase{"https://[::1]:443/", "https", none, none, "::1", 443, "/", none, none},
        ComponentsCase{"mailto:someone@example.com", "mailto", none, none, none, none,
                       "someone@example.com", none, none},
        ComponentsCase{"/account?x#y", none, none, none, none, none, "/account", "x", "y"},
        ComponentsCase{"//other.example/p", none, none, none, "other.example", none, "/p", none,
                       none},
        ComponentsCase{"", none, none, none, none, none, "", none, none},
        ComponentsCase{"#/orders/7?x=1", none, none, none, none, none, "", none, "/orders/7?x=1"}),
    test::CaseName());

TEST(Url, RejectsTextThatIsNotAReference) {
    // Each text breaks one rule: a space or angle bracket, a port above 65535 or with a letter, an
    // unclosed bracket, or bytes that are not ASCII.
    for (const char* text :
         {"https://exa mple.com/", "https://h/a b", "https://h:99999/", "https://h:12a/",
          "ht tp://h/", "https://h/<x>", "\xff\xfe", "https://[::1/"}) {
        EXPECT_FALSE(Url::parse(text).has_value()) << text;
    }
    EXPECT_FALSE(Url::parse(std::string("https://h/\0x", 11)).has_value());
}

TEST(Url, DecodedPathUndoesPercentEscapes) {
    EXPECT_EQ(Url::parse("https://h/a%20b/%C3%A9")->decodedPath(), "/a b/\xC3\xA9");
    // After decoding, an escaped slash looks like a separator, so the decoded path can no longer
    // be split into the original segments.
    EXPECT_EQ(Url::parse("https://h/a%2Fb")->decodedPath(), "/a/b");
    // A plus sign stands for a space in form data but not in a path, so it stays.
    EXPECT_EQ(Url::parse("https://h/a+b")->decodedPath(), "/a+b");
    // Escapes that do not decode to UTF-8 leave the path as written.
    EXPECT_EQ(Url::parse("https://h/%FF")->decodedPath(), "/%FF");
}

// Reference resolution examples of RFC 3986 section 5.4, on an https base.
struct ResolveCase {
    // The reference as it would stand in a link, followed by the full text expected after
    // resolving it.
    const char* reference;
    const char* expected;
    friend void PrintTo(const ResolveCase& c, std::ostream* out) {
        *out << testing::PrintToString(std::string(c.reference));
    }
};

class UrlResolve : public testing::TestWithParam<ResolveCase> {};

TEST_P(UrlResolve, FollowsReferenceResolution) {
    // Every part of this base matters to some row: two directories to climb out of, a last segment
    // with a parameter, and a query that is kept or dropped.
    auto base = Url::parse("https://a/b/c/d;p?q");
    ASSERT_TRUE(base.has_value());
    auto resolved = base->resolve(GetParam().reference);
    ASSERT_TRUE(resolved.has_value()) << GetParam().reference;
    EXPECT_EQ(resolved->text(), GetParam().expected) << GetParam().reference;
}

// A relative path replaces what follows the last slash of the base: "g" turns "/b/c/d;p" into
// "/b/c/g" and drops the query. "?y" keeps the path and replaces the query, "#s" keeps both, and
// an empty reference gives the base itself. Each ".." takes away one directory, so "../g" gives
// "/b/g".
INSTANTIATE_TEST_SUITE_P(
    Normal, UrlResolve,
    testing::Values(
        ResolveCase{"g:h", "g:h"}, ResolveCase{"g", "https://a/b/c/g"},
        ResolveCase{"./g", "https://a/b/c/g"}, ResolveCase{"g/", "https://a/b/c/g/"},
        ResolveCase{"/g", "https://a/g"}, ResolveCase{"//g", "https://g"},
        ResolveCase{"?y", "https://a/b/c/d;p?y"}, ResolveCase{"g?y", "https://a/b/c/g?y"},
        ResolveCase{"#s", "https://a/b/c/d;p?q#s"}, ResolveCase{"g#s", "https://a/b/c/g#s"},
        ResolveCase{"g?y#s", "https://a/b/c/g?y#s"}, ResolveCase{";x", "https://a/b/c/;x"},
        ResolveCase{"g;x", "https://a/b/c/g;x"}, ResolveCase{"g;x?y#s", "https://a/b/c/g;x?y#s"},
        ResolveCase{"", "https://a/b/c/d;p?q"}, ResolveCase{".", "https://a/b/c/"},
        ResolveCase{"./", "https://a/b/c/"}, ResolveCase{"..", "https://a/b/"},
        ResolveCase{"../", "https://a/b/"}, ResolveCase{"../g", "https://a/b/g"},
        ResolveCase{"../..", "https://a/"}, ResolveCase{"../../", "https://a/"},
        ResolveCase{"../../g", "https://a/g"}),
    test::CaseName());

// Climbing beyond the root stops there, so three or four levels up both end at "/g". Dots count as
// a step only when they fill a whole segment: "g.." and "..g" are ordinary names. In a query or
// fragment they are left alone, as removal applies to the path.
INSTANTIATE_TEST_SUITE_P(
    Abnormal, UrlResolve,
    testing::Values(ResolveCase{"../../../g", "https://a/g"},
                    ResolveCase{"../../../../g", "https://a/g"}, ResolveCase{"/./g", "https://a/g"},
                    ResolveCase{"/../g", "https://a/g"}, ResolveCase{"g.", "https://a/b/c/g."},
                    ResolveCase{".g", "https://a/b/c/.g"}, ResolveCase{"g..", "https://a/b/c/g.."},
                    ResolveCase{"..g", "https://a/b/c/..g"}, ResolveCase{"./../g", "https://a/b/g"},
                    ResolveCase{"./g/.", "https://a/b/c/g/"},
                    ResolveCase{"g/./h", "https://a/b/c/g/h"},
                    ResolveCase{"g/../h", "https://a/b/c/h"},
                    ResolveCase{"g;x=1/./y", "https://a/b/c/g;x=1/y"},
                    ResolveCase{"g;x=1/../y", "https://a/b/c/y"},
                    ResolveCase{"g?y/./x", "https://a/b/c/g?y/./x"},
                    ResolveCase{"g?y/../x", "https://a/b/c/g?y/../x"},
                    ResolveCase{"g#s/./x", "https://a/b/c/g#s/./x"},
                    ResolveCase{"g#s/../x", "https://a/b/c/g#s/../x"},
                    // A strict parser takes a scheme-qualified reference as absolute.
                    ResolveCase{"https:g", "https:g"}),
    test::CaseName());

TEST(Url, ResolvedUrlCarriesItsComponents) {
    // "../d" drops "c" and then climbs out of "b", which gives "/d". The components are read back
    // one by one to show that they match the new text, including the port taken over from the
    // base.
    auto resolved = Url::parse("https://a:8443/b/c")->resolve("../d?x#y");
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->host(), "a");
    EXPECT_EQ(resolved->port(), 8443);
    EXPECT_EQ(resolved->path(), "/d");
    EXPECT_EQ(resolved->query(), "x");
    EXPECT_EQ(resolved->fragment(), "y");
}

TEST(Url, ResolveNeedsAnAbsoluteBaseAndAValidReference) {
    // The base parses, but it has no scheme, so there is nothing to make the result absolute.
    EXPECT_FALSE(Url::parse("/relative")->resolve("g").has_value());
    EXPECT_FALSE(Url::parse("https://a/")->resolve("a b").has_value());
    // The reference is absolute and would replace the base completely, yet its port is above
    // 65535, so it is refused just as parse() would refuse it.
    EXPECT_FALSE(Url::parse("https://a/")->resolve("https://h:70000/").has_value());
}

}  // namespace
}  // namespace tavrin
