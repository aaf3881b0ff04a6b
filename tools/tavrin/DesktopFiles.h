#pragma once

#include <string>

#include "tools/tavrin/PackagedApp.h"

namespace tavrin::tool {

// The files that make an installed bundle a desktop app, as text. Every text from the site is
// escaped for the format it lands in, so a hostile name stays one harmless value.
struct DesktopFiles {
    const PackagedApp& app;
    // Where tavrin-shell is installed ("/usr/bin", "/app/bin"): D-Bus services need a full path.
    std::string binDirectory;
    std::string developer;    // the maintainer's name
    std::string license;      // SPDX expression
    std::string releaseDate;  // YYYY-MM-DD

    // <id>.desktop: starts the shell by id, D-Bus activatable, one action per shortcut.
    std::string desktopEntry() const;
    // <id>.service for the session bus.
    std::string dbusService() const;
    // <id>.metainfo.xml for software centres.
    std::string metainfo() const;
};

// A value of a desktop entry's string keys: one line, backslashes and a leading space escaped.
std::string desktopString(const std::string& text);
// One argument of a desktop entry's Exec key, quoted, with '%' doubled, before string escaping.
std::string execArgument(const std::string& text);
// Text for XML character data and attribute values.
std::string xmlText(const std::string& text);
// The description's paragraphs: split at blank lines, each made one line.
std::vector<std::string> paragraphs(const std::string& text);

}  // namespace tavrin::tool
