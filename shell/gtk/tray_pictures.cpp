#include "tray_pictures.h"

#include <gtk/gtk.h>

#include <shell/util/ico.h>

#include "gobject.h"

namespace shell::gtk {

namespace {

// The square PNG-compressed pictures of the icon file, as pixbufs. Its bitmap picture is the
// first one, which the tray has already.
std::vector<GObjectPtr<GdkPixbuf>> icon_file_pictures(std::span<const std::uint8_t> file) {
    std::vector<GObjectPtr<GdkPixbuf>> pictures;
    const auto entries = ico_entries(file);
    if (!entries) return pictures;
    for (const IcoEntry& entry : *entries) {
        if (entry.format != IcoEntry::Format::png) continue;
        ErrorSlot error;
        auto loader = adopt(gdk_pixbuf_loader_new_with_type("png", error.out()));
        if (!loader) continue;
        const bool read = gdk_pixbuf_loader_write(loader.get(), entry.bytes.data(), entry.bytes.size(), error.out());
        const bool closed = gdk_pixbuf_loader_close(loader.get(), read ? error.out() : nullptr);
        GdkPixbuf* pixbuf = read && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
        if (pixbuf && gdk_pixbuf_get_width(pixbuf) == gdk_pixbuf_get_height(pixbuf)) {
            pictures.push_back(retain(pixbuf));
        }
    }
    return pictures;
}

// Straight RGBA rows without padding, as Image holds them.
Image image_of(GdkPixbuf* pixbuf) {
    GObjectPtr<GdkPixbuf> with_alpha;
    if (!gdk_pixbuf_get_has_alpha(pixbuf)) {
        with_alpha = adopt(gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0));
        pixbuf = with_alpha.get();
    }
    Image image;
    image.width = std::uint32_t(gdk_pixbuf_get_width(pixbuf));
    image.height = std::uint32_t(gdk_pixbuf_get_height(pixbuf));
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    image.rgba.reserve(std::size_t(image.width) * image.height * 4);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const guint8* row = pixels + std::size_t(y) * std::size_t(stride);
        image.rgba.insert(image.rgba.end(), row, row + std::size_t(image.width) * 4);
    }
    return image;
}

}  // namespace

std::vector<Image> tray_pictures_from_icon_file(std::span<const std::uint8_t> icon_file, std::span<const int> sizes) {
    const auto pictures = icon_file_pictures(icon_file);
    std::vector<Image> made;
    if (pictures.empty()) return made;
    for (int size : sizes) {
        // The smallest picture at least this large: scaling down keeps it sharp.
        GdkPixbuf* source = nullptr;
        GdkPixbuf* largest = nullptr;
        for (const auto& picture : pictures) {
            const int side = gdk_pixbuf_get_width(picture.get());
            if (side >= size && (!source || side < gdk_pixbuf_get_width(source))) source = picture.get();
            if (!largest || side > gdk_pixbuf_get_width(largest)) largest = picture.get();
        }
        if (!source) source = largest;
        if (gdk_pixbuf_get_width(source) == size) {
            made.push_back(image_of(source));
            continue;
        }
        auto scaled = adopt(gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_HYPER));
        if (scaled) made.push_back(image_of(scaled.get()));
    }
    return made;
}

std::string installed_icon_name(const std::string& name) {
    if (name.empty()) return {};
    // The hicolor theme alone: every desktop's theme falls back to it, and it is where packages
    // install their icons. The default search path: the user's icons, then the system's.
    auto theme = adopt(gtk_icon_theme_new());
    gtk_icon_theme_set_custom_theme(theme.get(), "hicolor");
    return gtk_icon_theme_has_icon(theme.get(), name.c_str()) ? name : std::string();
}

std::string png_of(const Image& picture) {
    if (picture.width == 0 || picture.height == 0 ||
        picture.rgba.size() != std::size_t(picture.width) * picture.height * 4) {
        return {};
    }
    auto pixbuf = adopt(gdk_pixbuf_new_from_data(picture.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, int(picture.width),
                                                 int(picture.height), int(picture.width) * 4, nullptr, nullptr));
    gchar* buffer = nullptr;
    gsize size = 0;
    if (!pixbuf || !gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", nullptr, nullptr)) return {};
    std::string bytes(buffer, size);
    g_free(buffer);
    return bytes;
}

}  // namespace shell::gtk
