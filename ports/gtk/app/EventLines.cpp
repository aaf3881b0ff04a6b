/*
 * Prints JSON values one to a line and flushes after each, so a reader on a pipe gets it at once;
 * the indent of -1 keeps each value on a single line.
 */
#include "ports/gtk/app/EventLines.h"

#include <iostream>

namespace tavrin::gtk {

void EventLines::event(const nlohmann::json& line) const {
    if (printEvents_)
        std::cout << text(line) << std::endl;
}

void EventLines::eventText(const std::string& line) const {
    if (printEvents_)
        std::cout << line << std::endl;
}

void EventLines::reply(const nlohmann::json& line) {
    std::cout << text(line) << std::endl;
}

std::string EventLines::text(const nlohmann::json& line) {
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tavrin::gtk
