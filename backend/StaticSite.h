#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "backend/HttpMessage.h"

namespace tavrin::backend {

// Serves the files under one directory for GET and HEAD. Only regular files inside the directory
// are served: no "..", no hidden names (".git", ".env"), and a symbolic link only when what it
// leads to lies inside the directory and is not hidden either. Files are sent from disk as they
// are written, never read whole; one byte range ("Range: bytes=...") is answered with 206, several
// with the whole file, an unsatisfiable one with 416. A
// directory answers with its index.html (a directory address without its final "/" is redirected
// to it, so that relative links work). A request with the query parameter "download" is answered
// as an attachment, for download links that need a server's Content-Disposition.
class StaticSite {
public:
    // Absent with a reason when the directory cannot be served.
    static std::optional<StaticSite> open(const std::filesystem::path& directory,
                                          std::string& reason);

    HttpResponse serve(const HttpRequest& request) const;

    // The Content-Disposition of a file offered for download: an ASCII fallback name and the
    // exact UTF-8 name.
    static std::string attachment(const std::string& name);

    // The media type the file's name stands for; application/octet-stream when unknown.
    static std::string contentType(const std::filesystem::path& file);

private:
    explicit StaticSite(std::filesystem::path root) : root_(std::move(root)) {}

    // The real path of the file for a decoded request path, or absent.
    std::optional<std::filesystem::path> locate(const std::string& path) const;
    // Inside the directory and no part of it below the directory hidden.
    bool visible(const std::filesystem::path& real) const;

    std::filesystem::path root_;  // canonical
};

}  // namespace tavrin::backend
