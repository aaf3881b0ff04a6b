/*
 * Reads JSON commands from standard input on the GLib main loop and carries each out on the
 * running shell. One read is outstanding at a time: readLine() hands a finished line to run() and
 * then asks for the next, so commands start in the order they were written. Bounds and screenshot
 * answer from a later frame, so their replies can come after those of commands that followed them.
 * Pending callbacks hold only weak references and do nothing once the object is gone.
 */
#include "ports/gtk/app/ControlCommands.h"

#include <gio/gunixinputstream.h>
#include <webkit/webkit.h>

#include <nlohmann/json.hpp>

#include "ports/gtk/app/ScriptedRun.h"
#include "ports/gtk/widgets/GtkWebViewWidget.h"
#include "src/base/WeakCallback.h"

namespace tavrin::gtk {

std::shared_ptr<ControlCommands> ControlCommands::listen(ScriptedRun& run) {
    auto commands = std::make_shared<ControlCommands>(run);
    // The first read starts here and not in the constructor, because weak_from_this() is empty
    // until a shared_ptr owns the object.
    commands->readLine();
    return commands;
}

ControlCommands::ControlCommands(ScriptedRun& run) : run_(run) {
    // FALSE leaves descriptor 0 open when the stream is closed. The data stream keeps its own
    // reference to this one, so the local reference can go at the end of the constructor.
    g_autoptr(GInputStream) input = g_unix_input_stream_new(0, FALSE);
    input_ = linux::GObjectPtr<GDataInputStream>::adopt(g_data_input_stream_new(input));
}

ControlCommands::~ControlCommands() = default;

void ControlCommands::readLine() {
    g_data_input_stream_read_line_async(
        input_.get(), G_PRIORITY_DEFAULT, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes back the weak pointer allocated for this read, so it is freed on every way out
            // of the callback.
            std::unique_ptr<std::weak_ptr<ControlCommands>> weak(
                static_cast<std::weak_ptr<ControlCommands>*>(data));
            gsize length = 0;
            // With no error argument, a failed read looks like the end of input and also stops the
            // reading. An empty line is not null: it reaches run() and is answered with ok false.
            g_autofree char* line = g_data_input_stream_read_line_finish(
                G_DATA_INPUT_STREAM(source), result, &length, nullptr);
            auto self = weak->lock();
            if (!self || !line)  // gone, or the end of input: no more commands
                return;
            self->run(std::string(line, length));
            self->readLine();
        },
        new std::weak_ptr<ControlCommands>(weak_from_this()));
}

void ControlCommands::run(const std::string& line) {
    // Malformed text gives a discarded value instead of an exception. That is no object, so the
    // lookups below fall back to their defaults and the reply carries an empty name and ok false.
    const auto command = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    auto text = [&command](const char* key) {
        auto found = command.is_object() ? command.find(key) : command.end();
        return found != command.end() && found->is_string() ? found->get<std::string>()
                                                            : std::string();
    };
    auto integer = [&command](const char* key) {
        auto found = command.is_object() ? command.find(key) : command.end();
        return found != command.end() && found->is_number_integer() ? found->get<int>() : 0;
    };
    const auto name = text("command");
    auto* app = run_.app();
    auto* window = run_.window();
    auto& platform = run_.platform();
    const auto& lines = run_.lines();
    // The empty branch below keeps the later ones from using a null app or window, and still leads
    // to a reply.
    bool ok = app && window;
    if (!ok) {
    } else if (name == "tap") {
        ok = window->tapTab(text("tab"));
    } else if (name == "retry") {
        window->retry();
    } else if (name == "reload") {
        window->reload();
    } else if (name == "pull") {
        window->pullToRefresh();
    } else if (name == "back" || name == "forward") {
        ok = window->go(name == "back" ? -1 : 1);
    } else if (name == "resize") {
        // A missing or fractional size reads as 0, so a width of 400 without a height changes
        // nothing and is answered with ok false.
        const int width = integer("width"), height = integer("height");
        ok = width > 0 && height > 0;
        if (ok)
            gtk_window_set_default_size(window->window(), width, height);
    } else if (name == "bounds") {
        // Answered once the window has laid out what it shows now: a widget that has just come
        // into view has no place of its own before that, and a pointer sent to it would miss.
        window->afterFrames(2, [weak = weak_from_this(), widget = text("widget")] {
            // Frames pass before this runs, so the object and its window are looked up afresh; if
            // either is gone, no reply is sent.
            auto self = weak.lock();
            auto* shown = self ? self->run_.window() : nullptr;
            if (!shown)
                return;
            const auto bounds = shown->bounds(widget);
            if (bounds) {
                // The offset turns window coordinates into surface ones: x 10 with an offset of 14
                // gives surfaceX 24. A widget without bounds gets no event, only a reply with ok
                // false.
                const auto [dx, dy] = shown->surfaceOffset();
                self->run_.lines().event({{"event", "bounds"},
                                          {"widget", widget},
                                          {"x", (*bounds)[0]},
                                          {"y", (*bounds)[1]},
                                          {"width", (*bounds)[2]},
                                          {"height", (*bounds)[3]},
                                          {"surfaceX", (*bounds)[0] + dx},
                                          {"surfaceY", (*bounds)[1] + dy}});
            }
            EventLines::reply(
                {{"event", "reply"}, {"command", "bounds"}, {"ok", bounds.has_value()}});
        });
        // Skips the common reply at the end, since the callback sends its own.
        return;
    } else if (name == "screenshot") {
        // The window is captured once it has drawn what it shows now: a capture taken while a
        // change is still waiting for its frame draws nothing.
        window->afterFrames(
            2, [weak = weak_from_this(), file = std::filesystem::path(text("file"))] {
                auto self = weak.lock();
                auto* shown = self ? self->run_.window() : nullptr;
                if (!shown)
                    return;
                std::string error;
                const auto picture = WindowCapture::save(*shown, file, error);
                if (picture) {
                    self->run_.lines().event({{"event", "screenshot"},
                                              {"file", file.string()},
                                              {"width", picture->width},
                                              {"height", picture->height}});
                }
                nlohmann::json reply{
                    {"event", "reply"}, {"command", "screenshot"}, {"ok", picture.has_value()}};
                if (!picture)
                    reply["error"] = error;
                EventLines::reply(reply);
            });
        return;
    } else if (name == "respond") {
        // Stays unset when the command has no text key, which keeps an answer without text apart
        // from one with an empty text.
        std::optional<std::string> field;
        if (command.contains("text"))
            field = text("text");
        ok = platform.presenter().respond(text("label"), field);
    } else if (name == "open") {
        run_.application().open(text("url"));
    } else if (name == "describe") {
        lines.event(run_.describe());
    } else if (name == "background" || name == "foreground") {
        app->root().setPhase(name == "background" ? ContentView::ScenePhase::background
                                                  : ContentView::ScenePhase::active);
        platform.presenter().setWindowInFront(name == "foreground");
    } else if (name == "terminate-web-process") {
        // There may be no active session, or one without a web view; either leaves view null and
        // ok false.
        const auto& active = *app->root().store()->active;
        auto* view = active && active->webView() ? engineView(*active->webView()) : nullptr;
        ok = view != nullptr;
        if (view)
            webkit_web_view_terminate_web_process(view);
    } else if (name == "cancel-downloads") {
        ok = window->downloads().cancelShown() > 0;
    } else if (name == "quit") {
        run_.application().quit();
    } else {
        ok = false;
    }
    EventLines::reply({{"event", "reply"}, {"command", name}, {"ok", ok}});
}

}  // namespace tavrin::gtk
