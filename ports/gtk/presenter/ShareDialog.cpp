#include "presenter/ShareDialog.h"

#include <functional>
#include <memory>
#include <vector>

#include "presenter/GtkPresenter.h"

namespace tavrin::gtk {

namespace {

struct Items {
    std::optional<std::string> text;
    std::optional<Url> url;
    std::optional<std::filesystem::path> file;
};

Items itemsOf(const ShareSheet& sheet) {
    Items items;
    for (const auto& item : sheet.items) {
        if (auto* text = std::get_if<std::string>(&item); text && !items.text)
            items.text = *text;
        else if (auto* url = std::get_if<Url>(&item); url && !items.url)
            items.url = *url;
        else if (auto* file = std::get_if<std::filesystem::path>(&item); file && !items.file)
            items.file = *file;
    }
    return items;
}

std::string escaped(const std::string& text) {
    auto* value = g_uri_escape_string(text.c_str(), nullptr, FALSE);
    std::string result = value;
    g_free(value);
    return result;
}

std::string fileUri(const std::filesystem::path& path) {
    auto* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string result = uri ? uri : "";
    g_free(uri);
    return result;
}

void copy(GtkWindow* parent, const std::string& text) {
    gdk_clipboard_set_text(gtk_widget_get_clipboard(GTK_WIDGET(parent)), text.c_str());
}

}  // namespace

std::string ShareDialog::mailto(const ShareSheet& sheet) {
    const auto items = itemsOf(sheet);
    std::string body = items.text.value_or("");
    if (items.url)
        body += (body.empty() ? "" : "\n") + items.url->text();
    return "mailto:?body=" + escaped(body);
}

nlohmann::json ShareDialog::describe(const ShareSheet& sheet) {
    const auto items = itemsOf(sheet);
    nlohmann::json event{{"event", "share"}};
    if (items.text)
        event["text"] = *items.text;
    if (items.url)
        event["url"] = items.url->text();
    if (items.file)
        event["file"] = items.file->string();
    return event;
}

GtkWidget* ShareDialog::create(GtkWindow* parent, const ShareSheet& sheet) {
    const auto items = itemsOf(sheet);
    std::string body;
    if (items.file)
        body = items.file->filename().string();
    if (items.text)
        body += (body.empty() ? "" : "\n") + *items.text;
    if (items.url)
        body += (body.empty() ? "" : "\n") + items.url->text();
    auto* widget = adw_message_dialog_new(parent, "Share", nullptr);
    auto* dialog = ADW_MESSAGE_DIALOG(widget);
    adw_message_dialog_set_body(dialog, body.c_str());

    // The actions in the order shown; the responses are named by their position.
    auto actions = std::make_shared<std::vector<std::function<void()>>>();
    auto add = [&](const char* label, std::function<void()> action) {
        adw_message_dialog_add_response(dialog, std::to_string(actions->size()).c_str(), label);
        actions->push_back(std::move(action));
    };
    GtkWindow* owner = parent;
    if (items.file) {
        const auto file = *items.file;
        add("Open", [owner, file] { GtkPresenter::launchUri(fileUri(file), owner); });
        add("Open folder",
            [owner, file] { GtkPresenter::launchUri(fileUri(file.parent_path()), owner); });
    }
    if (items.url) {
        const auto address = items.url->text();
        add("Copy link", [owner, address] { copy(owner, address); });
    }
    if (items.text) {
        const auto text = *items.text;
        add("Copy text", [owner, text] { copy(owner, text); });
    }
    if (items.url) {
        const auto address = items.url->text();
        add("Open in browser", [owner, address] { GtkPresenter::launchUri(address, owner); });
    }
    if (items.url || items.text) {
        const auto address = mailto(sheet);
        add("Send by email", [owner, address] { GtkPresenter::launchUri(address, owner); });
    }
    const auto cancel = std::to_string(actions->size());
    add("Cancel", [] {});
    adw_message_dialog_set_close_response(dialog, cancel.c_str());

    g_object_set_data_full(
        G_OBJECT(widget), "tavrin-share-actions",
        new std::shared_ptr<std::vector<std::function<void()>>>(actions),
        +[](gpointer data) { delete static_cast<std::shared_ptr<std::vector<std::function<void()>>>*>(data); });
    g_signal_connect(widget, "response",
                     G_CALLBACK(+[](AdwMessageDialog* self, const char* response, gpointer) {
                         auto* held = static_cast<std::shared_ptr<std::vector<std::function<void()>>>*>(
                             g_object_get_data(G_OBJECT(self), "tavrin-share-actions"));
                         const auto index = std::strtoul(response, nullptr, 10);
                         if (held && index < (*held)->size())
                             (**held)[index]();
                     }),
                     nullptr);
    return widget;
}

}  // namespace tavrin::gtk
