#pragma once

#include <httplib.h>

#include <filesystem>
#include <optional>
#include <string>

namespace tavrin::backend {

// Serves the files under one directory for GET and HEAD. Only regular files inside the directory
// are served: no "..", no hidden names (".git", ".env"), no symbolic link that leads outside. A
// directory answers with its index.html (a directory address without its final "/" is redirected
// to it, so that relative links work). A request with the query parameter "download" is answered
// as an attachment, for download links that need a server's Content-Disposition.
class StaticSite {
public:
    // Absent with a reason when the directory cannot be served.
    static std::optional<StaticSite> open(const std::filesystem::path& directory,
                                          std::string& reason);

    void serve(const httplib::Request& request, httplib::Response& response) const;

    // The Content-Disposition of a file offered for download: an ASCII fallback name and the
    // exact UTF-8 name.
    static std::string attachment(const std::string& name);

    // The media type the file's name stands for; application/octet-stream when unknown.
    static std::string contentType(const std::filesystem::path& file);

private:
    explicit StaticSite(std::filesystem::path root) : root_(std::move(root)) {}

    // The real path of the file for a decoded request path, or absent.
    std::optional<std::filesystem::path> locate(const std::string& path) const;
    bool inside(const std::filesystem::path& real) const;

    std::filesystem::path root_;  // canonical
};

}  // namespace tavrin::backend
