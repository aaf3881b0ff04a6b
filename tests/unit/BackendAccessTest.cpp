/*
 * Checks how the backend's address, endpoints and token are read from bundle values. An unusable
 * base address yields no value instead of an error, and endpoints built on it are empty as well.
 * The token follows a different rule: a missing one is replaced by a placeholder text, which
 * tokenConfigured() then recognises.
 */
#include <gtest/gtest.h>

#include "ports/memory/MemoryBundle.h"
#include "src/protocol/BackendAccess.h"

namespace tavrin::protocol {

using namespace tavrin::memory;

namespace {

TEST(BackendAccessTest, BaseAddressMustBeValidHttps) {
    struct Case {
        std::optional<std::string> value;
        bool valid;
    };
    // The scheme may be in capitals, but plain http, user information, a missing scheme or a space
    // in the host rule the address out.
    for (const auto& [value, valid] :
         {Case{"https://api.example.com/", true}, Case{"HTTPS://api.example.com", true},
          Case{"http://api.example.com", false}, Case{"https://u@api.example.com", false},
          Case{"api.example.com", false}, Case{"", false}, Case{"https://a b", false},
          Case{std::nullopt, false}}) {
        MemoryBundle values;
        // Leaves the key unset for the last case, which keeps a missing value apart from an empty
        // one.
        if (value)
            values.setInfoString("API_BASE_URL", *value);
        EXPECT_EQ(baseURL(values).has_value(), valid) << value.value_or("(missing)");
    }
}

TEST(BackendAccessTest, EndpointsDropSlashesAtTheEndsOfTheBase) {
    struct Case {
        const char* base;
        const char* path;
        std::optional<std::string> endpoint;
    };
    // All slashes at the end of the base go, while a path such as /tenant/7 stays in front of the
    // endpoint's.
    for (const auto& [base, path, endpoint] : {
             Case{"https://api.example.com", configEndpoint.path,
                  "https://api.example.com/v1/config"},
             Case{"https://api.example.com///", configEndpoint.path,
                  "https://api.example.com/v1/config"},
             Case{"https://api.example.com/tenant/7/", registerEndpoint.path,
                  "https://api.example.com/tenant/7/v1/push/register"},
             Case{"https://api.example.com", "/v1/a b", std::nullopt},
             Case{"http://api.example.com", configEndpoint.path, std::nullopt},
         }) {
        MemoryBundle values;
        values.setInfoString("API_BASE_URL", base);
        auto url = endpointUrl(values, path);
        // Stops the test on a mismatch, so url is not dereferenced while empty.
        ASSERT_EQ(url.has_value(), endpoint.has_value()) << base;
        if (endpoint) {
            EXPECT_EQ(url->text(), *endpoint);
        }
    }
}

TEST(BackendAccessTest, TokenIsTakenUntrimmedAndPlaceholderMeansNotConfigured) {
    MemoryBundle values;
    EXPECT_EQ(appToken(values), "missing_appid");
    values.setInfoString("APP_TOKEN", " abc ");
    EXPECT_EQ(appToken(values), " abc ");
    EXPECT_TRUE(tokenConfigured(" abc "));
    EXPECT_FALSE(tokenConfigured(""));
    EXPECT_FALSE(tokenConfigured("missing_appid"));
}

}  // namespace
}  // namespace tavrin::protocol
