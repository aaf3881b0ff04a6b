/*
 * Checks which push endpoints the guard lets the backend connect to. isPublicAddress() judges a
 * literal address, while check() takes a whole URL and returns either the endpoint split into
 * parts with its resolved addresses, or a refusal with a reason. The guard's constructor flag
 * decides whether non-public addresses pass, so the tests set it to true when they are after
 * another rule.
 */
#include <gtest/gtest.h>

#include "backend/EndpointGuard.h"

namespace tavrin::test {
namespace {

using backend::CheckedEndpoint;
using backend::EndpointGuard;
using backend::EndpointRefused;
using backend::isPublicAddress;

TEST(EndpointGuard, OnlyAddressesTheInternetRoutesArePublic) {
    const struct {
        const char* address;
        bool isPublic;
    } cases[] = {
        {"93.184.216.34", true},
        {"8.8.8.8", true},
        {"2606:4700::1111", true},
        {"127.0.0.1", false},
        {"127.255.0.9", false},
        {"10.1.2.3", false},
        {"172.16.0.1", false},
        {"172.31.255.255", false},
        {"172.32.0.1", true},
        {"192.168.1.1", false},
        {"169.254.169.254", false},
        {"100.64.0.1", false},
        {"0.0.0.0", false},
        {"224.0.0.1", false},
        {"255.255.255.255", false},
        {"192.0.2.1", false},
        {"::1", false},
        {"::", false},
        {"fe80::1", false},
        {"fd00::1", false},
        {"fc00::1", false},
        {"ff02::1", false},
        {"2001:db8::1", false},
        {"::ffff:127.0.0.1", false},
        {"::ffff:10.0.0.1", false},
        {"::ffff:8.8.8.8", true},
        {"64:ff9b::a9fe:a9fe", false},
        {"2002:7f00:1::", false},
        {"2002:808:808::", true},
        {"not an address", false},
    };
    for (const auto& test : cases)
        EXPECT_EQ(isPublicAddress(test.address), test.isPublic) << test.address;
}

TEST(EndpointGuard, EndpointsMustBeHttpsWithoutUserInformation) {
    // Non-public addresses are allowed here, so the loopback cases can only be refused for the
    // reason listed.
    EndpointGuard guard(true);
    const struct {
        const char* endpoint;
        const char* reason;
    } refused[] = {
        {"http://127.0.0.1/push", "not an https address"},
        {"ftp://127.0.0.1/push", "not an https address"},
        {"/push/relative", "not an https address"},
        {"https://user:pw@127.0.0.1/push", "user information"},
        {"https:///push", "no host"},
        {"https://no-such-host.invalid/push", "does not resolve"},
    };
    for (const auto& test : refused) {
        auto checked = guard.check(test.endpoint);
        ASSERT_TRUE(std::holds_alternative<EndpointRefused>(checked)) << test.endpoint;
        EXPECT_NE(std::get<EndpointRefused>(checked).reason.find(test.reason), std::string::npos)
            << test.endpoint << ": " << std::get<EndpointRefused>(checked).reason;
    }
}

TEST(EndpointGuard, ConnectsOnlyToTheAddressesItChecked) {
    // The scheme is accepted in capitals, and the query stays with the path.
    auto allowed = EndpointGuard(true).check("HTTPS://127.0.0.1:8443/up/abc?x=1");
    ASSERT_TRUE(std::holds_alternative<CheckedEndpoint>(allowed));
    const auto& endpoint = std::get<CheckedEndpoint>(allowed);
    EXPECT_EQ(endpoint.host, "127.0.0.1");
    EXPECT_EQ(endpoint.port, 8443);
    EXPECT_EQ(endpoint.pathAndQuery, "/up/abc?x=1");
    // The result carries the addresses that were checked, so a connection can use them without
    // resolving the name again.
    EXPECT_EQ(endpoint.addresses, std::vector<std::string>{"127.0.0.1"});

    // A name that resolves to loopback is refused like the address itself.
    for (const char* address : {"https://localhost/push", "https://127.0.0.1/push",
                                "https://[::1]/push", "https://169.254.169.254/latest"}) {
        auto checked = EndpointGuard(false).check(address);
        ASSERT_TRUE(std::holds_alternative<EndpointRefused>(checked)) << address;
        EXPECT_NE(std::get<EndpointRefused>(checked).reason.find("non-public"), std::string::npos);
    }
}

}  // namespace
}  // namespace tavrin::test
