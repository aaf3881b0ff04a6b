#pragma once

#include <optional>

#include "ports/gtk/widgets/GtkSupport.h"
#include "src/views/SplashView.h"

namespace tavrin::gtk {

// The launch cover: the launch colour over the whole window and the logo fitted into a
// 128-point square in the middle. It sits above everything and swallows every touch.
class SplashWidget {
public:
    SplashWidget();
    GtkWidget* widget() const { return root_.get(); }

    void update(const SplashView::Model& model);
    std::string css() const;

private:
    linux::GObjectPtr<GtkWidget> root_;
    GtkWidget* logo_ = nullptr;
    std::optional<SplashView::Model> shown_;
};

}  // namespace tavrin::gtk
