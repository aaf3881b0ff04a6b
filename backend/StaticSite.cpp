/*
 * Turns a request path into a file under one root directory and a response that sends it. serve
 * lets locate check the path and resolve links, redirects or looks for index.html when the result
 * is a directory, then opens the file and works out the requested byte range. locate and the index
 * step both rely on visible, which judges the resolved path. The open descriptor goes to the
 * response through setFile, except on a 416, where serve closes it.
 */
#include "backend/StaticSite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <utility>

namespace tavrin::backend {
namespace fs = std::filesystem;
namespace {

HttpResponse notFound() {
    return HttpResponse(404, "text/plain; charset=utf-8", "not found\n");
}

// A regular file, opened without following a link swapped in at the last moment and without
// waiting on a FIFO or a device; -1 otherwise.
int openRegularFile(const fs::path& file, std::uint64_t& size) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info {};
    // Checked on the open descriptor, so the type and size belong to the very file that will be
    // sent.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    size = static_cast<std::uint64_t>(info.st_size);
    return fd;
}

// Digits only: a sign, a space, trailing text as in 12x or a value beyond 64 bits gives no number.
std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    if (text.empty())
        return std::nullopt;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t length = 0;
};

// What a Range header asks of a file of size bytes: nothing (serve it whole) for a header that
// is absent, malformed, not in bytes or asks several ranges; an empty range when it cannot be
// satisfied.
std::optional<ByteRange> requestedRange(const std::optional<std::string>& header,
                                        std::uint64_t size, bool& unsatisfiable) {
    // Set on every call, because an absent result has two meanings: with false the whole file is
    // served, with true the request is refused.
    unsatisfiable = false;
    if (!header)
        return std::nullopt;
    std::string_view text = *header;
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    if (!text.starts_with("bytes="))
        return std::nullopt;
    text.remove_prefix(6);
    if (text.find(',') != std::string_view::npos)
        return std::nullopt;
    const auto dash = text.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const auto firstText = text.substr(0, dash);
    const auto lastText = text.substr(dash + 1);
    if (firstText.empty()) {
        // "-N": the last N bytes.
        auto suffix = number(lastText);
        if (!suffix)
            return std::nullopt;
        if (*suffix == 0 || size == 0) {
            unsatisfiable = true;
            return std::nullopt;
        }
        // For 1000 bytes, -200 gives first 800 and length 200, and -5000 is cut down to the whole
        // file.
        const auto length = std::min(*suffix, size);
        return ByteRange{size - length, length};
    }
    auto first = number(firstText);
    if (!first)
        return std::nullopt;
    // For an empty file size - 1 would wrap around. Any first position then fails the test against
    // size below.
    std::uint64_t last = size == 0 ? 0 : size - 1;
    if (!lastText.empty()) {
        auto given = number(lastText);
        if (!given || *given < *first)
            return std::nullopt;
        last = std::min(last, *given);
    }
    if (*first >= size) {
        unsatisfiable = true;
        return std::nullopt;
    }
    // Both ends are inclusive. For 1000 bytes, 900- and 900-5000 both give last 999 and length
    // 100, while 1000- was refused above.
    return ByteRange{*first, last - *first + 1};
}

}  // namespace

std::string StaticSite::attachment(const std::string& name) {
    std::string plain;
    std::string encoded;
    static constexpr char hex[] = "0123456789ABCDEF";
    for (char character : name) {
        // isalnum needs a non-negative value, and the shift below must give an index from 0 to 15.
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
    // visible compares resolved paths part by part, so the root must be resolved too.
    auto root = fs::canonical(directory, error);
    if (error || !fs::is_directory(root, error)) {
        reason = "the site directory " + directory.string() + " cannot be used";
        return std::nullopt;
    }
    return StaticSite(root);
}

std::string StaticSite::contentType(const fs::path& file) {
    // The count must match the rows: too many do not compile, too few leave null names for the
    // loop to compare.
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
    // Only the last extension counts, in upper or lower case: PHOTO.JPG is image/jpeg, a.css.bak
    // is unknown.
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [known, type] : types) {
        if (extension == known)
            return type;
    }
    return "application/octet-stream";
}

bool StaticSite::visible(const fs::path& real) const {
    // Compares whole path parts, so /srv/site does not take in /srv/site-old, as a text prefix
    // would. Only parts after the root are tested for a dot, so the root may itself lie in a
    // hidden directory.
    auto [rootEnd, realEnd] = std::mismatch(root_.begin(), root_.end(), real.begin(), real.end());
    if (rootEnd != root_.end())
        return false;
    for (auto part = realEnd; part != real.end(); ++part) {
        if (part->string().starts_with('.'))
            return false;
    }
    return true;
}

std::optional<fs::path> StaticSite::locate(const std::string& path) const {
    // A NUL byte would cut the name short in the system calls.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
        return std::nullopt;
    fs::path relative;
    std::size_t start = 1;
    // Empty segments are dropped: /a//b/ becomes a/b, and / leaves relative empty, which means the
    // root itself. No segment holds a slash, so appending cannot replace what came before.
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
    auto real = fs::canonical(root_ / relative, error);
    if (error || !visible(real))
        return std::nullopt;
    return real;
}

HttpResponse StaticSite::serve(const HttpRequest& request) const {
    auto real = locate(request.path);
    if (!real)
        return notFound();
    std::error_code error;
    if (fs::is_directory(*real, error)) {
        if (!request.path.ends_with('/')) {
            // The target as sent keeps its escapes; the query does not survive the redirect. One
            // leading slash only: "//host/dir" must not become a redirect to another host.
            auto target = request.target.substr(0, request.target.find('?'));
            // For //host/dir?x=1 the target is cut to //host/dir, first is 2 and the result is
            // /host/dir, sent as /host/dir/.
            const auto first = target.find_first_not_of('/');
            target = first == std::string::npos ? "/" : target.substr(first - 1);
            HttpResponse redirect(301, "text/plain; charset=utf-8", "moved\n");
            redirect.setHeader("Location", target + "/");
            return redirect;
        }
        // index.html can itself be a link, so it is resolved and checked again; without one the
        // directory gives 404, not a listing.
        real = fs::canonical(*real / "index.html", error);
        if (error || !visible(*real))
            return notFound();
    }
    std::uint64_t size = 0;
    const int fd = openRegularFile(*real, size);
    if (fd < 0)
        return notFound();
    HttpResponse response;
    response.setHeader("X-Content-Type-Options", "nosniff");
    response.setHeader("Cache-Control", "no-cache");
    response.setHeader("Accept-Ranges", "bytes");
    // The name comes from the resolved path, so a link is offered under its target's name.
    if (request.hasQueryParameter("download"))
        response.setHeader("Content-Disposition", attachment(real->filename().string()));
    bool unsatisfiable = false;
    auto range = requestedRange(request.header("Range"), size, unsatisfiable);
    if (unsatisfiable) {
        ::close(fd);
        HttpResponse refused(416, "text/plain; charset=utf-8", "range not satisfiable\n");
        refused.setHeader("Content-Range", "bytes */" + std::to_string(size));
        return refused;
    }
    if (range) {
        // Content-Range names the last byte, not the count: first 900 and length 100 of 1000 give
        // bytes 900-999/1000.
        response.status = 206;
        response.setHeader("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                std::to_string(range->first + range->length - 1) +
                                                "/" + std::to_string(size));
        response.setFile(fd, range->first, range->length, contentType(*real));
    } else {
        response.setFile(fd, 0, size, contentType(*real));
    }
    return response;
}

}  // namespace tavrin::backend
