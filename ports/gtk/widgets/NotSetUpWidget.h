#pragma once

#include <functional>
#include <string>

#include "ports/gtk/widgets/GtkSupport.h"

namespace tavrin::gtk {

// The notice that the app has no usable site address, with "Retry".
class NotSetUpWidget {
public:
    explicit NotSetUpWidget(std::function<void()> onRetry);
    GtkWidget* widget() const { return root_.get(); }

    void update(const std::string& message);

private:
    std::shared_ptr<int> guard_ = std::make_shared<int>();
    std::function<void()> onRetry_;
    linux::GObjectPtr<GtkWidget> root_;
    std::vector<linux::SignalConnection> connections_;
};

}  // namespace tavrin::gtk
