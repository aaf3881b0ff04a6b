// tavrin-shell registering for push through a UnifiedPush distributor (python3-dbusmock) on the
// test's private session bus, against a local HTTPS backend.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/TempDir.h"
#include "tests/support/TestCertificate.h"
#include "tests/support/TestHttpsServer.h"

namespace tavrin::gtk {
namespace {

using namespace std::chrono_literals;

// Named in the server's certificate and used in every address the app is given, so the host check
// of TLS passes.
constexpr const char* siteHost = "shop.localhost";
// Distributors are found on the bus by the prefix org.unifiedpush.Distributor, followed by a name
// of their own.
constexpr const char* distributorName = "org.unifiedpush.Distributor.mock";
constexpr const char* distributorPath = "/org/unifiedpush/Distributor";

// Polls done every 50 ms until it holds or the limit passes.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // Asks once more at the deadline, so a condition that came true during the last sleep
        // still counts.
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// A program started with pipes on its standard input and output; its output lines are collected
// as they come. Killed by the destructor if still running.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv,
                   const std::vector<std::pair<std::string, std::string>>& environment = {}) {
        // Pointers into argv's strings, ended by a null as spawnv expects; argv outlives the call.
        std::vector<const char*> raw;
        for (const auto& argument : argv)
            raw.push_back(argument.c_str());
        raw.push_back(nullptr);
        // Standard error is not piped, so what the program writes there appears with the test's
        // own.
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
            G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE));
        // Added to the inherited environment, replacing a variable that is already set.
        for (const auto& [name, value] : environment)
            g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
        GError* error = nullptr;
        process_ = g_subprocess_launcher_spawnv(launcher, raw.data(), &error);
        g_object_unref(launcher);
        // After a failed start there is no process and no reader thread; the destructor checks for
        // both.
        if (!process_) {
            ADD_FAILURE() << "cannot start " << argv.front() << ": " << error->message;
            g_error_free(error);
            return;
        }
        // The stream is made here, before the thread starts. Reading on a thread of its own keeps
        // the pipe from filling up, which would block the program while the test waits for
        // something else.
        reader_ = std::thread(
            [this, out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_))] {
                // Null at the end of the output or on an error, which ends the thread.
                while (char* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr)) {
                    std::lock_guard lock(mutex_);
                    lines_.emplace_back(line);
                    g_free(line);
                }
                g_object_unref(out);
            });
    }
    ~Child() {
        // The order matters: ending the program closes its side of the pipe, so the reader gets to
        // the end of the stream and can be joined. The process object owns that pipe and is
        // released last.
        if (process_) {
            g_subprocess_force_exit(process_);
            g_subprocess_wait(process_, nullptr, nullptr);
        }
        if (reader_.joinable())
            reader_.join();
        if (process_)
            g_object_unref(process_);
    }

    void send(const std::string& line) {
        // The newline ends the command, since the program is sent one JSON object per line.
        const std::string text = line + "\n";
        g_output_stream_write_all(g_subprocess_get_stdin_pipe(process_), text.data(), text.size(),
                                  nullptr, nullptr, nullptr);
    }

    // The first output line that is a JSON object with "event" equal to kind and every member of
    // match; null until there is one.
    nlohmann::json event(const std::string& kind,
                         const nlohmann::json& match = nlohmann::json::object()) const {
        std::lock_guard lock(mutex_);
        for (const auto& line : lines_) {
            // Parsing without exceptions gives a discarded value for a line that is not JSON; it
            // is no object, so the line is skipped.
            auto parsed = nlohmann::json::parse(line, nullptr, false);
            if (!parsed.is_object() || parsed.value("event", "") != kind)
                continue;
            // An empty match accepts the first event of the kind.
            bool matches = true;
            for (const auto& [key, value] : match.items())
                matches = matches && parsed.contains(key) && parsed[key] == value;
            if (matches)
                return parsed;
        }
        // Each call searches all lines from the start, so an event that came before the call is
        // found too.
        return nullptr;
    }

    std::string output() const {
        std::lock_guard lock(mutex_);
        std::string all;
        for (const auto& line : lines_)
            all += line + "\n";
        return all;
    }

private:
    GSubprocess* process_ = nullptr;
    std::thread reader_;
    // Guards lines_, which the reader thread fills while the test reads; mutable so that the const
    // readers can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A call on the test's session bus; null on an error.
GVariant* call(const char* destination, const char* path, const char* interface, const char* method,
               GVariant* parameters) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return nullptr;
    // Waits at most 5000 ms. The reply may have any type, and the caller must unref it.
    GVariant* reply =
        g_dbus_connection_call_sync(bus, destination, path, interface, method, parameters, nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    // The session connection is shared within the process; this gives back only the reference
    // taken above.
    g_object_unref(bus);
    return reply;
}

bool nameOwned(const char* name) {
    GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", g_variant_new("(s)", name));
    // A failed call counts as not owned, so eventually simply asks again.
    if (!reply)
        return false;
    // The "b" format writes a gboolean, which is an int; a C++ bool would be too small for it.
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

// The (service, token, description) of every registration the distributor received.
std::vector<std::tuple<std::string, std::string, std::string>> registrations() {
    std::vector<std::tuple<std::string, std::string, std::string>> result;
    GVariant* reply = call(distributorName, distributorPath, "org.freedesktop.DBus.Mock",
                           "Registrations", nullptr);
    // No answer gives an empty list, so this can be polled as well.
    if (!reply)
        return result;
    GVariantIter* entries = nullptr;
    g_variant_get(reply, "(a(sss))", &entries);
    const char *service, *token, *description;
    // "&s" lends pointers into the reply without copying; emplace_back makes the strings before
    // the reply is released.
    while (g_variant_iter_next(entries, "(&s&s&s)", &service, &token, &description))
        result.emplace_back(service, token, description);
    g_variant_iter_free(entries);
    g_variant_unref(reply);
    return result;
}

// Follows the whole chain: the app offers push, the answer makes it register with the distributor,
// the distributor sends an endpoint, and the app passes that on to the backend.
TEST(TavrinShellPushTest, AnAllowedOfferRegistersTheDistributorsEndpointWithTheBackend) {
    test::TempDir temp;
    // Made for this run; its CA file is handed to the shell below, so the shell can accept the
    // local server.
    auto certificate = test::TestCertificate::create(temp.path(), {siteHost, "localhost"});
    test::TestServer server(certificate);
    const auto site = server.origin(siteHost);
    server.Get("/v1/config", [&site](const httplib::Request&, httplib::Response& response) {
        response.set_content(
            R"({"targetUrl": ")" + site + R"(", "startUrl": ")" + site +
                R"(/", "features": {"enablePushNotifications": true, "showBottomNav": false}})",
            "application/json");
    });
    // A minimal page, needed because the offer waits for a page that is ready.
    server.Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<!doctype html><title>Shop</title><h1>Welcome</h1>", "text/html");
    });
    server.Post("/v1/push/register", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("{}", "application/json");
    });
    // Answered so that such a request succeeds; the test does not check it.
    server.Put("/v1/push/identity", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("{}", "application/json");
    });
    // No configuration file for a push service: UnifiedPush needs none.
    temp.write("bundle/Info.json",
               R"({"API_BASE_URL": ")" + site +
                   R"(/", "APP_TOKEN": "test-token", "APP_ID": "app.tavrin.Push"})");
    for (const char* script : {"tavrinweb-bridge.js", "location-bridge.js"}) {
        std::filesystem::copy_file(std::filesystem::path(TAVRIN_RESOURCES_DIR) / script,
                                   temp / "bundle" / script);
    }

    // Declared before the shell and so destroyed after it: the distributor stays on the bus for as
    // long as the app runs.
    Child distributor({"/usr/bin/python3", "-m", "dbusmock", "--session", "-t",
                       std::string(TAVRIN_DBUS_TEMPLATES) + "/unifiedpush_distributor.py"});
    // The shell starts only once the name is owned, so it cannot miss the distributor.
    ASSERT_TRUE(eventually([] { return nameOwned(distributorName); })) << "no mock distributor";

    // The app owns its id on the bus (no --profile, which makes a run nameless): the distributor
    // calls it there. Its files go to the test's own directories.
    Child shell({TAVRIN_SHELL_PATH, "--ca-file", certificate.caFile.string(), "--print-events",
                 "--control", (temp / "bundle").string()},
                {{"XDG_CONFIG_HOME", (temp / "config").string()},
                 {"XDG_DATA_HOME", (temp / "data").string()},
                 {"XDG_CACHE_HOME", (temp / "cache").string()}});
    // The app's own offer comes with the first ready page; nothing registers before the answer.
    ASSERT_TRUE(eventually([&] { return !shell.event("alert").is_null(); })) << shell.output();
    EXPECT_TRUE(registrations().empty());
    // Presses the button with this label in the alert, through the input that --control opens.
    shell.send(R"({"command": "respond", "label": "Allow"})");
    ASSERT_TRUE(eventually([&] { return !registrations().empty(); })) << shell.output();
    const auto [service, token, description] = registrations().front();
    // The service is the APP_ID from Info.json, the bus name at which the distributor reaches the
    // app.
    EXPECT_EQ(service, "app.tavrin.Push");
    EXPECT_FALSE(token.empty());

    const std::string endpoint = "https://push.example.net/up/abc123";
    // A method of the mock that has it send this endpoint to the app, as a real distributor would
    // after a registration.
    GVariant* sent = call(distributorName, distributorPath, "org.freedesktop.DBus.Mock",
                          "SendEndpoint", g_variant_new("(s)", endpoint.c_str()));
    ASSERT_TRUE(sent);
    g_variant_unref(sent);

    // The first matching request the server recorded, returned by value; empty until it comes, so
    // it can be polled.
    auto registered = [&server]() -> std::optional<test::RecordedRequest> {
        for (const auto& request : server.requests()) {
            if (request.method == "POST" && request.path == "/v1/push/register")
                return request;
        }
        return std::nullopt;
    };
    ASSERT_TRUE(eventually([&] { return registered().has_value(); })) << shell.output();
    const auto body = nlohmann::json::parse(registered()->body, nullptr, false);
    EXPECT_EQ(body.value("platform", ""), "linux") << body;
    // The endpoint itself serves as the device token on this platform.
    EXPECT_EQ(body.value("device_token", ""), endpoint) << body;
    // The APP_TOKEN of Info.json comes back as a request header.
    EXPECT_EQ(registered()->header("X-App-Token"), std::optional<std::string>("test-token"));

    // Asks for an orderly end; the destructor kills the program if it is still running by then.
    shell.send(R"({"command": "quit"})");
}

// What the installed D-Bus service file runs when a distributor or a notification wakes the app.
TEST(TavrinShellServiceTest, AServiceStartShowsNoWindowUntilActivatedOverTheBus) {
    test::TempDir temp;
    // Only an id, which is enough to own a name on the bus.
    temp.write("bundle/Info.json", R"({"APP_ID": "app.tavrin.Woken"})");
    Child shell(
        {TAVRIN_SHELL_PATH, "--print-events", "--gapplication-service", (temp / "bundle").string()},
        {{"XDG_CONFIG_HOME", (temp / "config").string()},
         {"XDG_DATA_HOME", (temp / "data").string()},
         {"XDG_CACHE_HOME", (temp / "cache").string()}});
    ASSERT_TRUE(eventually([] { return nameOwned("app.tavrin.Woken"); })) << shell.output();
    // Owning its name, the core running, but nothing on screen.
    GVariant* pong =
        call("app.tavrin.Woken", "/app/tavrin/Woken", "org.freedesktop.DBus.Peer", "Ping", nullptr);
    ASSERT_TRUE(pong);
    g_variant_unref(pong);
    // Looks through the output up to now, after the name is owned and the ping answered.
    EXPECT_TRUE(shell.event("screen").is_null()) << shell.output();

    GVariant* activated =
        call("app.tavrin.Woken", "/app/tavrin/Woken", "org.freedesktop.Application", "Activate",
             g_variant_new("(a{sv})", nullptr));
    ASSERT_TRUE(activated);
    g_variant_unref(activated);
    // The process that was already running now reports a screen; no second one is started by the
    // test.
    EXPECT_TRUE(eventually([&] { return !shell.event("screen").is_null(); })) << shell.output();
}

}  // namespace
}  // namespace tavrin::gtk
