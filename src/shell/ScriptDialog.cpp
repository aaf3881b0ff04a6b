/*
 * Builds the dialogs for a page's alert, confirm and prompt as plain values; showing them is left
 * to the caller. dialogFor() sets the title and the shortened message, then each maker adds its
 * actions. An action's handler holds its own copy of the completion, so the answer can still be
 * given after the maker has returned.
 */
#include "src/shell/ScriptDialog.h"

#include <utility>

#include "src/base/Text.h"

namespace tavrin {
namespace {

AlertDialog dialogFor(const NavigationPolicy& policy, const std::string& message) {
    AlertDialog dialog;
    // A policy without a base leaves the title unset.
    if (const auto& base = policy.base())
        dialog.title = base->host();
    dialog.message = prefixGraphemes(message, scriptDialogMessageLimit);
    return dialog;
}

}  // namespace

AlertDialog makeAlertDialog(const NavigationPolicy& policy, const std::string& message,
                            Once<> completion) {
    auto dialog = dialogFor(policy, message);
    // The handler's text argument belongs to prompts; here it is ignored.
    dialog.actions.push_back({"OK", AlertActionStyle::defaultStyle,
                              [completion](std::optional<std::string>) { completion(); }});
    return dialog;
}

AlertDialog makeConfirmDialog(const NavigationPolicy& policy, const std::string& message,
                              Once<bool> completion) {
    auto dialog = dialogFor(policy, message);
    dialog.actions.push_back({"Cancel", AlertActionStyle::cancel,
                              [completion](std::optional<std::string>) { completion(false); }});
    dialog.actions.push_back({"OK", AlertActionStyle::defaultStyle,
                              [completion](std::optional<std::string>) { completion(true); }});
    return dialog;
}

AlertDialog makePromptDialog(const NavigationPolicy& policy, const std::string& prompt,
                             std::optional<std::string> defaultText,
                             Once<std::optional<std::string>> completion) {
    auto dialog = dialogFor(policy, prompt);
    // A prompt without a default still gets a text field, which starts out empty.
    dialog.textField = std::move(defaultText).value_or("");
    dialog.actions.push_back(
        {"Cancel", AlertActionStyle::cancel,
         [completion](std::optional<std::string>) { completion(std::nullopt); }});
    // The field's text is passed on as it comes, so an empty text stays distinct from the absent
    // answer of "Cancel".
    dialog.actions.push_back(
        {"OK", AlertActionStyle::defaultStyle,
         [completion](std::optional<std::string> fieldText) { completion(std::move(fieldText)); }});
    return dialog;
}

}  // namespace tavrin
