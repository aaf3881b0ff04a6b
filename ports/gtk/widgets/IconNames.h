#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tavrin::gtk {

// Maps the symbol names the screens use (a tab's symbol such as "house" or "cart.fill", the lock
// and error symbols) to freedesktop symbolic icon names.
class IconNames {
public:
    // Drawn for any name the table does not know: a plain circle, like the screens' own default.
    static constexpr const char* fallback = "tavrin-circle-symbolic";
    // Where the app's own icons lie in its resources: the toolkit's own icon path, which every
    // icon theme searches (see ports/gtk/CMakeLists.txt).
    static constexpr const char* resourcePath = "/org/gtk/libgtk/icons";

    // The icon names for symbol, best first; a ".fill" variant maps like its outline form.
    // Empty for a name the table does not know.
    static const std::vector<std::string>& candidates(const std::string& symbol);
    // The first candidate the icon theme has (hasIcon answers that), else fallback.
    static std::string resolve(const std::string& symbol,
                               const std::function<bool(const std::string&)>& hasIcon);
};

}  // namespace tavrin::gtk
