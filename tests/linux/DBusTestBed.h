#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ports/linux/DBus.h"
#include "ports/linux/GLibMainLoop.h"

namespace tavrin::test {

using namespace tavrin::linux;

// Two private message buses for the whole test program: one the code sees as the session bus,
// one as the system bus (through DBUS_SESSION_BUS_ADDRESS and DBUS_SYSTEM_BUS_ADDRESS). Started
// before any test touches D-Bus, stopped at exit.
void startPrivateBuses();
// One private bus of the same kind, for a test program that keeps the other bus it was given: its
// address, which the caller hands to the code under test. Stopped at exit.
std::string startPrivateBus(GBusType bus);

// The loop the code under test runs on (the default GLib main context).
GLibMainLoop& mainLoop();
// Iterates the loop until done holds; false after a generous limit.
bool waitFor(const std::function<bool()>& done,
             std::chrono::milliseconds limit = std::chrono::seconds(10));

// A connection of its own to one of the private buses, as another program on the machine has.
GObjectPtr<GDBusConnection> connect(GBusType bus);

// One mocked system service: python3-dbusmock with a template, on the private session or system
// bus, ready (its name owned) when the constructor returns; stopped by the destructor.
class MockService {
public:
    // template: a file of tests/linux/templates or the name of one of dbusmock's own.
    MockService(const std::string& templateName, GBusType bus, const std::string& parameters = "");
    ~MockService();
    MockService(const MockService&) = delete;
    MockService& operator=(const MockService&) = delete;

    bool ready() const { return ready_; }
    // Calls a method of the mock (by default its control interface on the main object) and waits
    // for the answer, running the loop meanwhile. Fails the test on an error.
    GVariantPtr call(const char* method, GVariant* parameters = nullptr,
                     const char* replyType = nullptr,
                     const char* interface = "org.freedesktop.DBus.Mock");
    // The number of calls of method on the main object so far.
    unsigned calls(const char* method);

private:
    GSubprocess* process_ = nullptr;
    GObjectPtr<GDBusConnection> connection_;
    std::string name_;
    std::string path_;
    bool ready_ = false;
};

// A mocked service that the bus starts on demand (D-Bus activation), as the system starts
// fprintd: installed but not running until something asks the bus for it. Uninstalled, and
// stopped when it was started, by the destructor.
class ActivatableService {
public:
    ActivatableService(const std::string& templateName, GBusType bus,
                       const std::string& parameters = "");
    ~ActivatableService();
    ActivatableService(const ActivatableService&) = delete;
    ActivatableService& operator=(const ActivatableService&) = delete;

    // Whether the bus has started it (its name is owned).
    bool running();
    // As MockService::call, once it runs.
    GVariantPtr call(const char* method, GVariant* parameters = nullptr,
                     const char* replyType = nullptr);

private:
    GObjectPtr<GDBusConnection> connection_;
    std::string name_;
    std::string path_;
    std::string file_;
};

// Waits for an asynchronous call's reply, running the loop meanwhile.
dbus::DBusReply callAndWait(GDBusConnection* connection, const dbus::DBusTarget& target,
                            const char* method, GVariant* parameters, const char* replyType);

}  // namespace tavrin::test
