#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "src/views/ContentView.h"

namespace tavrin {

// What the root screen shows, put into words without a toolkit: the root screen's model with the
// address and readiness of the page it shows. Every narrator of the screen (a scripted run of the
// app, the headless run on the simulated device) describes it from here, so they say the same.
struct ScreenDescription {
    ContentView::Model model;
    // The active page's address and readiness, while the session screen is the main layer.
    std::string pageUrl;
    bool pageReady = false;

    static ScreenDescription of(const ContentView& root);

    // The name of a main layer as descriptions give it: "lock", "notSetUp", "session", "none".
    static const char* layerName(ContentView::MainLayer layer);

    // One JSON object, {"event": "screen", "main": ..., ...}: which layers show, the lock's
    // button, the not-set-up message, the page's address, readiness and covers, the tabs. Only
    // what a user can tell apart: the progress bar's value is left out, so a loading page does
    // not change the description with every step.
    nlohmann::json json() const;

    // The same in lines of text, every value included (colours, the progress bar's value, the
    // dialog's texts), for a person reading along.
    std::string text() const;
};

}  // namespace tavrin
