/*
 * Copies a finished download into a folder as a new file and picks a free name for it. saveCopy
 * opens the source and the folder, then tries the names numberedName gives for 0, 1, 2 and so on
 * until one can be created. copyData fills that file, and a failure after creation removes it
 * again. Descriptors close themselves on each return path, and failures travel as errno values
 * until they become the text in error.
 */
#include "ports/gtk/presenter/DownloadSaver.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "src/base/Text.h"

namespace tavrin::gtk {

namespace {

// Counted in bytes, not characters, as the size checks in numberedName do.
constexpr std::size_t nameBytes = 255;

// Closes a descriptor when it goes.
struct Descriptor {
    // A failed open leaves its -1 here, which the destructor skips.
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

std::string reason(int error) {
    return std::strerror(error);
}

// Copies everything from one open file to another; 0 or the errno of the failure.
int copyData(int from, int to) {
    char buffer[64 * 1024];
    for (;;) {
        const auto got = ::read(from, buffer, sizeof buffer);
        if (got == 0)
            return 0;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // One write may take fewer bytes than offered: if 65,536 were read and 40,000 go out, the
        // next turn offers the 25,536 left from offset 40,000.
        for (ssize_t written = 0; written < got;) {
            const auto put = ::write(to, buffer + written, static_cast<std::size_t>(got - written));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            written += put;
        }
    }
}

}  // namespace

std::filesystem::path DownloadSaver::downloadsFolder() {
    if (const char* set = g_getenv("XDG_DOWNLOAD_DIR"); set && g_path_is_absolute(set))
        return set;
    // Without a configured folder this is null, and the path under the home directory is used.
    if (const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD))
        return configured;
    return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

std::string DownloadSaver::numberedName(const std::string& name, int number) {
    if (number <= 0)
        return name;
    auto dot = name.rfind('.');
    // "a.tar.gz" has its last dot at 5 and ".tar." at 1, so copy 1 is "a (1).tar.gz". In ".tar.gz"
    // the inner dot is at 0, which does not count, and the result is ".tar (1).gz".
    if (dot == 0 || dot == std::string::npos) {
        dot = name.size();
    } else if (const auto inner = name.rfind('.', dot - 1);
               inner != std::string::npos && inner > 0 && name.compare(inner, 5, ".tar.") == 0) {
        dot = inner;
    }
    const auto suffix = " (" + std::to_string(number) + ")" + name.substr(dot);
    // An extension this long leaves no room for a stem, so the name is reduced to the number
    // alone.
    if (suffix.size() >= nameBytes)
        return " (" + std::to_string(number) + ")";
    auto stem = name.substr(0, dot);
    // For copy 1 of a ".jpg" file the suffix takes 8 bytes, which leaves at most 247 for the stem.
    if (stem.size() + suffix.size() > nameBytes)
        stem = prefixGraphemes(stem, stem.size(), nameBytes - suffix.size());
    return stem + suffix;
}

std::optional<std::filesystem::path> DownloadSaver::saveCopy(const std::filesystem::path& file,
                                                             const std::filesystem::path& folder,
                                                             const std::string& name,
                                                             std::string& error) {
    // The name came from a website: it may only ever name an entry of the folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
        error = "the file name is not usable";
        return std::nullopt;
    }
    Descriptor source{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
    if (source.fd < 0) {
        error = "cannot read the download: " + reason(errno);
        return std::nullopt;
    }
    std::error_code ignored;
    // The result can be ignored because the open below fails, with a reason to report, if the
    // folder is not there.
    std::filesystem::create_directories(folder, ignored);
    // Creating and removing the copy both go through this descriptor, so they act on the same
    // folder even if its path is renamed meanwhile.
    Descriptor directory{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (directory.fd < 0) {
        error = "cannot open " + folder.string() + ": " + reason(errno);
        return std::nullopt;
    }
    for (int number = 0; number <= maxCopies; ++number) {
        const auto candidate = numberedName(name, number);
        // O_EXCL with O_CREAT fails on anything already there, a link (even a dangling one)
        // included, so the copy can only ever be a new file of ours.
        Descriptor target{::openat(directory.fd, candidate.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)};
        if (target.fd < 0) {
            // Only a taken name moves on to the next number; another failure, such as a missing
            // permission, ends the search.
            if (errno == EEXIST)
                continue;
            error = "cannot create " + candidate + ": " + reason(errno);
            return std::nullopt;
        }
        // A copy is attempted once at most, since both outcomes return below, so the source never
        // has to be rewound.
        int failed = copyData(source.fd, target.fd);
        // Some write errors only show up when the data is flushed, and here the copy can still be
        // removed.
        if (!failed && ::fsync(target.fd) != 0)
            failed = errno;
        if (failed) {
            ::unlinkat(directory.fd, candidate.c_str(), 0);
            // The saved value is used because unlinkat may have changed errno.
            error = "cannot write " + candidate + ": " + reason(failed);
            return std::nullopt;
        }
        return folder / candidate;
    }
    error = "too many files named " + name;
    return std::nullopt;
}

}  // namespace tavrin::gtk
