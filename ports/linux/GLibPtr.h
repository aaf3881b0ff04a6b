#pragma once

// Ownership of GLib objects for the Linux parts and the GTK app: one owning pointer for GObjects,
// one for GVariants, and signal handlers that end with their connection and never reach an owner
// that is gone. Locals use g_autoptr and g_autofree instead; these are for what outlives a scope.

#include <glib-object.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavrin::linux {

// One strong reference to a GObject, dropped when this goes. Move-only: a second owner takes a
// reference of its own (retain), so every reference is dropped exactly once.
template <typename T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    GObjectPtr(std::nullptr_t) {}
    GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
    ~GObjectPtr() { reset(); }

    // Takes over a reference the caller owns, such as a constructor's result (null stays null).
    static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
    // Takes a new reference.
    static GObjectPtr retain(T* object) {
        return GObjectPtr(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
    }
    // Takes over a floating reference (a new widget's), or a new reference when it is not floating.
    static GObjectPtr sink(T* object) {
        return GObjectPtr(object ? static_cast<T*>(g_object_ref_sink(object)) : nullptr);
    }

    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // Hands the reference to the caller.
    [[nodiscard]] T* release() { return std::exchange(object_, nullptr); }
    // Drops the reference held and takes over adopted's.
    void reset(T* adopted = nullptr) {
        if (auto* old = std::exchange(object_, adopted))
            g_object_unref(old);
    }

private:
    explicit GObjectPtr(T* object) : object_(object) {}
    T* object_ = nullptr;
};

struct GVariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
// One reference to a GVariant (a floating one is taken over as it is).
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// One handler on one object, disconnected when this goes or is assigned over. The object is held
// weakly: a connection never keeps an object alive (a widget's handlers must not hold it past its
// window), and when the object is gone its handlers went with it, so there is nothing to undo.
class SignalConnection {
public:
    SignalConnection() { g_weak_ref_init(&instance_, nullptr); }
    SignalConnection(gpointer instance, gulong id) : id_(id) {
        g_weak_ref_init(&instance_, instance);
    }
    SignalConnection(SignalConnection&& other) noexcept {
        g_weak_ref_init(&instance_, nullptr);
        take(other);
    }
    SignalConnection& operator=(SignalConnection&& other) noexcept {
        if (this != &other) {
            disconnect();
            take(other);
        }
        return *this;
    }
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;
    ~SignalConnection() {
        disconnect();
        g_weak_ref_clear(&instance_);
    }

    void disconnect() {
        if (auto* instance = g_weak_ref_get(&instance_)) {
            if (id_ && g_signal_handler_is_connected(instance, id_))
                g_signal_handler_disconnect(instance, id_);
            g_object_unref(instance);
        }
        g_weak_ref_set(&instance_, nullptr);
        id_ = 0;
    }
    // Whether the handler is still on a live object.
    bool connected() const {
        auto* instance = g_weak_ref_get(const_cast<GWeakRef*>(&instance_));
        const bool on = instance && id_ && g_signal_handler_is_connected(instance, id_);
        if (instance)
            g_object_unref(instance);
        return on;
    }

private:
    void take(SignalConnection& other) {
        auto* instance = g_weak_ref_get(&other.instance_);
        g_weak_ref_set(&instance_, instance);
        g_weak_ref_set(&other.instance_, nullptr);
        if (instance)
            g_object_unref(instance);
        id_ = std::exchange(other.id_, 0);
    }

    GWeakRef instance_;
    gulong id_ = 0;
};

namespace detail {

template <typename Signature>
struct SignalSlot;

// A C++ callable behind a GObject signal. It runs only while its guard is alive, so a handler
// never reaches an owner that is gone, whoever still holds the object or the connection.
template <typename Ret, typename Instance, typename... Args>
struct SignalSlot<Ret(Instance*, Args...)> {
    std::weak_ptr<void> guard;
    std::function<Ret(Instance*, Args...)> function;

    static Ret call(Instance* instance, Args... args, gpointer data) {
        auto* slot = static_cast<SignalSlot*>(data);
        if (slot->guard.expired())
            return Ret();
        return slot->function(instance, args...);
    }
    static void destroy(gpointer data, GClosure*) { delete static_cast<SignalSlot*>(data); }

    // The handler may take the emitting instance first, or only the signal's own arguments.
    template <typename Function>
    static std::function<Ret(Instance*, Args...)> wrap(Function function) {
        if constexpr (std::is_invocable_v<Function&, Instance*, Args...>)
            return function;
        else
            return [function = std::move(function)](Instance*, Args... args) mutable -> Ret {
                return function(args...);
            };
    }
};

}  // namespace detail

// Connects function to signal of instance while guard lives. Signature is the signal's C handler
// type without the trailing user data, e.g. void(GtkButton*) for "clicked"; function takes the
// arguments after the instance, or the instance too.
template <typename Signature, typename Function>
[[nodiscard]] SignalConnection connectSignal(gpointer instance, const char* signal,
                                             std::weak_ptr<void> guard, Function function) {
    using Slot = detail::SignalSlot<Signature>;
    auto* slot = new Slot{std::move(guard), Slot::wrap(std::move(function))};
    const gulong id =
        g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(&Slot::call), slot,
                              &Slot::destroy, GConnectFlags{});
    return SignalConnection(instance, id);
}

// Handlers declared once and moved together from one object to another, for an owner that follows
// whichever object is current (the shown page): retarget is the only call when it changes.
class SignalGroup {
public:
    SignalGroup() { g_weak_ref_init(&target_, nullptr); }
    SignalGroup(const SignalGroup&) = delete;
    SignalGroup& operator=(const SignalGroup&) = delete;
    ~SignalGroup() {
        connections_.clear();
        g_weak_ref_clear(&target_);
    }

    // Declares a handler (see connectSignal); it is on the current target at once.
    template <typename Signature, typename Function>
    void connect(std::string signal, std::weak_ptr<void> guard, Function function) {
        binders_.push_back([signal = std::move(signal), guard = std::move(guard),
                            function = std::move(function)](gpointer instance) {
            return connectSignal<Signature>(instance, signal.c_str(), guard, function);
        });
        if (auto* target = g_weak_ref_get(&target_)) {
            connections_.push_back(binders_.back()(target));
            g_object_unref(target);
        }
    }

    // Moves every handler to instance (null: to none). Nothing changes when instance is the
    // target already.
    void retarget(gpointer instance) {
        auto* current = g_weak_ref_get(&target_);
        if (current)
            g_object_unref(current);
        if (instance && current == instance)
            return;
        connections_.clear();
        g_weak_ref_set(&target_, instance);
        if (!instance)
            return;
        for (const auto& bind : binders_)
            connections_.push_back(bind(instance));
    }

    // Whether the handlers are on instance (null: on nothing, or on an object that is gone).
    bool targets(gpointer instance) const {
        auto* current = g_weak_ref_get(const_cast<GWeakRef*>(&target_));
        if (current)
            g_object_unref(current);
        return current == instance;
    }

private:
    std::vector<std::function<SignalConnection(gpointer)>> binders_;
    std::vector<SignalConnection> connections_;
    GWeakRef target_;
};

}  // namespace tavrin::linux
