// tavrin-shell: the app on a Linux desktop or phone. See ShellOptions for the command line.
#include <gtk/gtk.h>

#include <iostream>

#include "ports/gtk/app/InstalledApps.h"
#include "ports/gtk/app/PageScripts.h"
#include "ports/gtk/app/ShellApplication.h"
#include "src/app/ApplicationId.h"
#include "src/base/Url.h"

// Each stage here yields either its value or a string with the reason, and a string ends the start
// with that reason on stderr and exit status 1.
int main(int argc, char** argv) {
    using namespace tavrin::gtk;

    std::vector<std::string> arguments(argv + 1, argv + argc);
    // Started through a link named after an installed app's id: that app.
    const auto programName = std::filesystem::path(argc > 0 ? argv[0] : "").filename().string();
    // The pair goes in front of the user's own arguments, so such a link run with --help is parsed
    // as --app-id, the link's name, --help.
    if (programName != "tavrin-shell" && tavrin::validApplicationId(programName))
        arguments.insert(arguments.begin(), {"--app-id", programName});
    auto parsed = ShellOptions::parse(arguments);
    if (auto* reason = std::get_if<std::string>(&parsed)) {
        std::cerr << "error: " << *reason << " (see --help)" << std::endl;
        return 1;
    }
    auto options = std::get<ShellOptions>(std::move(parsed));
    // Help is answered before the address and the app id are looked at, so it still prints when
    // either of them is wrong.
    if (options.help) {
        std::cout << ShellOptions::usage << std::endl;
        return 0;
    }
    if (options.url && !tavrin::Url::parse(*options.url)) {
        std::cerr << "error: not an address: " << *options.url << std::endl;
        return 1;
    }
    if (options.appId) {
        auto bundle = installed::locateBundle(*options.appId);
        if (auto* reason = std::get_if<std::string>(&bundle)) {
            std::cerr << "error: " << *reason << std::endl;
            return 1;
        }
        // Set before the identity and the scripts are resolved, because both lookups work from
        // these options.
        options.bundleDirectory = std::get<std::filesystem::path>(bundle);
    }
    auto identity = AppIdentity::resolve(options);
    if (auto* reason = std::get_if<std::string>(&identity)) {
        std::cerr << "error: " << *reason << std::endl;
        return 1;
    }
    auto scripts =
        PageScripts::resolve(options.bundleDirectory, installed::sharedResourceDirectories());
    if (auto* reason = std::get_if<std::string>(&scripts)) {
        std::cerr << "error: " << *reason << std::endl;
        return 1;
    }
    // The options are moved away here, so whatever reads them, like the script lookup above, has
    // to come earlier.
    ShellApplication application(std::move(options), std::get<AppIdentity>(std::move(identity)),
                                 std::get<PageScripts>(std::move(scripts)));
    return application.run(argv[0]);
}
