/*
 * Gives tests private D-Bus daemons and mock services on them, so nothing touches the machine's
 * own buses. startPrivateBuses has to run first: it puts the daemons' addresses in the
 * environment, where `connect` and the mock processes find them. A mock is either started at once
 * and awaited, or described in a file so that the bus can start it on demand. Calls are
 * asynchronous underneath; callAndWait and waitFor turn them into blocking ones by running the
 * shared main loop. The daemons live until the program exits, the mocks as long as their objects.
 */
#include "tests/linux/DBusTestBed.h"

#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <vector>

namespace tavrin::test {

using namespace tavrin::linux;

namespace {

// Holds one reference to each running daemon; stopDaemons releases them.
std::vector<GSubprocess*>& daemons() {
    static std::vector<GSubprocess*> running;
    return running;
}

void stopDaemons() {
    for (auto* daemon : daemons()) {
        g_subprocess_force_exit(daemon);
        // Waiting after the kill reaps the process, so no zombie is left behind.
        g_subprocess_wait(daemon, nullptr, nullptr);
        g_object_unref(daemon);
    }
    daemons().clear();
}

// Where each bus looks for the services it may start on demand.
std::string& serviceDirectory(GBusType bus) {
    // Returned by reference, since startDaemon fills it in and ActivatableService reads it later.
    // Any type but the system bus shares the session entry.
    static std::string session;
    static std::string system;
    return bus == G_BUS_TYPE_SYSTEM ? system : session;
}

// A session-type bus that also starts the services described in a directory of its own.
std::string startDaemon(GBusType bus) {
    gchar* directory = g_dir_make_tmp("tavrin-bus-XXXXXX", nullptr);
    serviceDirectory(bus) = directory ? directory : "";
    g_free(directory);
    const std::string config = serviceDirectory(bus) + "/bus.conf";
    // The system bus gets the session rules too: they let an ordinary user's process own any name,
    // which mocks of system services need.
    const std::string text =
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
        "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n"
        "  <include>/usr/share/dbus-1/session.conf</include>\n"
        "  <servicedir>" +
        serviceDirectory(bus) +
        "</servicedir>\n"
        "</busconfig>\n";
    g_file_set_contents(config.c_str(), text.c_str(), -1, nullptr);
    const std::string configOption = "--config-file=" + config;
    GError* error = nullptr;
    // `--nofork` keeps the daemon in the process GLib started, so killing that process stops the
    // bus. `--print-address=1` writes the address to standard output, which is why that stream is
    // a pipe.
    GSubprocess* daemon = g_subprocess_new(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                      G_SUBPROCESS_FLAGS_STDERR_SILENCE),
        &error, "dbus-daemon", configOption.c_str(), "--nofork", "--print-address=1", nullptr);
    if (!daemon) {
        std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("cannot start dbus-daemon: " + message);
    }
    // The list takes over the reference, so the daemon is not released here.
    daemons().push_back(daemon);
    GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon));
    // Blocks until the daemon has printed its address, so the bus is ready for clients on return.
    // If it ends without a line, the address is empty.
    gchar* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
    g_object_unref(out);
    std::string address = line ? line : "";
    g_free(line);
    return address;
}

// A template of the project's own wins over one of the same name in dbusmock; otherwise the bare
// name is passed on for dbusmock to look up.
std::string templatePath(const std::string& name) {
    const std::string own = std::string(TAVRIN_DBUS_TEMPLATES) + "/" + name + ".py";
    return g_file_test(own.c_str(), G_FILE_TEST_EXISTS) ? own : name;
}

struct TemplateFacts {
    const char* name;
    const char* path;
};

// Where each template's main object lives.
TemplateFacts facts(const std::string& name) {
    if (name == "geoclue2")
        return {"org.freedesktop.GeoClue2", "/org/freedesktop/GeoClue2/Manager"};
    if (name == "fprintd")
        return {"net.reactivated.Fprint", "/net/reactivated/Fprint/Manager"};
    if (name == "unifiedpush_distributor")
        return {"org.unifiedpush.Distributor.mock", "/org/unifiedpush/Distributor"};
    if (name == "feedbackd")
        return {"org.sigxcpu.Feedback", "/org/sigxcpu/Feedback"};
    if (name == "polkitd")
        return {"org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority"};
    if (name == "networkmanager")
        return {"org.freedesktop.NetworkManager", "/org/freedesktop"};
    if (name == "notification_daemon")
        return {"org.freedesktop.Notifications", "/org/freedesktop/Notifications"};
    // An unknown template gets an empty bus name, which no process can own, so a MockService for
    // it waits out its limit and reports that it did not come up.
    return {"", "/"};
}

}  // namespace

// Only returns the address and leaves the environment alone. A second bus of the same type
// replaces the remembered service directory, so later ActivatableService files go to the newest
// one.
std::string startPrivateBus(GBusType bus) {
    auto address = startDaemon(bus);
    // Registered after the first daemon made the list of daemons, so it runs before the list goes.
    static const bool stopsAtExit = std::atexit(stopDaemons) == 0;
    (void)stopsAtExit;
    return address;
}

void startPrivateBuses() {
    const auto session = startPrivateBus(G_BUS_TYPE_SESSION);
    const auto system = startPrivateBus(G_BUS_TYPE_SYSTEM);
    // TRUE replaces an address inherited from the desktop session. Connections made earlier stay
    // on their old bus.
    g_setenv("DBUS_SESSION_BUS_ADDRESS", session.c_str(), TRUE);
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", system.c_str(), TRUE);
}

GLibMainLoop& mainLoop() {
    static GLibMainLoop loop;
    return loop;
}

// `done` is asked before the clock, so a condition that already holds succeeds even with a zero
// limit. The clock is read between rounds, so a `done` that itself waits, as in MockService, can
// overrun the limit.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    // Some conditions are polled (a mock's state), so the loop wakes now and then to look again.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        auto tick = mainLoop().schedule(std::chrono::milliseconds(20), [] {});
        // This call may block until something happens; without the 20 ms tick a quiet bus would
        // keep it asleep past the deadline.
        g_main_context_iteration(nullptr, TRUE);
    }
    return true;
}

// Opens a new connection instead of GLib's shared one, so each service object has its own. The
// message bus flag makes GLib register with the daemon, which calls through it require.
GObjectPtr<GDBusConnection> connect(GBusType bus) {
    gchar* address = g_dbus_address_get_for_bus_sync(bus, nullptr, nullptr);
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    return GObjectPtr<GDBusConnection>::adopt(connection);
}

dbus::DBusReply callAndWait(GDBusConnection* connection, const dbus::DBusTarget& target,
                            const char* method, GVariant* parameters, const char* replyType) {
    // Empty means that no reply has come yet, which differs from a reply that carries an error.
    std::optional<dbus::DBusReply> answer;
    dbus::callMethod(connection, target, method, parameters, replyType, nullptr,
                     [&answer](dbus::DBusReply reply) { answer = std::move(reply); });
    waitFor([&] { return answer.has_value(); });
    if (!answer) {
        dbus::DBusReply none;
        // After the time limit the caller gets an ordinary reply with an error name, so a silent
        // service needs no separate handling.
        none.errorName = "test.NoReply";
        return none;
    }
    return std::move(*answer);
}

MockService::MockService(const std::string& templateName, GBusType bus,
                         const std::string& parameters) {
    const auto where = facts(templateName);
    name_ = where.name;
    path_ = where.path;
    std::vector<const char*> argv = {"/usr/bin/python3", "-m", "dbusmock",
                                     bus == G_BUS_TYPE_SYSTEM ? "--system" : "--session", "-t"};
    const auto file = templatePath(templateName);
    // `argv` holds bare pointers, so `file` must stay a named variable until the process is
    // started.
    argv.push_back(file.c_str());
    if (!parameters.empty()) {
        argv.push_back("-p");
        argv.push_back(parameters.c_str());
    }
    // g_subprocess_newv finds the end of the arguments by this null.
    argv.push_back(nullptr);
    GError* error = nullptr;
    process_ = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_SILENCE, &error);
    if (!process_) {
        // Recorded as a test failure; `process_` stays null, which tells the destructor that there
        // is nothing to stop.
        ADD_FAILURE() << "cannot start dbusmock: " << error->message;
        g_error_free(error);
        return;
    }
    connection_ = connect(bus);
    ready_ = waitFor([&] {
        auto owner =
            callAndWait(connection_.get(),
                        {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus"},
                        "NameHasOwner", g_variant_new("(s)", name_.c_str()), "(b)");
        // An error reply leaves this FALSE and the question is asked again. It is a gboolean
        // because GLib writes an int-sized value for "b", more than a bool holds.
        gboolean has = FALSE;
        if (owner.ok())
            g_variant_get(owner.body.get(), "(b)", &has);
        return has == TRUE;
    });
    EXPECT_TRUE(ready_) << templateName << " did not come up";
}

MockService::~MockService() {
    if (!process_)
        return;
    g_subprocess_send_signal(process_, SIGTERM);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_object_unref(process_);
    // Let the bus tell everyone the name is gone before the next step of the test.
    waitFor([&] {
        auto owner =
            callAndWait(connection_.get(),
                        {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus"},
                        "NameHasOwner", g_variant_new("(s)", name_.c_str()), "(b)");
        // Starts as TRUE, the reverse of the constructor: a failed query must not pass for the
        // name being gone.
        gboolean has = TRUE;
        if (owner.ok())
            g_variant_get(owner.body.get(), "(b)", &has);
        return has == FALSE;
    });
}

namespace {

const dbus::DBusTarget busDaemon{"org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus"};

// An error or a missing reply reads as "no owner".
bool hasOwner(GDBusConnection* connection, const std::string& name) {
    auto owner = callAndWait(connection, busDaemon, "NameHasOwner",
                             g_variant_new("(s)", name.c_str()), "(b)");
    gboolean has = FALSE;
    if (owner.ok())
        g_variant_get(owner.body.get(), "(b)", &has);
    return has == TRUE;
}

}  // namespace

ActivatableService::ActivatableService(const std::string& templateName, GBusType bus,
                                       const std::string& parameters)
    : connection_(connect(bus)), name_(facts(templateName).name), path_(facts(templateName).path) {
    // The bus started before the test program set the other bus's address: the service is told
    // both, as the machine's services know where the buses are. Its log goes nowhere: the bus
    // gives it no output to write to.
    gchar* command = g_strdup_printf(
        "/usr/bin/env DBUS_SESSION_BUS_ADDRESS=%s DBUS_SYSTEM_BUS_ADDRESS=%s /usr/bin/python3 -m "
        "dbusmock -l /dev/null %s -t %s%s%s",
        g_getenv("DBUS_SESSION_BUS_ADDRESS"), g_getenv("DBUS_SYSTEM_BUS_ADDRESS"),
        bus == G_BUS_TYPE_SYSTEM ? "--system" : "--session", templatePath(templateName).c_str(),
        parameters.empty() ? "" : " -p '", parameters.empty() ? "" : (parameters + "'").c_str());
    const std::string text =
        "[D-BUS Service]\nName=" + name_ + "\nExec=" + std::string(command) + "\n";
    g_free(command);
    file_ = serviceDirectory(bus) + "/" + name_ + ".service";
    EXPECT_TRUE(g_file_set_contents(file_.c_str(), text.c_str(), -1, nullptr));
    // The bus rereads its service files on this call. Waiting for the reply means the service can
    // be started as soon as the constructor returns.
    EXPECT_TRUE(callAndWait(connection_.get(), busDaemon, "ReloadConfig", nullptr, nullptr).ok());
}

ActivatableService::~ActivatableService() {
    // The description goes first and the bus is told, so that a late message cannot start the
    // service again after it is killed.
    g_unlink(file_.c_str());
    callAndWait(connection_.get(), busDaemon, "ReloadConfig", nullptr, nullptr);
    // The bus started the process, so there is no handle to it here and its id has to come from
    // the bus. An error means it is not running, for instance because nothing ever called it.
    auto pid = callAndWait(connection_.get(), busDaemon, "GetConnectionUnixProcessID",
                           g_variant_new("(s)", name_.c_str()), "(u)");
    if (!pid.ok())
        return;
    guint32 process = 0;
    g_variant_get(pid.body.get(), "(u)", &process);
    kill(static_cast<pid_t>(process), SIGTERM);
    waitFor([&] { return !hasOwner(connection_.get(), name_); });
}

bool ActivatableService::running() {
    // Asking for the owner does not start the service, so a test can check that it has not been
    // started yet.
    return hasOwner(connection_.get(), name_);
}

GVariantPtr ActivatableService::call(const char* method, GVariant* parameters,
                                     const char* replyType) {
    auto reply = callAndWait(connection_.get(), {name_, path_, "org.freedesktop.DBus.Mock"}, method,
                             parameters, replyType);
    // A failed call is recorded here, and the body is returned regardless, so callers have to
    // expect an empty one.
    EXPECT_TRUE(reply.ok()) << method << ": " << reply.errorName << " " << reply.errorMessage;
    return std::move(reply.body);
}

GVariantPtr MockService::call(const char* method, GVariant* parameters, const char* replyType,
                              const char* interface) {
    auto reply =
        callAndWait(connection_.get(), {name_, path_, interface}, method, parameters, replyType);
    EXPECT_TRUE(reply.ok()) << method << ": " << reply.errorName << " " << reply.errorMessage;
    return std::move(reply.body);
}

// dbusmock logs each call as a time and its arguments; the count is the length of that list, so
// two logged calls give 2. A failed query gives 0, with the failure already recorded by `call`.
unsigned MockService::calls(const char* method) {
    auto reply = call("GetMethodCalls", g_variant_new("(s)", method), "(a(tav))");
    if (!reply)
        return 0;
    // This returns a new reference, which has to be released separately from the reply.
    GVariant* list = g_variant_get_child_value(reply.get(), 0);
    auto count = static_cast<unsigned>(g_variant_n_children(list));
    g_variant_unref(list);
    return count;
}

}  // namespace tavrin::test
