#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "ports/gtk/widgets/GtkSupport.h"
#include "src/base/MainLoop.h"

namespace tavrin::gtk {

// Rows at the bottom of the window for downloads that take more than a moment: the file's name,
// the bytes received (of how many, when the server said), a progress bar and Cancel. A download
// that ends within showAfter never shows; a row goes when its download ends. Cancel stops the
// engine's download, whose owner then removes the partial file.
class DownloadProgress : public std::enable_shared_from_this<DownloadProgress> {
public:
    static constexpr std::chrono::seconds showAfter{1};
    using EventSink = std::function<void(const nlohmann::json&)>;

    static std::shared_ptr<DownloadProgress> create(MainLoop& loop, EventSink events);
    ~DownloadProgress();
    DownloadProgress(const DownloadProgress&) = delete;
    DownloadProgress& operator=(const DownloadProgress&) = delete;

    GtkWidget* widget() const { return root_.get(); }
    // Follows a download the shell runs, from its start.
    void track(WebKitDownload* download);
    // Cancels every download shown; how many there were.
    int cancelShown();

    DownloadProgress(MainLoop& loop, EventSink events);

private:
    struct Row;
    void show(const std::shared_ptr<Row>& row);
    void update(Row& row);
    void remove(const std::shared_ptr<Row>& row);

    MainLoop& loop_;
    EventSink events_;
    std::shared_ptr<int> guard_ = std::make_shared<int>();
    linux::GObjectPtr<GtkWidget> root_;
    std::vector<std::shared_ptr<Row>> rows_;
};

}  // namespace tavrin::gtk
