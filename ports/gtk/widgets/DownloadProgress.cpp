/*
 * Follows WebKit downloads and shows a row for each one still running after showAfter. track()
 * lists a row without widgets and starts its timer; show() builds the widgets when the timer
 * fires, update() refreshes them as data arrives, and remove() takes the row out on the finished
 * signal. The list rows_ owns the rows, while signal handlers and timers hold weak pointers, so a
 * late callback finds nothing and does nothing. A null widget in a row means not shown yet, and
 * several methods rely on that.
 */
#include "ports/gtk/widgets/DownloadProgress.h"

#include <algorithm>

#include "src/shell/DownloadFolder.h"

namespace tavrin::gtk {

struct DownloadProgress::Row {
    // Holding a reference keeps the download valid for the handlers and for the calls that read
    // its progress.
    linux::GObjectPtr<WebKitDownload> download;  // while the row is listed
    TimerHandle showTimer;
    GtkWidget* widget = nullptr;  // while shown
    // These three are children of widget and live only as long as it does; they are null until
    // show() runs.
    GtkWidget* title = nullptr;
    GtkWidget* bytes = nullptr;
    GtkWidget* bar = nullptr;
    std::vector<linux::SignalConnection> handlers;
};

namespace {

std::string sizeText(guint64 bytes) {
    // GLib allocates the text, and g_autofree releases it after the returned string has copied it.
    // Units are decimal: 1500000 bytes read as 1.5 MB.
    g_autofree char* text = g_format_size(bytes);
    return text;
}

// The name the user knows the file by: the destination's plain name once there is one.
std::string nameOf(WebKitDownload* download) {
    // The destination is null until it has been decided, and the response is null until the server
    // has answered, so an early call can fall through to the fallback name. The name may therefore
    // change between two updates.
    if (const char* destination = webkit_download_get_destination(download))
        return DownloadFolder::plainName(destination);
    if (auto* response = webkit_download_get_response(download)) {
        if (const char* suggested = webkit_uri_response_get_suggested_filename(response))
            return DownloadFolder::safeName(suggested);
    }
    return DownloadFolder::fallbackName;
}

}  // namespace

std::shared_ptr<DownloadProgress> DownloadProgress::create(MainLoop& loop, EventSink events) {
    return std::make_shared<DownloadProgress>(loop, std::move(events));
}

DownloadProgress::DownloadProgress(MainLoop& loop, EventSink events)
    : loop_(loop),
      events_(std::move(events)),
      root_(linux::GObjectPtr<GtkWidget>::sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 6))) {
    gtk_widget_set_valign(root_.get(), GTK_ALIGN_END);
    gtk_widget_set_margin_start(root_.get(), 12);
    gtk_widget_set_margin_end(root_.get(), 12);
    gtk_widget_set_margin_bottom(root_.get(), 72);
    // The box starts hidden and is shown only while it holds a row.
    gtk_widget_set_visible(root_.get(), FALSE);
}

DownloadProgress::~DownloadProgress() {
    for (auto& row : rows_) {
        // Handlers go before the reference to the object they are connected to, as in remove().
        // The downloads themselves are not cancelled.
        row->handlers.clear();
        row->download.reset();
    }
}

void DownloadProgress::track(WebKitDownload* download) {
    auto row = std::make_shared<Row>();
    row->download = linux::GObjectPtr<WebKitDownload>::retain(download);
    rows_.push_back(row);
    std::weak_ptr<DownloadProgress> weakSelf = weak_from_this();
    // The handlers are stored in the row, so capturing it strongly would make it own itself and
    // never be freed.
    std::weak_ptr<Row> weakRow = row;
    // The engine's signals, each ending at a live row of a live list.
    row->handlers.push_back(linux::connectSignal<void(WebKitDownload*, guint64)>(
        download, "received-data", guard_, [weakSelf, weakRow](guint64) {
            auto self = weakSelf.lock();
            auto tracked = weakRow.lock();
            // Data arriving before the row is shown is skipped; nothing is lost, since show()
            // reads the current totals.
            if (self && tracked && tracked->widget)
                self->update(*tracked);
        }));
    // The engine signals finished after a failure too.
    row->handlers.push_back(linux::connectSignal<void(WebKitDownload*)>(
        download, "finished", guard_, [weakSelf, weakRow] {
            auto self = weakSelf.lock();
            if (auto tracked = weakRow.lock(); self && tracked)
                self->remove(tracked);
        }));
    // A download finished after 0.4 seconds has already left rows_, so weakRow is expired when the
    // timer fires and no row flashes up.
    row->showTimer = loop_.schedule(showAfter, [weakSelf, weakRow] {
        auto self = weakSelf.lock();
        if (auto tracked = weakRow.lock(); self && tracked)
            self->show(tracked);
    });
}

void DownloadProgress::show(const std::shared_ptr<Row>& row) {
    auto* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_widget_add_css_class(box, "card");
    gtk_widget_add_css_class(box, "tavrin-download");
    auto* texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_widget_set_hexpand(texts, TRUE);
    gtk_widget_set_margin_start(texts, 12);
    gtk_widget_set_margin_top(texts, 8);
    gtk_widget_set_margin_bottom(texts, 8);
    row->title = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(row->title), 0);
    gtk_label_set_ellipsize(GTK_LABEL(row->title), PANGO_ELLIPSIZE_MIDDLE);
    row->bytes = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(row->bytes), 0);
    gtk_widget_add_css_class(row->bytes, "dim-label");
    gtk_widget_add_css_class(row->bytes, "caption");
    row->bar = gtk_progress_bar_new();
    gtk_box_append(GTK_BOX(texts), row->title);
    gtk_box_append(GTK_BOX(texts), row->bytes);
    gtk_box_append(GTK_BOX(texts), row->bar);
    auto* cancel = gtk_button_new_with_label("Cancel");
    gtk_widget_set_valign(cancel, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_end(cancel, 12);
    WebKitDownload* download = row->download.get();
    // Cancelling only asks the engine; the row itself goes through the finished signal, like that
    // of a completed download.
    row->handlers.push_back(linux::connectSignal<void(GtkButton*)>(
        cancel, "clicked", guard_, [download] { webkit_download_cancel(download); }));
    gtk_box_append(GTK_BOX(box), texts);
    gtk_box_append(GTK_BOX(box), cancel);
    // From here on the row counts as shown: received-data updates it and cancelShown() includes
    // it.
    row->widget = box;
    gtk_box_append(GTK_BOX(root_.get()), box);
    gtk_widget_set_visible(root_.get(), TRUE);
    // Fills the labels at once, as a stalled download might send no data for a while.
    update(*row);
    if (events_) {
        events_({{"event", "download"},
                 {"name", nameOf(row->download.get())},
                 {"received", webkit_download_get_received_data_length(row->download.get())}});
    }
}

// The row must be shown, because its labels and bar are used without a test.
void DownloadProgress::update(Row& row) {
    const auto received = webkit_download_get_received_data_length(row.download.get());
    // Zero stands for an unknown size, either because there is no response yet or because it gave
    // no length.
    guint64 expected = 0;
    if (auto* response = webkit_download_get_response(row.download.get()))
        expected = webkit_uri_response_get_content_length(response);
    const auto name = nameOf(row.download.get());
    gtk_label_set_text(GTK_LABEL(row.title), ("Downloading " + name).c_str());
    auto bytes = sizeText(received);
    if (expected > 0) {
        bytes += " of " + sizeText(expected);
        // The fraction is capped because more bytes can arrive than announced: 1200 received of
        // 1000 would give 1.2.
        gtk_progress_bar_set_fraction(
            GTK_PROGRESS_BAR(row.bar),
            std::min(1.0, static_cast<double>(received) / static_cast<double>(expected)));
    } else {
        // Each pulse moves the bar one step, so with an unknown size it moves only while data
        // arrives.
        gtk_progress_bar_pulse(GTK_PROGRESS_BAR(row.bar));
    }
    gtk_label_set_text(GTK_LABEL(row.bytes), bytes.c_str());
}

void DownloadProgress::remove(const std::shared_ptr<Row>& row) {
    auto at = std::find(rows_.begin(), rows_.end(), row);
    // A row already removed is ignored. The caller's shared pointer keeps the row alive through
    // the erase below.
    if (at == rows_.end())
        return;
    row->handlers.clear();
    if (row->widget)
        gtk_box_remove(GTK_BOX(root_.get()), row->widget);
    row->download.reset();
    rows_.erase(at);
    // The box stays visible if another row is left in it.
    gtk_widget_set_visible(root_.get(), gtk_widget_get_first_child(root_.get()) != nullptr);
}

// Downloads still within their first moment are neither cancelled nor counted: with three tracked
// and one just started, the result is 2.
int DownloadProgress::cancelShown() {
    int cancelled = 0;
    // Cancelling ends the download at once, which removes its row: walk a copy.
    const auto rows = rows_;
    for (const auto& row : rows) {
        if (row->widget) {
            webkit_download_cancel(row->download.get());
            ++cancelled;
        }
    }
    return cancelled;
}

}  // namespace tavrin::gtk
