/*
 * Builds the parts the app runs on and hands them over as one AppPlatform. The constructor makes
 * the parts that need no error report; create then adds the HTTP client, the web engine and the
 * device services in turn, and gives up with null at the first reported failure. appPlatform
 * dereferences the engine and the services, so it may be called only on a platform that create
 * returned.
 */
#include "ports/gtk/app/LinuxPlatform.h"

#include "src/networking/SameOriginRedirects.h"

namespace tavrin::gtk {

LinuxPlatform::LinuxPlatform(const ShellOptions& options, const AppIdentity& identity,
                             const PageScripts& scripts, posix::PrivateDirectory cacheDirectory)
    : bundle_(options.bundleDirectory, scripts),
      assets_(options.bundleDirectory),
      defaults_(identity.configDirectory / "defaults.json"),
      files_(std::move(cacheDirectory)) {}

std::unique_ptr<LinuxPlatform> LinuxPlatform::create(const ShellOptions& options,
                                                     const AppIdentity& identity,
                                                     const PageScripts& scripts,
                                                     GApplication* application, std::string& error,
                                                     linux::PushConnectorExport* pushExport) {
    // Settings, web data, the cache and downloads live in folders only this user can enter.
    for (const auto& directory : {identity.configDirectory, identity.dataDirectory}) {
        // Only success matters here, and the opened handle is dropped at once; the cache's handle
        // below is kept, because files_ takes it over.
        if (!posix::PrivateDirectory::open(directory, error))
            return nullptr;
    }
    auto cache = posix::PrivateDirectory::open(identity.cacheDirectory, error);
    if (!cache)
        return nullptr;
    // The object is on the heap before the rest is built, so the pointer to presenter_ captured
    // below stays valid when the unique_ptr is returned.
    auto platform = std::make_unique<LinuxPlatform>(options, identity, scripts, std::move(*cache));
    // Over the HTTP stack the engine loads anyway: no second TLS library at start.
    linux::SoupHttpClient::Options httpOptions;
    httpOptions.extraCaFile = options.caFile;
    platform->http_ = std::make_shared<linux::SoupHttpClient>(
        platform->loop_, std::make_shared<SameOriginRedirects>(), httpOptions);
    if (const auto& failure = platform->http_->setupError()) {
        error = "--ca-file: " + *failure;
        return nullptr;
    }
    WebKitEngine::Options engineOptions;
    engineOptions.dataDirectory = identity.dataDirectory;
    // A subfolder keeps the engine's files apart from what files_ puts in the same cache
    // directory.
    engineOptions.cacheDirectory = identity.cacheDirectory / "web";
    engineOptions.caFile = options.caFile;
    // The site asks for the camera or microphone: the user answers in a dialog on the window.
    engineOptions.askMediaCapture = [presenter = &platform->presenter_](
                                        const SecurityOrigin& origin, bool audio, bool video,
                                        std::function<void(bool)> answer) {
        const std::string what = audio && video ? "your camera and microphone"
                                 : video        ? "your camera"
                                                : "your microphone";
        // Both buttons' handlers share this one answer. The first to run takes it out with
        // exchange and leaves null behind, so the site is answered at most once even if a second
        // handler runs.
        auto shared = std::make_shared<std::function<void(bool)>>(std::move(answer));
        auto reply = [shared](bool allowed) {
            return [shared, allowed](std::optional<std::string>) {
                if (auto respond = std::exchange(*shared, nullptr))
                    respond(allowed);
            };
        };
        // When the dialog cannot be presented, the request is refused at once; otherwise it would
        // wait for an answer that no button could give.
        if (!presenter->presentOnTop(
                AlertDialog{"Allow access?",
                            origin.host + " wants to use " + what + ".",
                            std::nullopt,
                            {{"Allow", AlertActionStyle::defaultStyle, reply(true)},
                             {"Don't Allow", AlertActionStyle::cancel, reply(false)}}})) {
            reply(false)(std::nullopt);
        }
    };
    platform->engine_ = WebKitEngine::create(std::move(engineOptions), error);
    if (!platform->engine_)
        return nullptr;
    platform->services_ = linux::LinuxDeviceServices::create(
        platform->loop_, application, platform->defaults_, identity.name, pushExport);
    return platform;
}

AppPlatform LinuxPlatform::appPlatform() {
    // The values are matched by position, so their order must follow AppPlatform's own. The push
    // service fills two neighbouring places, which is why it stands here twice.
    return {loop_,
            bundle_,
            defaults_,
            http_,
            *engine_,
            presenter_,
            files_,
            services_->locationFactory(),
            *services_->notifications,
            *services_->push,
            *services_->push,
            linux::UnifiedPushConnector::platformName,
            services_->pathMonitorFactory(),
            services_->auth->factory(),
            *services_->haptics,
            scenes_,
            assets_};
}

}  // namespace tavrin::gtk
