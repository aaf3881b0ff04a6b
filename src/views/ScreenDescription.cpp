/*
 * Turns the root screen's state into JSON or readable text. A snapshot is taken through of, which
 * stores the model and adds the active page's address and readiness; json and text then read that
 * snapshot alone, so later changes in the app do not show until a new one is taken. Optional parts
 * decide what is written: json builds one object from whatever is present, while text follows the
 * main layer and then appends the splash and the dialog.
 */
#include "src/views/ScreenDescription.h"

#include <sstream>

namespace tavrin {

namespace {

// Each byte gives two digits, high half first: 26 is 0x1A, so 26 >> 4 picks "1" and 26 & 0xF picks
// "A". Alpha is not shown, so a translucent colour reads like an opaque one.
std::string hex(Color color) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text = "#";
    for (auto component : {color.red, color.green, color.blue}) {
        text += digits[component >> 4];
        text += digits[component & 0xF];
    }
    return text;
}

}  // namespace

ScreenDescription ScreenDescription::of(const ContentView& root) {
    ScreenDescription description;
    description.model = root.model();
    if (description.model.session) {
        // A session model without an active session leaves pageUrl empty and pageReady false.
        if (const auto& active = *root.store()->active) {
            description.pageUrl = *active->currentURL;
            description.pageReady = *active->ready;
        }
    }
    return description;
}

const char* ScreenDescription::layerName(ContentView::MainLayer layer) {
    switch (layer) {
        case ContentView::MainLayer::lock:
            return "lock";
        case ContentView::MainLayer::notSetUp:
            return "notSetUp";
        case ContentView::MainLayer::session:
            return "session";
        case ContentView::MainLayer::none:
            break;
    }
    // Reached for none and for a value outside the enum, so the result is never null.
    return "none";
}

nlohmann::json ScreenDescription::json() const {
    nlohmann::json screen{{"event", "screen"},
                          {"main", layerName(model.main)},
                          {"splash", model.splash.has_value()},
                          {"notificationOffer", model.notificationOffer.has_value()}};
    if (model.message)
        screen["message"] = *model.message;
    if (model.lock) {
        screen["lock"] = {{"button", model.lock->button.label.content},
                          {"enabled", model.lock->button.enabled}};
        if (model.lock->error)
            screen["lock"]["error"] = model.lock->error->content;
    }
    if (model.session) {
        const auto& session = *model.session;
        auto& out = screen["session"];
        // Assigns the whole object first; keys such as "error" and "tabs" would be lost if this
        // came after them.
        out = {{"url", pageUrl},
               {"touchable", model.sessionTouchable},
               {"ready", pageReady},
               {"loadingCover", session.loadingCover},
               {"progressBar", session.progressBar.has_value()}};
        if (session.errorPanel)
            out["error"] = {{"symbol", session.errorPanel->symbol},
                            {"text", session.errorPanel->text}};
        if (session.offlineBanner)
            out["offlineBanner"] = *session.offlineBanner;
        // Starts as an explicit array so that a hidden bar gives [] rather than null.
        auto tabs = nlohmann::json::array();
        if (session.tabBarShown) {
            for (const auto& tab : session.tabBar) {
                tabs.push_back({{"id", tab.id},
                                {"label", tab.label},
                                {"symbol", tab.symbol},
                                {"selected", tab.selected}});
            }
        }
        out["tabs"] = tabs;
    }
    return screen;
}

std::string ScreenDescription::text() const {
    std::ostringstream out;
    out << "background " << hex(model.background) << "\n";
    switch (model.main) {
        case ContentView::MainLayer::lock:
            out << "lock screen\n";
            break;
        case ContentView::MainLayer::notSetUp:
            out << "message: " << model.message.value_or("") << " [Retry]\n";
            break;
        case ContentView::MainLayer::none:
            out << "nothing above the background\n";
            break;
        // The layer and the optional model are separate fields, so the optional is tested before
        // it is read.
        case ContentView::MainLayer::session: {
            if (!model.session)
                break;
            const auto& session = *model.session;
            out << "page " << pageUrl << (model.sessionTouchable ? "" : " (not touchable yet)")
                << "\n";
            if (session.progressBar)
                out << "progress bar " << *session.progressBar << "\n";
            if (session.loadingCover)
                out << "loading cover\n";
            if (session.errorPanel) {
                out << "error panel [" << session.errorPanel->symbol << "] "
                    << session.errorPanel->text << " [Retry]\n";
            }
            if (session.offlineBanner)
                out << "banner: " << *session.offlineBanner << "\n";
            if (session.tabBarShown) {
                out << "tabs:";
                for (const auto& tab : session.tabBar) {
                    // Brackets mark the selected tab, so a selected one reads like "[Home
                    // (house)]" and another like "Cart (cart)".
                    out << "  " << (tab.selected ? "[" : "") << tab.label << " (" << tab.symbol
                        << ")" << (tab.selected ? "]" : "");
                }
                out << "\n";
            }
            break;
        }
    }
    // Kept outside the switch, as the splash and the dialog can be present together with any main
    // layer.
    if (model.splash)
        out << "splash: " << model.splash->accessibilityLabel << "\n";
    if (model.notificationOffer) {
        out << "dialog: " << model.notificationOffer->title << " - "
            << model.notificationOffer->message << " [" << model.notificationOffer->allow << "] ["
            << model.notificationOffer->later << "]\n";
    }
    return out.str();
}

}  // namespace tavrin
