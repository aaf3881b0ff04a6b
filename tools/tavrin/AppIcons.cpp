/*
 * Turns the app bundle's icon into hicolor theme files in the staging folder. addIcons loads the
 * icon once at its natural size to prove that it can be read and to measure it, then stages the
 * SVG itself when there is one and a PNG for each fitting size. Pixbufs are owned by a unique_ptr
 * throughout, so a thrown Failure releases them.
 */
#include "tools/tavrin/AppIcons.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>

#include "tools/tavrin/Commands.h"

namespace tavrin::tool {

namespace {

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, Unref>;

// A size of 0 keeps the image's own dimensions. A positive size gives exactly size by size pixels,
// because FALSE turns off keeping the aspect ratio.
Pixbuf load(const std::filesystem::path& file, int size) {
    GError* error = nullptr;
    Pixbuf pixbuf(size > 0
                      ? gdk_pixbuf_new_from_file_at_scale(file.c_str(), size, size, FALSE, &error)
                      : gdk_pixbuf_new_from_file(file.c_str(), &error));
    if (!pixbuf) {
        // The message is copied before g_clear_error frees it.
        std::string reason = error ? error->message : "unknown format";
        g_clear_error(&error);
        throw Failure{"the icon " + file.string() + " cannot be read: " + reason};
    }
    return pixbuf;
}

std::string png(GdkPixbuf* pixbuf) {
    g_autofree gchar* buffer = nullptr;
    gsize length = 0;
    g_autoptr(GError) error = nullptr;
    if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", &error, nullptr))
        throw Failure{std::string("cannot make a PNG icon: ") +
                      (error ? error->message : "unknown error")};
    return std::string(buffer, length);
}

}  // namespace

void addIcons(const Staging& staging, const PackagedApp& app,
              const std::filesystem::path& iconsFolder) {
    const auto source = app.bundle / app.icon;
    const bool scalable = app.icon.extension() == ".svg";
    auto original = load(source, 0);
    const int width = gdk_pixbuf_get_width(original.get());
    const int height = gdk_pixbuf_get_height(original.get());
    if (!scalable && width != height)
        throw Failure{"the icon " + source.string() + " is not square (" + std::to_string(width) +
                      "x" + std::to_string(height) + ")"};
    if (!scalable && width < iconSizes[0])
        throw Failure{"the icon " + source.string() + " is smaller than " +
                      std::to_string(iconSizes[0]) + " pixels"};
    if (scalable)
        staging.copy(source, iconsFolder / "scalable/apps" / (app.id + ".svg"));
    // iconSizes must stay in ascending order, because the first size above the raster's width ends
    // the loop: a 200 pixel icon gives 48, 64 and 128.
    for (int size : iconSizes) {
        if (!scalable && size > width)
            break;
        // An SVG is drawn afresh from the file at each size, which keeps it sharp; a raster is
        // scaled from the one loaded above.
        Pixbuf scaled(scalable
                          ? load(source, size).release()
                          : gdk_pixbuf_scale_simple(original.get(), size, size, GDK_INTERP_HYPER));
        const auto folder = std::to_string(size) + "x" + std::to_string(size);
        staging.write(iconsFolder / folder / "apps" / (app.id + ".png"), png(scaled.get()));
    }
}

}  // namespace tavrin::tool
