#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace tavrin::gtk {

// The navigations the top frame reported starting, waiting for their action decision. This
// engine names no target frame for an action; the app's own script world in the top frame
// reports the link activations and form submissions it sees there, with their target address,
// before the engine asks for the decision. An action whose address matches a report is the top
// frame's own; anything else may be a sub-frame's.
//
// A report whose navigation never came (the page prevented it) stays until a new document
// commits in the top frame or newer reports push it out; at worst it credits a frame's later
// navigation to the very address the top frame asked for.
class TopFrameNavigations {
public:
    static constexpr std::size_t capacity = 16;

    // The top frame starts a navigation to url. With anyQuery (a form sent with GET, whose
    // fields become the query), the action may carry any query.
    void reported(std::string url, bool anyQuery);
    // Whether the action for url is one the top frame reported; the report is used up.
    bool claim(std::string_view url);
    // A new document in the top frame: earlier reports are stale.
    void clear() { reports_.clear(); }

private:
    struct Report {
        std::string url;  // without fragment, and without query when anyQuery
        bool anyQuery = false;
    };
    std::deque<Report> reports_;
};

}  // namespace tavrin::gtk
