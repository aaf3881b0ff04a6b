/*
 * Runs other programs through GLib and collects their exit status and both output streams. A
 * program that cannot be started is reported in the result too, with status -1 and the reason in
 * err, not as an exception.
 */
#include "tools/tavrin/Programs.h"

#include <glib.h>

namespace tavrin::tool {

ProgramResult runProgram(const std::vector<std::string>& command,
                         const std::map<std::string, std::string>& environment) {
    // The pointers borrow command's own strings, so nothing is copied; the null at the end is how
    // GLib finds the end of the list.
    std::vector<char*> argv;
    for (const auto& argument : command)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    g_auto(GStrv) envp = g_get_environ();
    for (const auto& [name, value] : environment)
        envp = g_environ_setenv(envp, name.c_str(), value.c_str(), TRUE);
    g_autofree gchar* out = nullptr;
    g_autofree gchar* err = nullptr;
    gint wait = 0;
    GError* error = nullptr;
    ProgramResult result;
    if (g_spawn_sync(nullptr, argv.data(), envp, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err,
                     &wait, &error)) {
        if (WIFEXITED(wait))
            result.status = WEXITSTATUS(wait);
    } else {
        result.err = error ? error->message : "cannot start " + command.front();
        g_clear_error(&error);
    }
    result.out = out ? out : "";
    result.err += err ? err : "";
    return result;
}

bool programInstalled(const std::string& name) {
    g_autofree gchar* found = g_find_program_in_path(name.c_str());
    return found != nullptr;
}

}  // namespace tavrin::tool
