#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace tavrin::gtk {

// The JSON lines a scripted run prints on standard output, one object a line: events (what the
// app shows and does, under --print-events only) and the replies to control commands (always:
// the controlling script waits for them).
class EventLines {
public:
    explicit EventLines(bool printEvents) : printEvents_(printEvents) {}

    bool printsEvents() const { return printEvents_; }
    void event(const nlohmann::json& line) const;
    // An event already written as one line of JSON.
    void eventText(const std::string& line) const;
    static void reply(const nlohmann::json& line);

    // One line of JSON; text that is not valid UTF-8 is replaced rather than thrown on.
    static std::string text(const nlohmann::json& line);

private:
    bool printEvents_;
};

}  // namespace tavrin::gtk
