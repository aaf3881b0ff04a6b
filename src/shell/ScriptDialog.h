#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "src/base/Once.h"
#include "src/platform/Presenter.h"
#include "src/shell/NavigationPolicy.h"

namespace tavrin {

// The native dialogs that stand in for a page's alert(), confirm() and prompt(). Each is titled
// with the site's host, so a page cannot pass its text off as coming from the app, and each
// action answers the page's completion; the platform calls exactly one action per dialog.

// Longer page messages are cut to this many user-perceived characters.
inline constexpr std::size_t scriptDialogMessageLimit = 4096;

// One "OK" action.
AlertDialog makeAlertDialog(const NavigationPolicy& policy, const std::string& message,
                            Once<> completion);
// "Cancel" answers false, "OK" answers true.
AlertDialog makeConfirmDialog(const NavigationPolicy& policy, const std::string& message,
                              Once<bool> completion);
// A text field starting with the default text; "Cancel" answers absent, "OK" the field's text.
AlertDialog makePromptDialog(const NavigationPolicy& policy, const std::string& prompt,
                             std::optional<std::string> defaultText,
                             Once<std::optional<std::string>> completion);

}  // namespace tavrin
