/*
 * Renders a PackagedApp as the text of a desktop entry, a D-Bus service file and a metainfo
 * document; nothing here writes to disk. Free text from the bundle is flattened to one line by
 * displayLine and then escaped for the format it goes into, so a value can't start a new key or
 * element. The id, the categories and the colour are written as they are, which relies on the
 * checks in PackagedApp::read. DesktopFiles holds the app by reference, so the app must outlive
 * it.
 */
#include "tools/tavrin/DesktopFiles.h"

#include <glib.h>

#include <sstream>

namespace tavrin::tool {

// displayLine has already dropped line breaks and outer spaces, which leaves the backslash as the
// one character to escape.
std::string desktopString(const std::string& text) {
    const auto line = displayLine(text);
    std::string value;
    for (char c : line) {
        if (c == '\\')
            value += "\\\\";
        else
            value += c;
    }
    return value;
}

// Applies only the quoting of the Exec key itself. The caller must still pass the result through
// desktopString, because a reader undoes string escapes first and Exec quoting second: a$b becomes
// "a\$b" here and "a\\$b" in the file.
std::string execArgument(const std::string& text) {
    std::string quoted = "\"";
    for (char c : displayLine(text)) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        // A single % would be read as a field code such as %u, so a%20b has to become a%%20b.
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    return quoted + "\"";
}

std::string xmlText(const std::string& text) {
    const auto line = displayLine(text);
    // GLib allocates the escaped copy, and g_autofree releases it once the returned string has
    // been built. Quotes are escaped as well, which the version attribute in metainfo() needs.
    g_autofree char* escaped = g_markup_escape_text(line.c_str(), static_cast<gssize>(line.size()));
    return escaped;
}

std::vector<std::string> paragraphs(const std::string& text) {
    std::vector<std::string> found;
    std::string current;
    std::istringstream lines(text);
    std::string line;
    auto finish = [&] {
        // Several blank lines in a row, or blank lines at the start, reach this with nothing
        // collected and so add no empty paragraph.
        if (auto paragraph = displayLine(current); !paragraph.empty())
            found.push_back(std::move(paragraph));
        current.clear();
    };
    while (std::getline(lines, line)) {
        if (displayLine(line).empty())
            finish();
        else
            current += line + " ";
    }
    // The last paragraph may have no blank line after it and would be lost without this call:
    // "One\ntwo\n\nthree" gives "One two" and "three".
    finish();
    return found;
}

std::string DesktopFiles::desktopEntry() const {
    std::ostringstream entry;
    const auto shell = "tavrin-shell --app-id " + app.id;
    entry << "[Desktop Entry]\n"
          << "Type=Application\n"
          << "Name=" << desktopString(app.name) << "\n"
          << "Comment=" << desktopString(app.summary) << "\n"
          << "Exec=" << shell << " %u\n"
          << "Icon=" << app.id << "\n"
          << "Terminal=false\n"
          << "Categories=";
    for (const auto& category : app.categories)
        entry << category << ';';
    // Also reached when the app did list categories but PackagedApp::read dropped them all.
    if (app.categories.empty())
        entry << "Network;";
    entry << "\n"
          << "StartupNotify=true\n"
          << "DBusActivatable=true\n"
          << "StartupWMClass=" << app.id << "\n"
          << "X-Purism-FormFactor=Workstation;Mobile;\n";
    if (!app.shortcuts.empty()) {
        entry << "Actions=";
        for (std::size_t i = 0; i < app.shortcuts.size(); ++i)
            entry << "shortcut-" << i << ';';
        entry << "\n";
    }
    // The action ids are the shell's application actions: under D-Bus activation the desktop
    // calls app.shortcut-N instead of running Exec.
    for (std::size_t i = 0; i < app.shortcuts.size(); ++i) {
        // The index must match the one listed under Actions, since that is how a reader finds this
        // group.
        entry << "\n[Desktop Action shortcut-" << i << "]\n"
              << "Name=" << desktopString(app.shortcuts[i].name) << "\n"
              << "Exec=" << shell << " " << desktopString(execArgument(app.shortcuts[i].url))
              << "\n";
    }
    return entry.str();
}

std::string DesktopFiles::dbusService() const {
    return "[D-BUS Service]\nName=" + app.id + "\nExec=" + binDirectory +
           "/tavrin-shell --gapplication-service --app-id " + app.id + "\n";
}

std::string DesktopFiles::metainfo() const {
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<component type=\"desktop-application\">\n"
        << "  <id>" << app.id << "</id>\n"
        << "  <metadata_license>CC0-1.0</metadata_license>\n"
        << "  <project_license>" << xmlText(license) << "</project_license>\n"
        << "  <name>" << xmlText(app.name) << "</name>\n"
        << "  <summary>" << xmlText(app.summary) << "</summary>\n"
        << "  <description>\n";
    auto texts = paragraphs(app.description);
    // A missing or blank description is replaced by the summary, which read() fills with the name
    // if need be, so at least one paragraph is written.
    if (texts.empty())
        texts.push_back(displayLine(app.summary));
    for (const auto& paragraph : texts)
        xml << "    <p>" << xmlText(paragraph) << "</p>\n";
    xml << "  </description>\n"
        << "  <launchable type=\"desktop-id\">" << app.id << ".desktop</launchable>\n";
    if (app.homepage)
        xml << "  <url type=\"homepage\">" << xmlText(*app.homepage) << "</url>\n";
    xml << "  <developer_name>" << xmlText(developer) << "</developer_name>\n";
    if (app.primaryColor) {
        // The bundle has one colour, so both schemes get the same value. It needs no escaping
        // because read() keeps it only as # and six hex digits.
        xml << "  <branding>\n"
            << "    <color type=\"primary\" scheme_preference=\"light\">" << *app.primaryColor
            << "</color>\n"
            << "    <color type=\"primary\" scheme_preference=\"dark\">" << *app.primaryColor
            << "</color>\n"
            << "  </branding>\n";
    }
    xml << "  <content_rating type=\"oars-1.1\"/>\n"
        << "  <supports>\n"
        << "    <control>pointing</control>\n"
        << "    <control>keyboard</control>\n"
        << "    <control>touch</control>\n"
        << "  </supports>\n"
        << "  <releases>\n"
        << "    <release version=\"" << xmlText(app.version) << "\" date=\"" << releaseDate
        << "\"/>\n"
        << "  </releases>\n"
        << "</component>\n";
    return xml.str();
}

}  // namespace tavrin::tool
