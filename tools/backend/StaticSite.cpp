/*
 * Answers GET requests from files below one root directory. A request path is split into segments
 * and resolved to a real path, which must still lie under the root after links are followed; a
 * directory leads to a redirect or to its index.html. The file is then read whole and sent with a
 * type chosen by its extension. What cannot be resolved or read gets the same plain 404, so the
 * answer does not tell the reasons apart.
 */
#include "StaticSite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <utility>

namespace tavrin::backend {
namespace fs = std::filesystem;
namespace {

void notFound(httplib::Response& response) {
    response.status = 404;
    response.set_content("not found\n", "text/plain; charset=utf-8");
}

// The whole of a regular file, opened without following a link swapped in at the last moment.
std::optional<std::string> readRegularFile(const fs::path& file) {
    // The path has been resolved already, so a link in its last place means that the file was
    // replaced since; O_NOFOLLOW makes the open fail then.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> bytes;
    struct stat info {};
    // Asks about the open descriptor, not the path, so the file that was checked is the file that
    // is read. Directories and devices are turned down here.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        std::string content;
        // The size is just a hint for the allocation; reading goes on to the end even if the file
        // has grown.
        content.reserve(static_cast<std::size_t>(info.st_size));
        char buffer[65536];
        ssize_t count = 0;
        while ((count = ::read(fd, buffer, sizeof buffer)) > 0)
            content.append(buffer, static_cast<std::size_t>(count));
        // A read error leaves -1 in count, and the part read so far is dropped rather than served
        // as if it were the whole file.
        if (count == 0)
            bytes = std::move(content);
    }
    ::close(fd);
    return bytes;
}

}  // namespace

// Builds the name in two forms: a plain one for old clients, with '_' for bytes that are not
// printable ASCII and for quotes and backslashes, and a percent-encoded UTF-8 one. "x é.txt" gives
// "x __.txt", as é is two bytes, and "x%20%C3%A9.txt". Line breaks in a name cannot reach the
// header in either form.
std::string StaticSite::attachment(const std::string& name) {
    std::string plain;
    std::string encoded;
    static constexpr char hex[] = "0123456789ABCDEF";
    for (char character : name) {
        auto c = static_cast<unsigned char>(character);
        const bool safe = std::isalnum(c) || c == '.' || c == '-' || c == '_';
        plain += (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') ? character : '_';
        if (safe) {
            encoded += character;
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 0xF];
        }
    }
    return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + encoded;
}

std::optional<StaticSite> StaticSite::open(const fs::path& directory, std::string& reason) {
    std::error_code error;
    // The root is stored without links or dots, because inside compares it with paths resolved the
    // same way.
    auto root = fs::canonical(directory, error);
    if (error || !fs::is_directory(root, error)) {
        reason = "the site directory " + directory.string() + " cannot be used";
        return std::nullopt;
    }
    return StaticSite(root);
}

std::string StaticSite::contentType(const fs::path& file) {
    static constexpr std::array<std::pair<const char*, const char*>, 22> types{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".map", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".csv", "text/csv; charset=utf-8"},
        {".xml", "application/xml"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".pdf", "application/pdf"},
        {".wasm", "application/wasm"},
    }};
    // Just the last extension counts, and its case does not: "LOGO.PNG" is image/png, while
    // "a.tar.gz" is looked up as ".gz" and falls back to the generic type.
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [known, type] : types) {
        if (extension == known)
            return type;
    }
    return "application/octet-stream";
}

bool StaticSite::inside(const fs::path& real) const {
    // Compares whole path components, not characters: with the root /srv/site, the path
    // /srv/site-old differs at its last component although its text starts the same. The root
    // itself counts as inside.
    auto [rootEnd, realEnd] = std::mismatch(root_.begin(), root_.end(), real.begin(), real.end());
    return rootEnd == root_.end();
}

std::optional<fs::path> StaticSite::locate(const std::string& path) const {
    // System calls end a path at a null character, so one inside the text would make them open
    // something other than what was checked.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
        return std::nullopt;
    fs::path relative;
    std::size_t start = 1;
    // Empty segments are skipped, so "/a//b/" becomes a/b and "/" stays the root itself.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const auto segment = path.substr(start, end - start);
        if (!segment.empty()) {
            if (segment.front() == '.')  // "..", "." and hidden names
                return std::nullopt;
            relative /= segment;
        }
        start = end + 1;
    }
    std::error_code error;
    // Resolves links and fails for a path that does not exist. The test for the root must follow
    // it, as a link below the root may point elsewhere.
    auto real = fs::canonical(root_ / relative, error);
    if (error || !inside(real))
        return std::nullopt;
    return real;
}

void StaticSite::serve(const httplib::Request& request, httplib::Response& response) const {
    auto real = locate(request.path);
    if (!real) {
        notFound(response);
        return;
    }
    std::error_code error;
    if (fs::is_directory(*real, error)) {
        // Without the final slash a browser would resolve the page's relative links against the
        // parent directory, hence the redirect.
        if (!request.path.ends_with('/')) {
            // The target as sent keeps its escapes; the query does not survive the redirect. One
            // leading slash only: "//host/dir" must not become a redirect to another host.
            auto target = request.target.substr(0, request.target.find('?'));
            // For "//docs?x=1" the target is "//docs", the first other character is at 2, and the
            // text from 1 on gives "/docs", sent as "/docs/".
            const auto first = target.find_first_not_of('/');
            target = first == std::string::npos ? "/" : target.substr(first - 1);
            response.set_redirect(target + "/", 301);
            return;
        }
        // index.html may itself be a link, so it is resolved and checked again. A directory
        // without one gives 404, not a listing.
        real = fs::canonical(*real / "index.html", error);
        if (error || !inside(*real)) {
            notFound(response);
            return;
        }
    }
    // Reading comes before the headers are set, so a failure can still become a clean 404.
    auto bytes = readRegularFile(*real);
    if (!bytes) {
        notFound(response);
        return;
    }
    response.set_header("X-Content-Type-Options", "nosniff");
    // Caches may keep the file but must ask again before using it, so changes on disk show at
    // once.
    response.set_header("Cache-Control", "no-cache");
    // The parameter's presence is enough, whatever its value. The name offered is that of the
    // resolved file, so a link is saved under its target's name.
    if (request.has_param("download"))
        response.set_header("Content-Disposition", attachment(real->filename().string()));
    response.set_content(std::move(*bytes), contentType(*real));
}

}  // namespace tavrin::backend
