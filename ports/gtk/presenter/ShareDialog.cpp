/*
 * Turns a share sheet into a message dialog whose buttons act on the shared items. itemsOf() first
 * reduces the sheet to at most one text, one address and one file, and create(), describe() and
 * mailto() all work from that reduction, so they agree on what is shared. create() stores one
 * closure per button in a list, and the response handler picks the closure by its index. Closures
 * own copies of their data and of the feedback callbacks, but hold the parent window as a plain
 * pointer, so that window must still exist when an action runs.
 */
#include "ports/gtk/presenter/ShareDialog.h"

#include <functional>
#include <memory>
#include <vector>

#include "ports/gtk/presenter/DownloadSaver.h"
#include "ports/gtk/presenter/GtkPresenter.h"
#include "src/shell/DownloadFolder.h"

namespace tavrin::gtk {

namespace {

// An empty member means that the sheet had no item of that kind, and the actions for it are left
// out.
struct Items {
    std::optional<std::string> text;
    std::optional<Url> url;
    std::optional<std::filesystem::path> file;
};

// The first item of each kind wins and later ones are dropped: the texts "a" and "b" with one
// address give "a" and that address.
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

// Percent-encodes everything but unreserved characters, non-ASCII bytes included, so the text
// cannot end or split the query it is put in: "a b&c" becomes "a%20b%26c".
std::string escaped(const std::string& text) {
    g_autofree char* value = g_uri_escape_string(text.c_str(), nullptr, FALSE);
    return value;
}

// The conversion needs an absolute path; when it fails, the result is an empty string.
std::string fileUri(const std::filesystem::path& path) {
    g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    return uri ? uri : "";
}

void copy(GtkWindow* parent, const std::string& text) {
    gdk_clipboard_set_text(gtk_widget_get_clipboard(GTK_WIDGET(parent)), text.c_str());
}

// The message names only the last folder, as in “a.pdf” in Downloads, while the event carries the
// whole path.
void reportSaved(const ShareDialog::Feedback& feedback, const std::filesystem::path& saved) {
    feedback.say("Saved as \u201C" + saved.filename().string() + "\u201D in " +
                 saved.parent_path().filename().string());
    feedback.event({{"event", "saved"}, {"file", saved.string()}});
}

// Uses the same event name as a success; a scripted run tells the two apart by the "error" key in
// place of "file".
void reportNotSaved(const ShareDialog::Feedback& feedback, const std::string& error) {
    feedback.say("The file could not be saved: " + error);
    feedback.event({{"event", "saved"}, {"error", error}});
}

// A copy in the Downloads folder under the plain name, numbered when the name is taken.
void save(const std::filesystem::path& file, const ShareDialog::Feedback& feedback) {
    std::string error;
    auto saved = DownloadSaver::saveCopy(file, DownloadSaver::downloadsFolder(),
                                         DownloadFolder::plainName(file), error);
    if (saved)
        reportSaved(feedback, *saved);
    else
        reportNotSaved(feedback, error);
}

// Owns copies of what the save needs, because the chooser answers long after saveAs() has
// returned.
struct SaveAsRequest {
    std::filesystem::path file;
    ShareDialog::Feedback feedback;
};

// Copies the download to the place the chooser gave (nothing when it was cancelled); takes the
// chooser's reference to the place over.
void finishSaveAs(const SaveAsRequest& request, GFile* chosen) {
    g_autoptr(GFile) target = chosen;
    // Cancelling is not an error, so neither a message nor an event is sent.
    if (!target)
        return;
    g_autoptr(GFile) source = g_file_new_for_path(request.file.c_str());
    g_autoptr(GError) error = nullptr;
    // Without the overwrite flag, a copy onto an existing file would fail even though the user had
    // agreed to replace it.
    if (g_file_copy(source, target, G_FILE_COPY_OVERWRITE, nullptr, nullptr, nullptr, &error)) {
        // A chosen place may have no local path, for example on a remote mount; its parse name,
        // which is always there, is then reported instead.
        g_autofree char* path = g_file_get_path(target);
        g_autofree char* name = g_file_get_parse_name(target);
        reportSaved(request.feedback, path ? path : name);
    } else {
        reportNotSaved(request.feedback, error ? error->message : "unknown error");
    }
}

// The desktop's file chooser (through its portal where there is one) picks the place; replacing a
// file there is the chooser's question to ask, so the copy replaces.
void saveAs(GtkWindow* parent, const std::filesystem::path& file,
            const ShareDialog::Feedback& feedback) {
    const auto name = DownloadFolder::plainName(file);
    const auto folder = DownloadSaver::downloadsFolder();
    // Without a Downloads folder no start folder is set, and the chooser decides where it opens.
    g_autoptr(GFile) start =
        std::filesystem::is_directory(folder) ? g_file_new_for_path(folder.c_str()) : nullptr;
#if GTK_CHECK_VERSION(4, 10, 0)
    auto* dialog = gtk_file_dialog_new();
    gtk_file_dialog_set_initial_name(dialog, name.c_str());
    if (start)
        gtk_file_dialog_set_initial_folder(dialog, start);
    gtk_file_dialog_save(
        dialog, parent, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes the request back from the raw pointer, so it is freed on every way out,
            // cancelling included.
            std::unique_ptr<SaveAsRequest> request(static_cast<SaveAsRequest*>(data));
            // The dialog's own reference, kept until its answer.
            g_autoptr(GtkFileDialog) dialog = GTK_FILE_DIALOG(source);
            // The finish call gives null on cancel and on failure alike, and finishSaveAs() treats
            // both as nothing chosen. Otherwise it hands over a reference, which finishSaveAs()
            // releases.
            finishSaveAs(*request, gtk_file_dialog_save_finish(dialog, result, nullptr));
        },
        new SaveAsRequest{file, feedback});
#else
    auto* chooser = gtk_file_chooser_native_new("Save File", parent, GTK_FILE_CHOOSER_ACTION_SAVE,
                                                "_Save", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), name.c_str());
    if (start)
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start, nullptr);
    // Made here: braces inside the macro's arguments would split them.
    auto* request = new SaveAsRequest{file, feedback};
    g_signal_connect(chooser, "response",
                     G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
                         std::unique_ptr<SaveAsRequest> held(static_cast<SaveAsRequest*>(data));
                         // Must be read before the chooser is released below. The call returns a
                         // new reference, which finishSaveAs() takes over.
                         GFile* target = response == GTK_RESPONSE_ACCEPT
                                             ? gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))
                                             : nullptr;
                         // The chooser's own reference, kept until its answer.
                         g_clear_object(&dialog);
                         finishSaveAs(*held, target);
                     }),
                     request);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
#endif
}

}  // namespace

// Text and address go on separate lines, and the newline is escaped with the rest: "Hi" plus an
// address gives a body starting "Hi%0A". No recipient is filled in.
std::string ShareDialog::mailto(const ShareSheet& sheet) {
    const auto items = itemsOf(sheet);
    std::string body = items.text.value_or("");
    if (items.url)
        body += (body.empty() ? "" : "\n") + items.url->text();
    return "mailto:?body=" + escaped(body);
}

// Only the kinds present get a key, so a sheet with just a file yields "event" and "file".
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

GtkWidget* ShareDialog::create(GtkWindow* parent, const ShareSheet& sheet, Feedback feedback) {
    const auto items = itemsOf(sheet);
    // The body lists the file name, the text and the address in that order, with a line break only
    // between parts that exist.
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
    // The id is taken before the action is appended, so it equals the action's index. A sheet with
    // only text gets "0" for Copy text, "1" for Send by email and "2" for Cancel.
    auto add = [&](const char* label, std::function<void()> action) {
        adw_message_dialog_add_response(dialog, std::to_string(actions->size()).c_str(), label);
        actions->push_back(std::move(action));
    };
    GtkWindow* owner = parent;
    // A hand-off that finds no app to take it says so instead of doing nothing.
    auto unhandled = [feedback](const char* text) {
        // Only the pointer to the text is kept, so callers must pass string literals, which
        // outlive the dialog.
        return [feedback, text] { feedback.say(text); };
    };
    if (items.file) {
        const auto file = *items.file;
        add("Save", [file, feedback] { save(file, feedback); });
        add("Save as\u2026", [owner, file, feedback] { saveAs(owner, file, feedback); });
        add("Open", [owner, file, unhandled] {
            GtkPresenter::launchUri(fileUri(file), owner, unhandled("No app can open this file"));
        });
        add("Open folder", [owner, file, unhandled] {
            GtkPresenter::launchUri(fileUri(file.parent_path()), owner,
                                    unhandled("No app can show this folder"));
        });
    }
    if (items.url) {
        const auto address = items.url->text();
        add("Copy link", [owner, address] { copy(owner, address); });
    }
    if (items.text) {
        const auto text = *items.text;
        add("Copy text", [owner, text] { copy(owner, text); });
    }
    // Kept apart from the first address block so that the buttons read Copy link, Copy text, Open
    // in browser.
    if (items.url) {
        const auto address = items.url->text();
        add("Open in browser", [owner, address, unhandled] {
            GtkPresenter::launchUri(address, owner, unhandled("No web browser is set up"));
        });
    }
    if (items.url || items.text) {
        const auto address = mailto(sheet);
        add("Send by email", [owner, address, unhandled] {
            GtkPresenter::launchUri(address, owner, unhandled("No email app is set up"));
        });
    }
    // Computed before add(), while the list size is still the id that Cancel is about to get.
    // Closing the dialog without a choice then answers with that id and runs the empty action.
    const auto cancel = std::to_string(actions->size());
    add("Cancel", [] {});
    adw_message_dialog_set_close_response(dialog, cancel.c_str());

    // Ties the action list to the dialog: the local pointer ends with this function, and the
    // dialog's copy is deleted along with the dialog.
    g_object_set_data_full(
        G_OBJECT(widget), "tavrin-share-actions",
        new std::shared_ptr<std::vector<std::function<void()>>>(actions), +[](gpointer data) {
            delete static_cast<std::shared_ptr<std::vector<std::function<void()>>>*>(data);
        });
    g_signal_connect(
        widget, "response", G_CALLBACK(+[](AdwMessageDialog* self, const char* response, gpointer) {
            auto* held = static_cast<std::shared_ptr<std::vector<std::function<void()>>>*>(
                g_object_get_data(G_OBJECT(self), "tavrin-share-actions"));
            // Every id must stay a decimal index, since a word would parse as 0 and run the first
            // action. The range check covers numbers beyond the list.
            const auto index = std::strtoul(response, nullptr, 10);
            if (held && index < (*held)->size())
                (**held)[index]();
        }),
        nullptr);
    return widget;
}

}  // namespace tavrin::gtk
