#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ports/gtk/widgets/GtkSupport.h"
#include "src/views/SessionScreen.h"

namespace tavrin::gtk {

// A row of tab buttons drawn from the session screen's tab bar: the bottom bar (symbol above
// label, equal shares of the width) or the header bar's switcher (symbol beside label). The
// buttons are built once per set of tabs; a tap that only moves the selection restyles them in
// place, so the button under the pointer stays the same widget.
class TabButtons {
public:
    enum class Style { bottomBar, header };
    using Tap = std::function<void(const SessionScreen::TabButton&)>;

    TabButtons(Style style, Tap onTap);
    GtkWidget* widget() const { return row_.get(); }

    void update(const std::vector<SessionScreen::TabButton>& tabs);

private:
    void build();
    void restyle();

    std::shared_ptr<int> guard_ = std::make_shared<int>();
    Style style_;
    Tap onTap_;
    linux::GObjectPtr<GtkWidget> row_;
    std::vector<linux::SignalConnection> connections_;
    std::vector<SessionScreen::TabButton> tabs_;
    std::vector<GtkWidget*> buttons_;
};

}  // namespace tavrin::gtk
