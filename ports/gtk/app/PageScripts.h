#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "ports/posix/DirectoryBundle.h"

namespace tavrin::gtk {

// The two scripts the app injects into the site's pages. A bundle may carry its own copies; one
// that carries none uses the shell's installed copies, so an app package made with an older
// shell never injects a stale bridge. A copy the bundle does carry must be readable: a link
// that leads nowhere (a copied development bundle) is a launch error, not a page that never
// becomes ready.
class PageScripts {
public:
    static constexpr const char* names[] = {"tavrinweb-bridge.js", "location-bridge.js"};

    // Where each script is read from, by file name. On failure the one-line reason.
    static std::variant<PageScripts, std::string> resolve(
        const std::filesystem::path& bundleDirectory,
        const std::vector<std::filesystem::path>& sharedDirectories);

    const std::map<std::string, std::filesystem::path>& files() const { return files_; }

private:
    std::map<std::string, std::filesystem::path> files_;
};

// The app's bundle directory with the page scripts read from where PageScripts found them.
class AppBundle final : public Bundle {
public:
    AppBundle(std::filesystem::path root, PageScripts scripts);

    std::optional<std::string> infoString(const std::string& key) const override;
    std::optional<std::string> resource(const std::string& name,
                                        const std::string& extension) const override;

private:
    posix::DirectoryBundle directory_;
    PageScripts scripts_;
};

}  // namespace tavrin::gtk
