/*
 * Checks a fetched icon and turns it into something the bundle can hold: an unchanged SVG or a
 * square PNG. prepareIcon looks at the bytes themselves to choose between the SVG and raster
 * paths. An SVG must first pass a walk over its XML tree that refuses scripts and outside
 * references, while a raster is decoded with a limit on its dimensions. Maskable icons are cut to
 * their safe zone on both paths, which turns a maskable SVG into a PNG. Refusals return an empty
 * result or false and put the cause in the caller's reason string.
 */
#include "tools/tavrin/AppIcon.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <librsvg/rsvg.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cmath>
#include <memory>

#include "src/base/Text.h"

namespace tavrin::tool {
namespace {

// These deleters let std::unique_ptr release C library objects on every return path. A unique_ptr
// does not call its deleter for null, so a failed constructor call needs no extra care here.
template <typename T>
struct GObjectFree {
    void operator()(T* object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectFree<T>>;

struct DocumentFree {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
struct SurfaceFree {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextFree {
    void operator()(cairo_t* context) const { cairo_destroy(context); }
};

// The safe zone of a maskable icon is a circle of 40% radius at its centre; its bounding square
// starts 10% in from each edge.
constexpr double safeZoneInset = 0.1;
// A raster this wide would take gigabytes to decode; nothing genuine is so large.
constexpr int largestDecodedEdge = 8192;

std::string lowerName(const xmlChar* name) {
    return asciiLowercased(reinterpret_cast<const char*>(name));
}

// A url() that points anywhere but into the document itself.
bool hasOutsideUrl(std::string_view css) {
    // CSS keywords ignore case, so the search runs on a lower-case copy. An @import is refused
    // whatever it names, since it can take a plain string without url().
    auto lower = asciiLowercased(css);
    if (lower.find("@import") != std::string::npos)
        return true;
    for (auto at = lower.find("url("); at != std::string::npos; at = lower.find("url(", at + 4)) {
        // Skips blanks and an opening quote, so url( '#a' ) is seen as internal. An unfinished
        // url( counts as outside. So does a data: address here, although isInternalReference
        // accepts one in href or src.
        auto next = lower.find_first_not_of(" \t\r\n\"'", at + 4);
        if (next == std::string::npos || lower[next] != '#')
            return true;
    }
    return false;
}

bool isInternalReference(std::string_view value) {
    // For blank text find_first_not_of returns npos, which would make substr throw. Capping it at
    // the size gives an empty view instead, and an empty reference is not internal.
    auto trimmed = value.substr(std::min(value.find_first_not_of(" \t\r\n"), value.size()));
    return trimmed.starts_with("#") || asciiLowercased(trimmed.substr(0, 5)) == "data:";
}

// Walks the node and its following siblings, and calls itself for the children, so the whole tree
// below the root is covered. It stops at the first offence and leaves its description in reason.
// Names are compared in lower case.
bool checkElement(xmlNode* node, std::string& reason) {
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        auto name = lowerName(node->name);
        if (name == "script" || name == "foreignobject") {
            reason = "the SVG holds a <" + std::string(reinterpret_cast<const char*>(node->name)) +
                     "> element";
            return false;
        }
        if (name == "style") {
            // The text comes back as a copy that the caller owns, so it is freed before the result
            // is acted on. Otherwise the early return would leak it.
            xmlChar* content = xmlNodeGetContent(node);
            bool outside = content && hasOutsideUrl(reinterpret_cast<const char*>(content));
            xmlFree(content);
            if (outside) {
                reason = "the SVG's style sheet refers to another file";
                return false;
            }
        }
        for (auto* attribute = node->properties; attribute; attribute = attribute->next) {
            // libxml2 keeps a namespace prefix apart from the name, so xlink:href arrives here as
            // "href" and meets the same test.
            auto attributeName = lowerName(attribute->name);
            xmlChar* value = xmlNodeListGetString(node->doc, attribute->children, 1);
            std::string text = value ? reinterpret_cast<const char*>(value) : "";
            xmlFree(value);
            if ((attributeName == "href" || attributeName == "src") && !isInternalReference(text)) {
                reason = "the SVG refers to " + text;
                return false;
            }
            if (attributeName.starts_with("on")) {
                reason = "the SVG has an event handler";
                return false;
            }
            // Covers style attributes as well as presentation attributes such as fill or filter,
            // which may hold a url() of their own.
            if (hasOutsideUrl(text)) {
                reason = "the SVG refers to another file in " + attributeName;
                return false;
            }
        }
        if (!checkElement(node->children, reason))
            return false;
    }
    return true;
}

// An empty string stands for failure, which is unambiguous because a PNG always has at least its
// signature.
std::string pngBytes(GdkPixbuf* pixbuf) {
    g_autofree gchar* buffer = nullptr;
    gsize length = 0;
    if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", nullptr, nullptr))
        return "";
    return std::string(buffer, length);
}

// Cairo hands over the PNG in pieces, so each call appends to the string behind closure.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// The self-containment check comes first, so librsvg never sees a document that failed it. Size
// and shape are tested before the maskable split, so they bind both outcomes.
std::optional<PreparedIcon> prepareSvg(std::string_view bytes, bool maskable, std::string& reason) {
    if (!svgIsSelfContained(bytes, reason))
        return std::nullopt;
    GError* error = nullptr;
    GObjectPtr<RsvgHandle> handle(rsvg_handle_new_from_data(
        reinterpret_cast<const guint8*>(bytes.data()), bytes.size(), &error));
    if (!handle) {
        reason = std::string("the SVG cannot be read: ") + (error ? error->message : "");
        g_clear_error(&error);
        return std::nullopt;
    }
    double width = 0;
    double height = 0;
    // This fails when the width or height cannot be resolved to pixels, for instance when given in
    // percent. The viewBox then supplies the proportions, which is all the tests below need.
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &width, &height)) {
        gboolean hasViewBox = FALSE;
        RsvgRectangle viewBox{};
        rsvg_handle_get_intrinsic_dimensions(handle.get(), nullptr, nullptr, nullptr, nullptr,
                                             &hasViewBox, &viewBox);
        if (hasViewBox) {
            width = viewBox.width;
            height = viewBox.height;
        }
    }
    if (width <= 0 || height <= 0) {
        reason = "the SVG has no size";
        return std::nullopt;
    }
    // Allows a difference of 1% of the longer edge for rounded sizes: 100 by 99.5 passes, 100 by
    // 98 does not.
    if (std::abs(width - height) > 0.01 * std::max(width, height)) {
        reason = "the SVG is not square";
        return std::nullopt;
    }
    // The original bytes are kept, and the edge stays empty because a scalable icon has no fixed
    // one.
    if (!maskable)
        return PreparedIcon{"svg", std::string(bytes), std::nullopt};

    // Cutting a scalable icon to its safe zone means drawing it: the result is a raster of the
    // largest size an icon is shown at.
    constexpr int edge = 512;
    // The canvas must hold the middle 80% of the drawing, so the whole is drawn at 512 / 0.8 =
    // 640. Shifting it by -64 both ways leaves 64 pixels outside the canvas on every side.
    const double full = edge / (1 - 2 * safeZoneInset);
    std::unique_ptr<cairo_surface_t, SurfaceFree> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, edge, edge));
    std::unique_ptr<cairo_t, ContextFree> context(cairo_create(surface.get()));
    RsvgRectangle viewport{-full * safeZoneInset, -full * safeZoneInset, full, full};
    if (!rsvg_handle_render_document(handle.get(), context.get(), &viewport, &error)) {
        reason = std::string("the SVG cannot be drawn: ") + (error ? error->message : "");
        g_clear_error(&error);
        return std::nullopt;
    }
    std::string png;
    if (cairo_surface_write_to_png_stream(surface.get(), appendBytes, &png) !=
        CAIRO_STATUS_SUCCESS) {
        reason = "the SVG cannot be drawn";
        return std::nullopt;
    }
    return PreparedIcon{"png", std::move(png), edge};
}

struct LoaderSize {
    int width = 0;
    int height = 0;
};

// Called by the loader once the header gives the dimensions, before the pixels are decoded. The
// declared size has to be stored here, since after the reduction the pixbuf would report 1 by 1.
void onSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    auto* size = static_cast<LoaderSize*>(data);
    size->width = width;
    size->height = height;
    // Decode a token pixel instead of an image that would exhaust memory; it is refused below.
    if (width > largestDecodedEdge || height > largestDecodedEdge)
        gdk_pixbuf_loader_set_size(loader, 1, 1);
}

std::optional<PreparedIcon> prepareRaster(std::string_view bytes, bool maskable,
                                          std::string& reason) {
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    LoaderSize size;
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(onSizePrepared), &size);
    GError* error = nullptr;
    bool loaded = gdk_pixbuf_loader_write(
        loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
    // The loader has to be closed even after a failed write, so the call stands before "&&
    // loaded". After such a failure it gets no error pointer, because a GError already set must
    // not be overwritten and the first message is the useful one.
    loaded = gdk_pixbuf_loader_close(loader.get(), loaded ? &error : nullptr) && loaded;
    if (!loaded) {
        reason = std::string("the image cannot be read") +
                 (error ? std::string(": ") + error->message : "");
        g_clear_error(&error);
        return std::nullopt;
    }
    GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader.get());
    g_autofree gchar* formatName = format ? gdk_pixbuf_format_get_name(format) : nullptr;
    const std::string kind = formatName ? formatName : "";
    // The kind comes from the loader, which recognises the content, so a misleading file name or
    // declared type has no effect.
    if (kind != "png" && kind != "ico" && kind != "webp") {
        reason = "the image is " + (kind.empty() ? std::string("of an unknown kind") : kind) +
                 ", not PNG, ICO or WebP";
        return std::nullopt;
    }
    // Must precede the use of the pixbuf: an oversized image is now a single pixel, which would
    // pass as square and be reported as too small.
    if (size.width > largestDecodedEdge || size.height > largestDecodedEdge) {
        reason = "the image is too large";
        return std::nullopt;
    }
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!decoded) {
        reason = "the image cannot be read";
        return std::nullopt;
    }
    int width = gdk_pixbuf_get_width(decoded);
    int height = gdk_pixbuf_get_height(decoded);
    if (width != height) {
        reason = "the image is not square (" + std::to_string(width) + "x" +
                 std::to_string(height) + ")";
        return std::nullopt;
    }
    // The loader owns the decoded pixbuf and only lends it. The extra reference gives the smart
    // pointer one of its own to release.
    GObjectPtr<GdkPixbuf> pixbuf(GDK_PIXBUF(g_object_ref(decoded)));
    if (maskable) {
        // A 192 pixel icon loses 19 on each side and keeps 154. The sub-pixbuf shares the pixels
        // of the original and holds a reference to it, so nothing is copied.
        int inset = static_cast<int>(std::lround(width * safeZoneInset));
        int edge = width - 2 * inset;
        pixbuf.reset(gdk_pixbuf_new_subpixbuf(decoded, inset, inset, edge, edge));
        width = edge;
    }
    // Measured after the cut, so a maskable icon needs a larger original to pass. Small images are
    // refused and not enlarged.
    if (width < minimumIconSize) {
        reason = std::string("the image is ") + std::to_string(width) + " pixels" +
                 (maskable ? " inside its safe zone" : "") + ", less than " +
                 std::to_string(minimumIconSize);
        return std::nullopt;
    }
    if (width > maximumIconSize) {
        // The scaled copy is complete before reset releases the old pixbuf, so passing
        // pixbuf.get() here is sound.
        pixbuf.reset(gdk_pixbuf_scale_simple(pixbuf.get(), maximumIconSize, maximumIconSize,
                                             GDK_INTERP_HYPER));
        width = maximumIconSize;
    }
    auto png = pngBytes(pixbuf.get());
    if (png.empty()) {
        reason = "the image cannot be written as PNG";
        return std::nullopt;
    }
    return PreparedIcon{"png", std::move(png), width};
}

}  // namespace

// A cheap guess from the first 4096 bytes, after an optional byte order mark and white space.
// Requiring "<" first rules out the binary formats. An HTML page with an inline drawing may pass,
// but svgIsSelfContained then refuses it by its root element.
bool looksLikeSvg(std::string_view bytes) {
    auto start = bytes.substr(0, 4096);
    if (start.starts_with("\xEF\xBB\xBF"))
        start.remove_prefix(3);
    auto first = start.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && start[first] == '<' &&
           start.find("<svg") != std::string_view::npos;
}

bool svgIsSelfContained(std::string_view svg, std::string& reason) {
    // No entity substitution, no DTD loading, no network: the parser itself reaches nowhere.
    std::unique_ptr<xmlDoc, DocumentFree> document(
        xmlReadMemory(svg.data(), static_cast<int>(svg.size()), nullptr, nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!document) {
        reason = "the SVG is not well-formed XML";
        return false;
    }
    // A bare <!DOCTYPE svg ...> is common and harmless; declarations inside it (entities that
    // could expand or point elsewhere) are not.
    if (document->intSubset && document->intSubset->children) {
        reason = "the SVG declares entities";
        return false;
    }
    // The root is compared without its namespace prefix and in any case.
    auto* root = xmlDocGetRootElement(document.get());
    if (!root || lowerName(root->name) != "svg") {
        reason = "the document is not an SVG";
        return false;
    }
    return checkElement(root, reason);
}

// When the result is empty, reason says why. The maskable flag comes from the caller, as nothing
// in the bytes is used to tell.
std::optional<PreparedIcon> prepareIcon(std::string_view bytes, bool maskable,
                                        std::string& reason) {
    if (looksLikeSvg(bytes))
        return prepareSvg(bytes, maskable, reason);
    return prepareRaster(bytes, maskable, reason);
}

}  // namespace tavrin::tool
