#pragma once

#include <adwaita.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "src/config/Color.h"

namespace tavrin::gtk {

// Holds a reference to a widget (sinking a floating one) and drops it when destroyed.
class WidgetRef {
public:
    WidgetRef() = default;
    explicit WidgetRef(GtkWidget* widget)
        : widget_(widget ? GTK_WIDGET(g_object_ref_sink(widget)) : nullptr) {}
    WidgetRef(WidgetRef&& other) noexcept : widget_(std::exchange(other.widget_, nullptr)) {}
    WidgetRef& operator=(WidgetRef&& other) noexcept {
        if (this != &other) {
            reset();
            widget_ = std::exchange(other.widget_, nullptr);
        }
        return *this;
    }
    WidgetRef(const WidgetRef&) = delete;
    WidgetRef& operator=(const WidgetRef&) = delete;
    ~WidgetRef() { reset(); }

    GtkWidget* get() const { return widget_; }
    void reset() {
        if (auto* widget = std::exchange(widget_, nullptr))
            g_object_unref(widget);
    }

private:
    GtkWidget* widget_ = nullptr;
};

template <typename Signature>
struct SignalSlot;

// A C++ callable behind a GObject signal. It runs only while its guard is alive, so a handler
// never reaches an owner that is gone, whoever still holds the widget.
template <typename Ret, typename Instance, typename... Args>
struct SignalSlot<Ret(Instance*, Args...)> {
    std::weak_ptr<void> guard;
    std::function<Ret(Args...)> function;

    static Ret call(Instance*, Args... args, gpointer data) {
        auto* slot = static_cast<SignalSlot*>(data);
        if (slot->guard.expired())
            return Ret();
        return slot->function(args...);
    }
    static void destroy(gpointer data, GClosure*) { delete static_cast<SignalSlot*>(data); }
};

// Connects function to signal of instance. Signature is the signal's C handler type without the
// trailing user data, e.g. void(GtkButton*) for "clicked".
template <typename Signature, typename Function>
gulong connectSignal(gpointer instance, const char* signal, const std::shared_ptr<void>& guard,
                     Function function) {
    using Slot = SignalSlot<Signature>;
    auto* slot = new Slot{guard, std::move(function)};
    return g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(&Slot::call), slot,
                                 &Slot::destroy, GConnectFlags{});
}

// "rgba(r,g,b,a)" for CSS.
std::string css(Color color);
// Makes the app's own symbolic icons (a resource compiled into it) part of display's icon theme.
// Safe to call again.
void registerShippedIcons(GdkDisplay* display);
// Adds the app's fixed style sheet (a resource compiled into it) to display, before any window
// adds the configured colours. Safe to call again.
void addShippedStyle(GdkDisplay* display);
// A symbolic icon for a symbol name of the screens, from the display's icon theme.
std::string iconName(const std::string& symbol);
void setAccessibleLabel(GtkWidget* widget, const std::string& label);
void setClass(GtkWidget* widget, const char* name, bool on);

}  // namespace tavrin::gtk
