#include <gtest/gtest.h>

#include <map>

#include "ports/gtk/widgets/GtkWebViewWidget.h"
#include "ports/gtk/widgets/SessionWidget.h"
#include "ports/sim/SimWebEngine.h"
#include "ports/sim/VirtualMainLoop.h"

namespace tavrin::gtk {

using namespace tavrin::gtk;
using namespace tavrin::sim;

namespace {

// A simulated page drawn as a label; whether it has drawn is answered when the test says so.
class LabelPage final : public SimWebView, public GtkWebViewWidget {
public:
    using Answers = std::map<const WebView*, std::function<void(bool)>>;
    LabelPage(MainLoop& loop, Answers& answers)
        : SimWebView(loop, WebViewConfiguration{}),
          answers_(answers),
          label_(linux::GObjectPtr<GtkWidget>::sink(gtk_label_new("page"))) {}

    GtkWidget* widget() const override { return label_.get(); }
    bool pullToRefresh() override { return false; }
    void whenShown(std::function<void(bool)> done) override { answers_[this] = std::move(done); }

private:
    Answers& answers_;
    linux::GObjectPtr<GtkWidget> label_;
};

class SessionViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gtk_init_check())
            GTEST_SKIP() << "no display";
    }

    std::shared_ptr<WebView> makeView() { return std::make_shared<LabelPage>(loop, answers); }
    std::unique_ptr<SessionWidget> makeSessionView() {
        return std::make_unique<SessionWidget>(SessionWidget::Actions{});
    }

    static GtkWidget* widgetOf(const std::shared_ptr<WebView>& view) {
        return GtkWebViewWidget::of(*view)->widget();
    }
    static bool visible(const std::shared_ptr<WebView>& view) {
        return gtk_widget_get_visible(widgetOf(view));
    }

    VirtualMainLoop loop;
    LabelPage::Answers answers;
};

TEST_F(SessionViewTest, APageLeftBeforeItHasDrawnStaysBelowTheShownOneUntilItHas) {
    auto session = makeSessionView();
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
    auto session = makeSessionView();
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

TEST_F(SessionViewTest, AnAnswerAfterThePageIsShownAgainLeavesItShown) {
    auto session = makeSessionView();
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
