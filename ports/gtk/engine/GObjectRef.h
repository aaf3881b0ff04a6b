#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace tavrin::gtk {

// A strong reference to a GObject, released when the last copy goes.
template <typename T>
using GObjectRef = std::shared_ptr<T>;

// Takes a new reference on object (null stays null).
template <typename T>
GObjectRef<T> retainObject(T* object) {
    if (!object)
        return nullptr;
    g_object_ref(object);
    return GObjectRef<T>(object, [](T* held) { g_object_unref(held); });
}

// Adopts a reference the caller already owns, such as a constructor's result.
template <typename T>
GObjectRef<T> adoptObject(T* object) {
    if (!object)
        return nullptr;
    return GObjectRef<T>(object, [](T* held) { g_object_unref(held); });
}

// One signal handler on one object, disconnected when this goes: the handler's data never
// outlives its owner. Holds a reference on the object so the disconnect is always valid.
class SignalConnection {
public:
    SignalConnection() = default;
    SignalConnection(gpointer instance, gulong id)
        : instance_(instance ? g_object_ref(instance) : nullptr), id_(id) {}
    SignalConnection(SignalConnection&& other) noexcept
        : instance_(std::exchange(other.instance_, nullptr)), id_(std::exchange(other.id_, 0)) {}
    SignalConnection& operator=(SignalConnection&& other) noexcept {
        if (this != &other) {
            disconnect();
            instance_ = std::exchange(other.instance_, nullptr);
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;
    ~SignalConnection() { disconnect(); }

    void disconnect() {
        if (instance_) {
            if (id_ && g_signal_handler_is_connected(instance_, id_))
                g_signal_handler_disconnect(instance_, id_);
            g_object_unref(instance_);
        }
        instance_ = nullptr;
        id_ = 0;
    }

private:
    gpointer instance_ = nullptr;
    gulong id_ = 0;
};

// Connects a handler whose data is owner; the connection must not outlive owner.
template <typename Owner>
SignalConnection connectSignal(gpointer instance, const char* signal, GCallback handler,
                               Owner* owner) {
    return SignalConnection(instance, g_signal_connect(instance, signal, handler, owner));
}

}  // namespace tavrin::gtk
