// Application ids made from a site's host and name, and the rules every id is held to.
#include <gtest/gtest.h>

#include "tools/tavrin/AppId.h"
#include "tools/tavrin/Commands.h"

namespace tavrin::tool {
namespace {

TEST(AppId, MadeFromTheRegistrableDomainAndTheName) {
    struct Case {
        std::string host, name, id;
    };
    for (const auto& c : {
             Case{"shop.fernwood.co.uk", "Shop", "uk.co.fernwood.Shop"},
             Case{"WWW.Fern-Wood.com.", "my shop", "com.fern_wood.MyShop"},
             Case{"app.1password.com", "100% off", "com._1password._100Off"},
             Case{"jane.github.io", "<b>", "io.github.jane.B"},
             Case{"xn--bcher-kva.example", "A\nExec=x", "example.xn__bcher_kva.AExecX"},
         }) {
        EXPECT_EQ(makeAppId(c.host, c.name), c.id) << c.host;
        EXPECT_TRUE(appIdFaults(c.id).empty()) << c.id;
    }
}

TEST(AppId, HostsWithoutADomainAndNamesWithoutLettersNeedAnId) {
    for (const auto& [host, name] : std::vector<std::pair<std::string, std::string>>{
             {"127.0.0.1", "Shop"},
             {"::1", "Shop"},
             {"localhost", "Shop"},
             {"shop.localhost", "Shop"},
             {"github.io", "Shop"},
             {"intranet", "Shop"},
             {"shop.example.com", "日本 ✓"},
         }) {
        try {
            makeAppId(host, name);
            ADD_FAILURE() << host << " " << name << " made an id";
        } catch (const Failure& failure) {
            EXPECT_NE(failure.message.find("--id"), std::string::npos) << failure.message;
        }
    }
}

TEST(AppId, RulesOfTheBusAndTheStores) {
    struct Case {
        std::string id;
        std::string fault;  // part of the first fault; empty for a valid id
    };
    for (const auto& c : {
             Case{"org.example.App_2", ""},
             Case{"io.github.jane.Notes", ""},
             Case{"", "empty"},
             Case{"com.example", "three"},
             Case{"com..App", "empty part"},
             Case{"com.1example.App", "starts with a digit"},
             Case{"com.ex-ample.App", "only ASCII"},
             Case{"com.exämple.App", "only ASCII"},
             Case{"com.example.App desktop", "only ASCII"},
             Case{"com.example.desktop", ".desktop"},
             Case{"io.github.Notes", "code-hosting"},
             Case{"com.example." + std::string(250, 'a'), "255"},
         }) {
        auto faults = appIdFaults(c.id);
        if (c.fault.empty()) {
            EXPECT_TRUE(faults.empty()) << c.id << ": " << faults.front();
        } else {
            ASSERT_FALSE(faults.empty()) << c.id;
            EXPECT_NE(faults.front().find(c.fault), std::string::npos)
                << c.id << ": " << faults.front();
        }
    }
}

}  // namespace
}  // namespace tavrin::tool
