#pragma once

#include <functional>
#include <optional>

#include "ports/gtk/widgets/GtkSupport.h"
#include "src/views/BiometricLockView.h"

namespace tavrin::gtk {

// The lock screen drawn from BiometricLockView's model: badge, heading, subheading, the failure
// text and the unlock button, in one centred column over a background that hides the app.
class LockWidget {
public:
    explicit LockWidget(std::function<void()> onUnlockTapped);
    GtkWidget* widget() const { return root_.get(); }

    void update(const BiometricLockView::Model& model);
    std::string css() const;

private:
    std::shared_ptr<int> guard_ = std::make_shared<int>();
    std::function<void()> onUnlockTapped_;
    linux::GObjectPtr<GtkWidget> root_;
    std::vector<linux::SignalConnection> connections_;
    GtkWidget* column_ = nullptr;
    GtkWidget* badge_ = nullptr;
    GtkWidget* badgeIcon_ = nullptr;
    GtkWidget* headings_ = nullptr;
    GtkWidget* heading_ = nullptr;
    GtkWidget* subheading_ = nullptr;
    GtkWidget* error_ = nullptr;
    GtkWidget* button_ = nullptr;
    GtkWidget* buttonIcon_ = nullptr;
    GtkWidget* buttonLabel_ = nullptr;
    std::optional<BiometricLockView::Model> shown_;
};

}  // namespace tavrin::gtk
