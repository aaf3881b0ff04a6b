/*
 * Reads a widget's pixels back from the X server and reduces them to one digest per square block,
 * plus whether the whole area has a single colour. screenArea turns the widget's bounds into
 * device pixels of its window, clips them, fetches the image and hashes it. In a build without X11
 * both functions give their negative answer.
 */
#include "ports/gtk/app/ScreenPixels.h"

#include <algorithm>

#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/x11/gdkx.h>
#endif

namespace tavrin::gtk {

bool screenReadable(GtkWidget* widget) {
#ifdef GDK_WINDOWING_X11
    // Asked at run time, because a build with X11 support can also run on a Wayland display.
    return widget && GDK_IS_X11_DISPLAY(gtk_widget_get_display(widget));
#else
    (void)widget;
    return false;
#endif
}

std::optional<SwitchPixels::Area> screenArea(GtkWidget* widget) {
#ifdef GDK_WINDOWING_X11
    if (!widget || !gtk_widget_get_mapped(widget))
        return std::nullopt;
    auto* native = gtk_widget_get_native(widget);
    auto* surface = native ? gtk_native_get_surface(native) : nullptr;
    if (!surface || !GDK_IS_X11_SURFACE(surface))
        return std::nullopt;
    graphene_rect_t bounds;
    if (!gtk_widget_compute_bounds(widget, GTK_WIDGET(native), &bounds))
        return std::nullopt;
    // Bounds count from the native widget, while its surface can begin further out, around the
    // window's shadow. At scale 2, an origin of 10 with an offset of 14 gives x = 48.
    double offsetX = 0;
    double offsetY = 0;
    gtk_native_get_surface_transform(native, &offsetX, &offsetY);
    const int scale = gdk_surface_get_scale_factor(surface);
    const int surfaceWidth = gdk_surface_get_width(surface) * scale;
    const int surfaceHeight = gdk_surface_get_height(surface) * scale;
    const int x =
        std::max(0, static_cast<int>((static_cast<double>(bounds.origin.x) + offsetX) * scale));
    const int y =
        std::max(0, static_cast<int>((static_cast<double>(bounds.origin.y) + offsetY) * scale));
    // XGetImage fails for a rectangle that reaches outside the window, so the size is cut to what
    // remains: from x = 700 in a surface 800 wide, at most 100.
    const int width = std::min(static_cast<int>(static_cast<double>(bounds.size.width) * scale),
                               surfaceWidth - x);
    const int height = std::min(static_cast<int>(static_cast<double>(bounds.size.height) * scale),
                                surfaceHeight - y);
    if (width <= 0 || height <= 0)
        return std::nullopt;

    auto* display = gdk_surface_get_display(surface);
    // The server answers with what the window holds once every request before this one, the
    // last frame's drawing among them, has been carried out.
    gdk_x11_display_error_trap_push(display);
    // The window can vanish or be unmapped after the checks above. The trap turns the resulting X
    // error, which would otherwise end the process, into a null image.
    XImage* image =
        XGetImage(gdk_x11_display_get_xdisplay(display), gdk_x11_surface_get_xid(surface), x, y,
                  static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
    gdk_x11_display_error_trap_pop_ignored(display);
    if (!image)
        return std::nullopt;
    // FNV-1a over each block's pixels.
    constexpr int block = SwitchPixels::Area::blockSize;
    SwitchPixels::Area area;
    // Rounded up, so a partial block at the edge gets its own digest: were blockSize 16, a width
    // of 33 would give 3 columns.
    area.columns = (width + block - 1) / block;
    area.rows = (height + block - 1) / block;
    area.blocks.assign(static_cast<std::size_t>(area.columns * area.rows), 14695981039346656037ull);
    area.flat = true;
    const unsigned long firstPixel = XGetPixel(image, 0, 0);
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const unsigned long pixel = XGetPixel(image, column, row);
            area.flat = area.flat && pixel == firstPixel;
            auto& digest = area.blocks[static_cast<std::size_t>((row / block) * area.columns +
                                                                column / block)];
            // Mixes in a whole pixel value at a time, row by row, so the same pixels in another
            // order give a different digest.
            digest ^= pixel;
            digest *= 1099511628211ull;
        }
    }
    XDestroyImage(image);
    return area;
#else
    (void)widget;
    return std::nullopt;
#endif
}

}  // namespace tavrin::gtk
