#include <gtest/gtest.h>

#include <map>

#include "SimWebEngine.h"
#include "VirtualMainLoop.h"
#include "screens/SessionView.h"

namespace tavrin::gtk {
namespace {

// Pages stand in as labels; whether a page has drawn is answered when the test says so.
class SessionViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gtk_init_check())
            GTEST_SKIP() << "no display";
    }

    std::shared_ptr<WebView> makeView() {
        auto view = std::make_shared<SimWebView>(loop, WebViewConfiguration{});
        widgets[view.get()] = WidgetRef(gtk_label_new("page"));
        return view;
    }

    std::unique_ptr<SessionView> makeSessionView(bool askWhenShown) {
        SessionView::WhenShown whenShown;
        if (askWhenShown) {
            whenShown = [this](WebView& view, std::function<void(bool)> done) {
                answers[&view] = std::move(done);
            };
        }
        auto session = std::make_unique<SessionView>(
            SessionView::Actions{}, [this](WebView& view) { return widgets.at(&view).get(); },
            std::move(whenShown));
        return session;
    }

    GtkWidget* widgetOf(const std::shared_ptr<WebView>& view) {
        return widgets.at(view.get()).get();
    }
    bool visible(const std::shared_ptr<WebView>& view) {
        return gtk_widget_get_visible(widgetOf(view));
    }

    VirtualMainLoop loop;
    std::map<const WebView*, WidgetRef> widgets;
    std::map<const WebView*, std::function<void(bool)>> answers;
};

TEST_F(SessionViewTest, APageLeftBeforeItHasDrawnStaysBelowTheShownOneUntilItHas) {
    auto session = makeSessionView(true);
    auto first = makeView(), second = makeView();
    session->update({}, first, true);
    session->update({}, second, true);

    EXPECT_EQ(session->shownPage(), widgetOf(second));
    EXPECT_TRUE(visible(first)) << "hidden before its first frame: coming back would find it blank";
    EXPECT_FALSE(gtk_widget_get_can_target(widgetOf(first)));
    EXPECT_TRUE(visible(second));
    EXPECT_EQ(gtk_widget_get_next_sibling(widgetOf(second)), nullptr) << "the shown page is on top";

    ASSERT_TRUE(answers.count(first.get()));
    answers.at(first.get())(true);
    EXPECT_FALSE(visible(first));
    EXPECT_TRUE(visible(second));
}

TEST_F(SessionViewTest, APageThatHasDrawnIsHiddenAsSoonAsItIsLeftAndComesBackOnTop) {
    auto session = makeSessionView(true);
    auto first = makeView(), second = makeView();
    session->update({}, first, true);
    answers.at(first.get())(true);
    session->update({}, second, true);
    EXPECT_FALSE(visible(first));

    answers.at(second.get())(false);  // could not answer: not waited for either
    session->update({}, first, true);
    EXPECT_FALSE(visible(second));
    EXPECT_TRUE(visible(first));
    EXPECT_TRUE(gtk_widget_get_can_target(widgetOf(first)));
    EXPECT_EQ(gtk_widget_get_next_sibling(widgetOf(first)), nullptr);
}

TEST_F(SessionViewTest, WithoutAWayToAskPagesAreHiddenWhenLeft) {
    auto session = makeSessionView(false);
    auto first = makeView(), second = makeView();
    session->update({}, first, true);
    session->update({}, second, true);
    EXPECT_FALSE(visible(first));
    EXPECT_TRUE(visible(second));
}

TEST_F(SessionViewTest, AnAnswerAfterThePageIsShownAgainLeavesItShown) {
    auto session = makeSessionView(true);
    auto first = makeView(), second = makeView();
    session->update({}, first, true);
    session->update({}, second, true);
    session->update({}, first, true);
    answers.at(first.get())(true);
    EXPECT_TRUE(visible(first));
    EXPECT_EQ(session->shownPage(), widgetOf(first));
}

}  // namespace
}  // namespace tavrin::gtk
