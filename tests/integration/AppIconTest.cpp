// Which downloaded icons make an app icon, and what is made of them.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "tools/tavrin/AppIcon.h"

namespace tavrin::tool {
namespace {

// Feeds prepareIcon() generated pictures and hand-written SVG text, and checks either the icon it
// returns or the reason it gives for refusing. Raster pictures come back as PNG, an ordinary SVG
// comes back unchanged, and a maskable picture is cut to its centre, an SVG being drawn to a PNG
// first. The helpers encode a test picture, decode the result and read single pixels, so sizes and
// colours are taken from the actual output. Pixbufs are reference counted, and the deleter here
// gives back the one reference its pointer holds.
struct PixbufFree {
    void operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, PixbufFree>;

// A width x height picture in a format gdk-pixbuf can write: green, with a red frame `frame`
// pixels wide.
std::string picture(const char* format, int width, int height, int frame = 0) {
    Pixbuf pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height));
    // Fill colours are written as red, green, blue, alpha. The whole picture turns red first and
    // green is laid over it, so what stays red is the frame.
    gdk_pixbuf_fill(pixbuf.get(), 0xFF0000FF);
    // A frame too wide to leave a centre skips both branches and the picture stays red.
    if (frame > 0 && frame * 2 < width && frame * 2 < height) {
        // A sub-pixbuf shares its parent's pixels, so filling it paints the picture itself. For
        // 400 x 400 with a frame of 40 it is the 320 x 320 square that starts at 40,40.
        Pixbuf inner(gdk_pixbuf_new_subpixbuf(pixbuf.get(), frame, frame, width - 2 * frame,
                                              height - 2 * frame));
        gdk_pixbuf_fill(inner.get(), 0x00FF00FF);
    } else if (frame == 0) {
        gdk_pixbuf_fill(pixbuf.get(), 0x00FF00FF);
    }
    gchar* buffer = nullptr;
    gsize length = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &length, format, nullptr, nullptr))
        << format;
    // A failed save leaves no buffer; the check above reports it and the result is an empty
    // string.
    std::string bytes(buffer ? buffer : "", length);
    g_free(buffer);
    return bytes;
}

Pixbuf decoded(const std::string& png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                            nullptr);
    // Closing tells the loader that no more data follows, which completes the picture before it is
    // fetched.
    gdk_pixbuf_loader_close(loader, nullptr);
    // The loader owns its pixbuf, so a reference of our own is taken before the loader is
    // released; without it the picture would go away with the loader.
    Pixbuf pixbuf(GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader))));
    g_object_unref(loader);
    return pixbuf;
}

// Red, green and blue of one pixel.
std::string colourAt(GdkPixbuf* pixbuf, int x, int y) {
    // Rows may be padded, so the row step comes from the rowstride and not from the width. Asking
    // for the channel count makes this work with and without alpha.
    const guchar* pixel = gdk_pixbuf_read_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
                          x * gdk_pixbuf_get_n_channels(pixbuf);
    // Room for six hex digits and the terminating zero.
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X%02X", pixel[0], pixel[1], pixel[2]);
    return text;
}

TEST(AppIcon, RastersMustBeSquareAndLargeEnough) {
    struct Case {
        const char* label;
        std::string bytes;
        bool maskable;
        std::optional<int> size;
        std::string reason;  // part of the reason when refused
    };
    // The smallest accepted side is 256 and larger pictures are reduced to 1024. For maskable
    // icons the minimum applies to the central 80 percent: 320 keeps 256 and passes, while 300
    // keeps 240 and is refused. The garbage row starts with a real PNG signature, so it is
    // recognised as PNG and fails only when decoded.
    const Case cases[] = {
        {"PNG 512", picture("png", 512, 512), false, 512, ""},
        {"PNG 255", picture("png", 255, 255), false, std::nullopt, "less than 256"},
        {"PNG not square", picture("png", 512, 256), false, std::nullopt, "not square"},
        {"PNG 2048 is scaled down", picture("png", 2048, 2048), false, 1024, ""},
        {"ICO 256", picture("ico", 256, 256), false, 256, ""},
        {"WebP 300", picture("webp", 300, 300), false, 300, ""},
        {"maskable 320 keeps 256", picture("png", 320, 320), true, 256, ""},
        {"maskable 300 keeps 240", picture("png", 300, 300), true, std::nullopt,
         "inside its safe zone"},
        {"BMP", picture("bmp", 512, 512), false, std::nullopt, "not PNG, ICO or WebP"},
        {"garbage", "\x89PNG\r\n\x1a\nnot really", false, std::nullopt, "cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string reason;
        auto icon = prepareIcon(c.bytes, c.maskable, reason);
        // A refused picture needs only its reason checked; the size tests below would have nothing
        // to read.
        if (!c.size) {
            EXPECT_FALSE(icon);
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
            continue;
        }
        ASSERT_TRUE(icon) << reason;
        // ICO and WebP input is also handed back as PNG.
        EXPECT_EQ(icon->extension, "png");
        EXPECT_EQ(icon->size, c.size);
        // Decodes the bytes so that the stated size is checked against the real one.
        auto result = decoded(icon->bytes);
        EXPECT_EQ(gdk_pixbuf_get_width(result.get()), *c.size);
        EXPECT_EQ(gdk_pixbuf_get_height(result.get()), *c.size);
    }
}

TEST(AppIcon, AMaskableIconKeepsOnlyItsSafeZone) {
    // The red frame is the 10% that masks may cut away; only the green centre remains.
    std::string reason;
    // On a side of 400 the 10 percent is 40 pixels, so the centre runs from 40 to 359 and is 320
    // wide.
    auto icon = prepareIcon(picture("png", 400, 400, 40), true, reason);
    ASSERT_TRUE(icon) << reason;
    auto result = decoded(icon->bytes);
    ASSERT_EQ(gdk_pixbuf_get_width(result.get()), 320);
    // The four corners are the pixels nearest the frame: a cut one pixel off to either side would
    // bring red into at least one of them.
    for (auto [x, y] : {std::pair{0, 0}, {319, 0}, {0, 319}, {319, 319}, {160, 160}})
        EXPECT_EQ(colourAt(result.get(), x, y), "00FF00") << x << "," << y;

    // The same picture used as it is keeps its frame.
    auto plain = prepareIcon(picture("png", 400, 400, 40), false, reason);
    ASSERT_TRUE(plain);
    EXPECT_EQ(colourAt(decoded(plain->bytes).get(), 0, 0), "FF0000");
}

TEST(AppIcon, SvgsMustStandAloneAndBeSquare) {
    // The default viewBox is square, so a case fails on its size only when it passes another one.
    auto svg = [](const std::string& inside, const std::string& size = R"(viewBox="0 0 64 64")") {
        return R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )" +
               size + ">" + inside + "</svg>";
    };
    struct Case {
        const char* label;
        std::string bytes;
        std::string reason;  // part of the reason; empty when usable
    };
    // References to the document's own ids and data: addresses are accepted, while other
    // addresses, relative ones included, are refused. A doctype that only names a DTD is fine, but
    // one that declares entities is not. Some rows use the longer raw string delimiter because
    // their text contains a closing parenthesis followed by a quote, which would end a plain raw
    // string early.
    const Case cases[] = {
        {"plain shapes", svg(R"(<rect width="64" height="64" fill="#0F9B9B"/>)"), ""},
        {"internal references",
         svg(R"svg(<defs><linearGradient id="g"/></defs><rect fill="url(#g)" width="9"
             height="9"/><use xlink:href="#g"/><image href="data:image/png;base64,AAAA"/>)svg"),
         ""},
        {"a doctype without declarations",
         R"(<?xml version="1.0"?><!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN"
            "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd">)" +
             svg("<circle r='3'/>"),
         ""},
        {"width and height", svg("<circle r='3'/>", R"(width="128" height="128")"), ""},
        {"an outside image", svg(R"(<image href="https://tracker.example/p.png"/>)"),
         "refers to https://tracker.example/p.png"},
        {"an outside use", svg(R"(<use xlink:href="other.svg#a"/>)"), "refers to other.svg#a"},
        {"a style sheet import", svg("<style>@import url(x.css);</style>"), "style sheet"},
        {"a style attribute", svg(R"svg(<rect style="fill:url('https://x.example/a')"/>)svg"),
         "in style"},
        {"a script", svg("<script>alert(1)</script>"), "<script>"},
        {"an event handler", svg(R"svg(<rect onload="alert(1)"/>)svg"), "event handler"},
        {"foreign content", svg("<foreignObject/>"), "<foreignObject>"},
        {"entities", R"(<!DOCTYPE svg [<!ENTITY x SYSTEM "file:///etc/passwd">]>)" + svg("&x;"),
         "entities"},
        {"not square", svg("<circle r='3'/>", R"(viewBox="0 0 64 32")"), "not square"},
        {"no size", svg("<circle r='3'/>", ""), "no size"},
        {"not XML", "<svg><rect></svg", "not well-formed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string reason;
        auto icon = prepareIcon(c.bytes, false, reason);
        // An empty reason marks a usable case. Such an SVG must come back byte for byte, with no
        // pixel size, since it has not been drawn.
        if (c.reason.empty()) {
            ASSERT_TRUE(icon) << reason;
            EXPECT_EQ(icon->extension, "svg");
            EXPECT_EQ(icon->bytes, c.bytes);
            EXPECT_FALSE(icon->size);
        } else {
            EXPECT_FALSE(icon);
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        }
    }
}

TEST(AppIcon, AMaskableSvgIsDrawnAndCut) {
    // A red frame 10% wide around a green square: the cut leaves green to the edge.
    const std::string svg =
        R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100">
           <rect width="100" height="100" fill="#FF0000"/>
           <rect x="10" y="10" width="80" height="80" fill="#00FF00"/></svg>)";
    std::string reason;
    // The square runs from 10 to 90 of 100 units, exactly the part that the cut keeps.
    auto icon = prepareIcon(svg, true, reason);
    ASSERT_TRUE(icon) << reason;
    EXPECT_EQ(icon->extension, "png");
    auto result = decoded(icon->bytes);
    // An SVG has no pixels of its own; after drawing and cutting, this one is expected to be 512
    // wide.
    ASSERT_EQ(gdk_pixbuf_get_width(result.get()), 512);
    // Samples lie one pixel in from the corners at 0 and 511, so colours blended along the
    // outermost edge do not affect the result.
    EXPECT_EQ(colourAt(result.get(), 1, 1), "00FF00");
    EXPECT_EQ(colourAt(result.get(), 510, 510), "00FF00");
}

}  // namespace
}  // namespace tavrin::tool
