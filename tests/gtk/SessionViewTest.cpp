/*
 * Checks how SessionWidget stacks, hides and draws the pages it is given, with real GTK widgets
 * over simulated web views. A test hands pages to one session through update and reads the result
 * from the widgets: visibility, input targeting and sibling order. Whether a page has drawn is a
 * callback that the page stores in the fixture's map, so the test chooses when the answer comes,
 * before or after a switch. The last test puts the session in a real window and walks the render
 * nodes of a frame to find the text in it. Without a display the tests are skipped.
 */
#include <gtest/gtest.h>

#include <functional>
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
    // Stores the callback instead of calling it; asking the same page again replaces the one
    // before. The key is this as a WebView pointer, the same address a test gets from its
    // shared_ptr.
    void whenShown(std::function<void(bool)> done) override { answers_[this] = std::move(done); }

private:
    // The fixture's map, shared by the pages of one test.
    Answers& answers_;
    // gtk_label_new returns a floating reference, so the page holds the label itself rather than
    // leaving it to the first container.
    linux::GObjectPtr<GtkWidget> label_;
};

class SessionViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // gtk_init_check reports a missing display where gtk_init would end the program; skipping
        // in SetUp keeps the test body from running.
        if (!gtk_init_check())
            GTEST_SKIP() << "no display";
    }

    std::shared_ptr<WebView> makeView() { return std::make_shared<LabelPage>(loop, answers); }
    std::unique_ptr<SessionWidget> makeSessionView() {
        return std::make_unique<SessionWidget>(SessionWidget::Actions{});
    }

    // Meant for views from makeView, which are GtkWebViewWidgets as well as WebViews.
    static GtkWidget* widgetOf(const std::shared_ptr<WebView>& view) {
        return GtkWebViewWidget::of(*view)->widget();
    }
    static bool visible(const std::shared_ptr<WebView>& view) {
        // Reads the widget's own flag, not that of its ancestors, so it works for a session that
        // is in no window.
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
    // The page left stays visible so that it can still draw, but pointer events must pass it by.
    EXPECT_FALSE(gtk_widget_get_can_target(widgetOf(first)));
    EXPECT_TRUE(visible(second));
    // GTK draws siblings in order, the last one on top, so having no next sibling means nothing
    // covers the page.
    EXPECT_EQ(gtk_widget_get_next_sibling(widgetOf(second)), nullptr) << "the shown page is on top";

    ASSERT_TRUE(answers.count(first.get()));
    // The answer alone hides the first page; no further update is needed.
    answers.at(first.get())(true);
    EXPECT_FALSE(visible(first));
    EXPECT_TRUE(visible(second));
}

TEST_F(SessionViewTest, APageThatHasDrawnIsHiddenAsSoonAsItIsLeftAndComesBackOnTop) {
    auto session = makeSessionView();
    auto first = makeView(), second = makeView();
    session->update({}, first, true);
    // Answered while the page is still shown, so leaving it has nothing to wait for.
    answers.at(first.get())(true);
    session->update({}, second, true);
    EXPECT_FALSE(visible(first));

    answers.at(second.get())(false);  // could not answer: not waited for either
    // Coming back has to undo the hiding and also move the page above the second one, which was
    // added later.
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
    // The question was raised by a page that was then left; by now it is the shown page again, so
    // the late answer must not hide it.
    answers.at(first.get())(true);
    EXPECT_TRUE(visible(first));
    EXPECT_EQ(session->shownPage(), widgetOf(first));
}

// Where text is drawn in a frame of widget (a child of parent): the top of each run of glyphs,
// in widget's coordinates.
std::vector<float> textDrawn(GtkWidget* parent, GtkWidget* widget) {
    // Node types missing both here and in the switch below are passed over with all they hold, so
    // text under them would not be found.
    static const std::pair<GskRenderNodeType, GskRenderNode* (*)(const GskRenderNode*)> oneChild[] =
        {{GSK_CLIP_NODE, gsk_clip_node_get_child},
         {GSK_ROUNDED_CLIP_NODE, gsk_rounded_clip_node_get_child},
         {GSK_OPACITY_NODE, gsk_opacity_node_get_child},
         {GSK_COLOR_MATRIX_NODE, gsk_color_matrix_node_get_child},
         {GSK_DEBUG_NODE, gsk_debug_node_get_child}};
    graphene_rect_t origin;
    if (!gtk_widget_compute_bounds(widget, parent, &origin))
        return {};
    auto* snapshot = gtk_snapshot_new();
    // The child is drawn at its place in parent, so node positions are in parent's coordinates
    // until origin is taken off.
    gtk_widget_snapshot_child(parent, widget, snapshot);
    // Frees the snapshot as well; the node is null when nothing was drawn, which walk accepts.
    g_autoptr(GskRenderNode) frame = gtk_snapshot_free_to_node(snapshot);
    std::vector<float> tops;
    // A std::function because the lambda calls itself; dy is the sum of the vertical shifts of the
    // transforms above the node.
    std::function<void(GskRenderNode*, float)> walk = [&](GskRenderNode* node, float dy) {
        if (!node)
            return;
        switch (gsk_render_node_get_node_type(node)) {
            case GSK_TEXT_NODE: {
                graphene_rect_t bounds;
                gsk_render_node_get_bounds(node, &bounds);
                // For example, glyphs at 5 under a shift of 100, in a widget whose top is at 20,
                // give 85.
                tops.push_back(bounds.origin.y + dy - origin.origin.y);
                break;
            }
            case GSK_CONTAINER_NODE:
                for (guint i = 0; i < gsk_container_node_get_n_children(node); ++i)
                    walk(gsk_container_node_get_child(node, i), dy);
                break;
            case GSK_TRANSFORM_NODE: {
                float x = 0, y = 0;
                auto* transform = gsk_transform_node_get_transform(node);
                // Categories rise from general to simple, so this admits pure translations and the
                // identity, the ones gsk_transform_to_translate can take. Other transforms add no
                // shift.
                if (gsk_transform_get_category(transform) >= GSK_TRANSFORM_CATEGORY_2D_TRANSLATE)
                    gsk_transform_to_translate(transform, &x, &y);
                walk(gsk_transform_node_get_child(node), dy + y);
                break;
            }
            default:
                // The nodes that hold one child, each with its own accessor.
                for (const auto& [type, child] : oneChild) {
                    if (gsk_render_node_get_node_type(node) == type)
                        walk(child(node), dy);
                }
                break;
        }
    };
    walk(frame, 0);
    return tops;
}

// Undrawn, the chrome around the page is still laid out where it was: drawing it again moves
// nothing. The page's label is the only text then.
TEST_F(SessionViewTest, WithoutItsChromeTheScreenDrawsThePageAlone) {
    auto session = makeSessionView();
    auto page = makeView();
    SessionScreen::Model model;
    // Every part of the chrome that has text is switched on, so that its absence can be told
    // later.
    model.offlineBanner = "You're offline.";
    model.errorPanel = SessionScreen::ErrorPanel{"wifi.slash", "No connection", "Retry"};
    model.tabBar = {{"home", "/", "Home", "house", true}, {"shop", "/shop", "Shop", "cart"}};
    model.tabBarShown = true;
    session->update(model, page, true);
    auto* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 720);
    gtk_window_set_child(GTK_WINDOW(window), session->widget());
    gtk_window_present(GTK_WINDOW(window));
    // Presenting only asks for a layout. The loop turns without blocking, at most 1000 times,
    // until the session has a height.
    for (int i = 0; i < 1000 && gtk_widget_get_height(session->widget()) == 0; ++i)
        g_main_context_iteration(nullptr, FALSE);
    ASSERT_GT(gtk_widget_get_height(session->widget()), 0) << "never laid out";

    const auto all = textDrawn(window, session->widget());
    // The page, the error text, the retry button, the banner and two tabs.
    EXPECT_EQ(all.size(), 6u);
    // The tab bar is the session's last child; its bounds are kept to compare with those after the
    // chrome is drawn again.
    graphene_rect_t tabs;
    ASSERT_TRUE(gtk_widget_compute_bounds(gtk_widget_get_last_child(session->widget()),
                                          session->widget(), &tabs));

    session->setChromeDrawn(false);
    const auto pageAlone = textDrawn(window, session->widget());
    ASSERT_EQ(pageAlone.size(), 1u);
    graphene_rect_t pageBounds;
    ASSERT_TRUE(gtk_widget_compute_bounds(widgetOf(page), session->widget(), &pageBounds));
    // Both values are in the session's coordinates, so the one text left must start between the
    // page's top and the tab bar's.
    EXPECT_GE(pageAlone[0], pageBounds.origin.y);
    EXPECT_LT(pageAlone[0], tabs.origin.y) << "the text left is the page's, above the tab bar";

    session->setChromeDrawn(true);
    // The same tops in the same order, compared exactly: any shift of a text would show.
    EXPECT_EQ(textDrawn(window, session->widget()), all);
    graphene_rect_t tabsAgain;
    ASSERT_TRUE(gtk_widget_compute_bounds(gtk_widget_get_last_child(session->widget()),
                                          session->widget(), &tabsAgain));
    EXPECT_TRUE(graphene_rect_equal(&tabs, &tabsAgain));
    // GTK itself keeps a toplevel window alive until it is destroyed.
    gtk_window_destroy(GTK_WINDOW(window));
}

}  // namespace
}  // namespace tavrin::gtk
