// The engine's views and their web process: every view of the app's one engine shares one web
// process, the first view's, which the engine keeps for the views that come after it, even once
// every earlier view is gone.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "ports/gtk/engine/WebKitEngine.h"
#include "ports/gtk/engine/WebKitView.h"
#include "ports/linux/GLibMainLoop.h"
#include "tests/support/TempDir.h"

namespace tavrin::test {
namespace {

using namespace std::chrono_literals;
using gtk::WebKitEngine;
using gtk::WebKitView;

// The web processes among this program's descendants (the sandbox starts each under bwrap).
std::set<pid_t> webProcesses() {
    std::map<pid_t, std::set<pid_t>> children;
    std::map<pid_t, std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        const pid_t pid = std::stoi(name);
        children[parent].insert(pid);
        names[pid] = line.substr(open + 1, close - open - 1);
    }
    std::set<pid_t> found;
    std::vector<pid_t> todo{getpid()};
    while (!todo.empty()) {
        const pid_t pid = todo.back();
        todo.pop_back();
        for (pid_t child : children[pid]) {
            if (names[child].starts_with("WebKitWebProces"))
                found.insert(child);
            todo.push_back(child);
        }
    }
    return found;
}

class EngineProcessTest : public testing::Test {
protected:
    void SetUp() override {
        if (!gtk_init_check())
            GTEST_SKIP() << "no display";
        WebKitEngine::Options options;
        options.dataDirectory = directory_.path() / "data";
        options.cacheDirectory = directory_.path() / "cache";
        std::string error;
        engine_ = WebKitEngine::create(options, error);
        ASSERT_TRUE(engine_) << error;
    }

    void TearDown() override {
        engine_.reset();
        loop_.runUntil([] { return false; }, 100ms);
    }

    // A new view of the engine, with a page of its own in its web process.
    std::shared_ptr<WebKitView> viewWithAPage(const std::string& text) {
        auto view = engine_->createWebKitView({});
        std::optional<std::string> answer;
        webkit_web_view_evaluate_javascript(
            view->webKitView(), ("'" + text + "'").c_str(), -1, nullptr, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                g_autoptr(JSCValue) value = webkit_web_view_evaluate_javascript_finish(
                    WEBKIT_WEB_VIEW(source), result, nullptr);
                if (value) {
                    g_autofree char* string = jsc_value_to_string(value);
                    *static_cast<std::optional<std::string>*>(data) = string;
                }
            },
            &answer);
        EXPECT_TRUE(loop_.runUntil([&] { return answer.has_value(); }, 20s))
            << "the view's page never answered";
        EXPECT_EQ(answer.value_or(""), text);
        return view;
    }

    TempDir directory_;
    linux::GLibMainLoop loop_;
    std::unique_ptr<WebKitEngine> engine_;
};

TEST_F(EngineProcessTest, EveryViewSharesTheFirstViewsWebProcessAlsoOnceEveryEarlierViewIsGone) {
    auto first = viewWithAPage("first");
    const auto started = webProcesses();
    ASSERT_EQ(started.size(), 1u) << "the first view's page is in one web process";
    auto second = viewWithAPage("second");
    EXPECT_EQ(webProcesses(), started) << "a second view shares it";

    first.reset();
    second.reset();
    // Long enough for a web process without pages to be ended.
    loop_.runUntil([] { return false; }, 500ms);
    auto third = viewWithAPage("third");
    EXPECT_EQ(webProcesses(), started) << "a view after the others are gone still shares it";
}

}  // namespace
}  // namespace tavrin::test
