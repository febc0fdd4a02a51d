// The tray icon as the desktop's panel sees it: the StatusNotifierItem, its registration with the
// watcher, and its dbusmenu menu.
#include <algorithm>
#include <memory>

#include <unistd.h>

#include <shell/gtk/dbus/desktop_services.h>

#include "bus_fixture.h"

namespace dbus_test {
namespace {

using shell::gtk::dbus::TrayIcon;

// Builds TrayIcon objects in the test process and then plays the panel through the desktop()
// connection: it reads properties and calls methods under the tray's bus name and compares the
// answers with the configuration that went in. The handlers given to the tray append to
// icon_events and menu_events, so a test clears these, sends a request and looks at what was
// recorded. Menu entries are called by numeric ids that the configuration doesn't hold, so a test
// first reads the layout and takes the ids from it. What changes without a reply to wait for, such
// as the registration with the watcher, is polled with spin_until.
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* menu_interface = "com.canonical.dbusmenu";

// A 16 x 16 picture in which every byte tells its pixel and channel apart.
shell::Image test_picture() {
    shell::Image image{.width = 16, .height = 16, .rgba = {}};
    // The 256 steps are the 16 x 16 pixels, row after row. Pixel 3, for example, becomes R 3, G
    // 0x56 (86), B 252 and A 21, four different values, so channels in the wrong order show up
    // there.
    for (std::uint32_t pixel = 0; pixel < 256; ++pixel) {
        image.rgba.push_back(std::uint8_t(pixel));               // R
        image.rgba.push_back(std::uint8_t(pixel ^ 0x55));        // G
        image.rgba.push_back(std::uint8_t(255 - pixel));         // B
        // 7 is odd, so pixel * 7 modulo 256 takes 256 different values. Pixel 40 gives 280, of
        // which the mask keeps 24.
        image.rgba.push_back(std::uint8_t((pixel * 7) & 0xff));  // A
    }
    return image;
}

// The tests address these entries by position: 0 opens, 1 changes the server, 2 is the separator
// and 3 quits. A change of the order or the number must be followed in the layout, event and
// property tests.
shell::Menu program_menu() {
    using Kind = shell::MenuItem::Kind;
    return {{
        {.kind = Kind::Item, .id = "tray-open", .label = "Open Tovenmark", .enabled = true, .accelerator = {}},
        {.kind = Kind::Item, .id = "change-server", .label = "Change Server\u2026", .enabled = true, .accelerator = {}},
        {.kind = Kind::Separator, .id = "", .label = "", .enabled = true, .accelerator = {}},
        {.kind = Kind::Item, .id = "quit", .label = "Quit Tovenmark", .enabled = true, .accelerator = {}},
    }};
}

// Declared ahead because read_menu in the fixture returns a vector of it. The declaration needs
// only the name; the body stands below the full definition.
struct Entry;

// Holds what the tests share: the application handle, the configuration and the two records of
// events. The handlers it hands out capture this, so a tray must not outlive the fixture; the
// tests keep their trays as locals, which go first.
class TrayTest : public BusTest {
protected:
    // The tray that the program builds, with handlers that record what reaches them.
    shell::TrayIconConfig program_tray(std::optional<shell::Image> icon = test_picture()) {
        shell::TrayIconConfig config;
        config.id = "main-tray";
        config.tooltip = "Tovenmark";
        // With std::nullopt the tray gets no picture and has to fall back to a named icon.
        config.icon = std::move(icon);
        config.menu = program_menu();
        // This is what the item's ItemIsMenu property is expected to answer with false.
        config.menu_on_left_click = false;
        config.on_event = [this](shell::AppHandle&, const shell::TrayIconEvent& event) {
            icon_events.push_back(event);
        };
        return config;
    }
    shell::MenuHandler menu_handler() {
        // Keeps the event's string identifier, such as "quit", and not the number that the menu
        // uses for the entry on the bus.
        return [this](shell::AppHandle&, const shell::MenuEvent& event) { menu_events.push_back(event.id); };
    }
    TrayIcon create_tray(shell::TrayIconConfig config) {
        auto tray = TrayIcon::create(app, std::move(config), menu_handler());
        // The message is evaluated only when the check fails, so error() is not asked of a tray
        // that was made.
        EXPECT_TRUE(tray) << tray.error();
        // ASSERT_TRUE can't be used in a function that returns a value, and without a tray there
        // is nothing to return, so the run stops here.
        if (!tray) std::abort();
        return std::move(*tray);
    }
    TrayIcon create_program_tray() { return create_tray(program_tray()); }

    std::vector<std::string> registered_items() {
        Variant items = get_property(desktop(), "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                     "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems");
        std::vector<std::string> list;
        // A property that can't be read gives an empty list, the same result as a watcher that
        // lists nothing.
        if (!items) return list;
        gsize length = 0;
        // The array belongs to the caller but its strings belong to items. They are therefore
        // copied into list first, and then only the array is freed.
        const gchar** names = g_variant_get_strv(items.get(), &length);
        list.assign(names, names + length);
        g_free(names);
        return list;
    }
    bool watcher_lists(const TrayIcon& tray) {
        auto items = registered_items();
        // The watcher's entry is expected to be the bus name with the object path straight after
        // it, in one string. The list is read anew on each call, so this can serve as a spin_until
        // condition.
        return std::find(items.begin(), items.end(), tray.bus_name() + "/StatusNotifierItem") != items.end();
    }

    Variant item_property(const TrayIcon& tray, const char* name) {
        return get_property(desktop(), tray.bus_name().c_str(), "/StatusNotifierItem", item_interface, name);
    }
    Reply item_call(const TrayIcon& tray, const char* method, GVariant* parameters) {
        return call(desktop(), tray.bus_name().c_str(), "/StatusNotifierItem", item_interface, method, parameters);
    }
    Reply menu_call(const TrayIcon& tray, const char* method, GVariant* parameters, const char* reply_type = nullptr) {
        // A caller that unpacks the reply gives its type, such as "(ai)"; without one, no reply
        // type is stated.
        return call(desktop(), tray.bus_name().c_str(), "/MenuBar", menu_interface, method, parameters,
                    reply_type ? G_VARIANT_TYPE(reply_type) : nullptr);
    }
    // The whole menu, as a host reads it when it shows (dbusmenu's GetLayout of the root).
    Reply menu_layout(const TrayIcon& tray) {
        // Parent 0 is the root, depth -1 asks for all levels, and the empty list of names asks for
        // all properties. The reply is the revision followed by the root node: its id, its
        // properties and its children.
        return menu_call(tray, "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                         "(u(ia{sv}av))");
    }
    // The menu's entries as a host reads them, and the layout's revision where asked; none when
    // the call failed (which fails the test).
    std::vector<Entry> read_menu(const TrayIcon& tray, guint32* revision = nullptr);

    // The tray's name is on the bus: a host may call it.
    bool on_the_bus(const TrayIcon& tray) {
        // Asked over desktop(), the connection that the tests call from. Calls to the tray before
        // this holds could find no owner for the name.
        return spin_until([&] { return name_has_owner(desktop(), tray.bus_name().c_str()); });
    }

    // The application the trays are made for, alive as long as the test: the tray holds it
    // weakly, as the backend that owns the tray holds the tray.
    shell::AppHandle app = fake_app();
    // Separate from the menu's record, so that a test can tell which of the two handlers a click
    // reached.
    std::vector<shell::TrayIconEvent> icon_events;
    std::vector<std::string> menu_events;
};

// A null value becomes "<missing>", which fails a comparison with a readable message and keeps an
// absent property apart from an empty one. The result is a copy, so it outlives the temporary
// Variant whose pointer the callers pass.
std::string text(GVariant* value) { return value ? g_variant_get_string(value, nullptr) : "<missing>"; }

// --- registration -------------------------------------------------------------------------------

TEST_F(TrayTest, RegistersWithWatcherPresentAtStart) {
    auto watcher = start_watcher();
    ASSERT_TRUE(watcher);
    TrayIcon tray = create_program_tray();
    // The name must carry this process's id; what follows the last dash is left open here, and a
    // later test requires it to differ between trays.
    EXPECT_TRUE(tray.bus_name().starts_with("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-"));
    EXPECT_TRUE(spin_until([&] { return watcher_lists(tray); })) << "the watcher never listed " << tray.bus_name();
}

TEST_F(TrayTest, RegistersWithEveryWatcherThatAppearsLater) {
    TrayIcon tray = create_program_tray();
    // The tray is fully on the bus before a watcher exists, so the registration below can only
    // come from noticing the watcher's arrival.
    ASSERT_TRUE(on_the_bus(tray));

    auto first = start_watcher();
    ASSERT_TRUE(first);
    EXPECT_TRUE(spin_until([&] { return watcher_lists(tray); })) << "not registered with a watcher that came later";

    // The panel restarts: the new watcher knows nothing of the item until it registers again.
    first->stop();
    auto second = start_watcher();
    ASSERT_TRUE(second);
    EXPECT_TRUE(spin_until([&] { return watcher_lists(tray); })) << "not registered with the restarted watcher";
}

TEST_F(TrayTest, WorksWithoutWatcher) {
    TrayIcon tray = create_program_tray();
    ASSERT_TRUE(on_the_bus(tray));
    EXPECT_EQ(text(item_property(tray, "Id").get()), "main-tray");
    ASSERT_TRUE(item_call(tray, "Activate", g_variant_new("(ii)", 0, 0)));
    EXPECT_EQ(icon_events.size(), 1u);
}

TEST_F(TrayTest, DestroyedTrayLeavesTheBusAndAnotherCanFollow) {
    auto watcher = start_watcher();
    ASSERT_TRUE(watcher);
    // Declared outside the block because the tray is destroyed at its end, while the name is still
    // needed to see it leave the bus.
    std::string first_name;
    {
        TrayIcon tray = create_program_tray();
        first_name = tray.bus_name();
        ASSERT_TRUE(spin_until([&] { return watcher_lists(tray); }));
        // One tray icon at a time.
        auto second = TrayIcon::create(fake_app(), program_tray(), menu_handler());
        // The second tray is asked for with another application handle, so the limit is not one
        // tray per application.
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error(), "A tray icon is already shown.");
    }
    // The name's release and the watcher's update of its list are separate events, so the
    // condition waits until both have happened.
    EXPECT_TRUE(spin_until([&] {
        return !name_has_owner(desktop(), first_name.c_str()) && registered_items().empty();
    })) << "the destroyed item is still on the bus or with the watcher";

    TrayIcon next = create_program_tray();
    // Names are not reused within the process: a host that still holds the old name can't reach
    // the new tray by it.
    EXPECT_NE(next.bus_name(), first_name);
    EXPECT_TRUE(spin_until([&] { return watcher_lists(next); }));
}

// --- the item's properties ------------------------------------------------------------------

TEST_F(TrayTest, ItemPropertiesDescribeTheProgramsIcon) {
    TrayIcon tray = create_program_tray();
    ASSERT_TRUE(on_the_bus(tray));

    EXPECT_EQ(text(item_property(tray, "Category").get()), "ApplicationStatus");
    EXPECT_EQ(text(item_property(tray, "Id").get()), "main-tray");
    EXPECT_EQ(text(item_property(tray, "Title").get()), "Tovenmark");
    EXPECT_EQ(text(item_property(tray, "Status").get()), "Active");
    // An absent property would read as "<missing>", so this requires one that is there and empty.
    EXPECT_EQ(text(item_property(tray, "IconName").get()), "") << "a pixmap is given, so no icon name";
    EXPECT_EQ(text(item_property(tray, "Menu").get()), "/MenuBar");

    Variant item_is_menu = item_property(tray, "ItemIsMenu");
    ASSERT_TRUE(item_is_menu);
    EXPECT_FALSE(g_variant_get_boolean(item_is_menu.get())) << "a left click must activate, not open the menu";

    Variant tooltip = item_property(tray, "ToolTip");
    ASSERT_TRUE(tooltip);
    // The type is checked before unpacking, because g_variant_get with a format that doesn't fit
    // the value is a programming error and no test failure.
    ASSERT_TRUE(g_variant_is_of_type(tooltip.get(), G_VARIANT_TYPE("(sa(iiay)ss)")));
    const char *tip_icon = nullptr, *tip_title = nullptr, *tip_text = nullptr;
    // The & formats lend pointers into tooltip, so nothing is freed and they hold only while
    // tooltip lives. The nullptr skips the array of pixmaps.
    g_variant_get(tooltip.get(), "(&sa(iiay)&s&s)", &tip_icon, nullptr, &tip_title, &tip_text);
    EXPECT_STREQ(tip_title, "Tovenmark");

    Variant pixmaps = item_property(tray, "IconPixmap");
    ASSERT_TRUE(pixmaps);
    ASSERT_TRUE(g_variant_is_of_type(pixmaps.get(), G_VARIANT_TYPE("a(iiay)")));
    ASSERT_EQ(g_variant_n_children(pixmaps.get()), 1u);
    gint32 width = 0, height = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(pixmaps.get(), 0, "(ii@ay)", &width, &height, &bytes);
    // The @ay format handed out a reference of its own, which this releases at the end of the
    // test. The argb pointer below points into the same data and depends on it.
    Variant owned_bytes(bytes);
    EXPECT_EQ(width, 16);
    EXPECT_EQ(height, 16);
    gsize size = 0;
    const auto* argb = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
    ASSERT_EQ(size, 16u * 16u * 4u);
    const shell::Image rgba = test_picture();
    // The picture goes in as R, G, B, A and has to come out as A, R, G, B. Pixel 3 goes in as 3,
    // 86, 252, 21 and must arrive as 21, 3, 86, 252.
    for (std::size_t pixel = 0; pixel < 256; ++pixel) {
        const std::uint8_t* in = &rgba.rgba[pixel * 4];
        const std::uint8_t* out = &argb[pixel * 4];
        ASSERT_EQ(out[0], in[3]) << "alpha of pixel " << pixel;
        ASSERT_EQ(out[1], in[0]) << "red of pixel " << pixel;
        ASSERT_EQ(out[2], in[1]) << "green of pixel " << pixel;
        ASSERT_EQ(out[3], in[2]) << "blue of pixel " << pixel;
    }
}

TEST_F(TrayTest, WithoutPictureTheIconIsNamed) {
    TrayIcon tray = create_tray(program_tray(std::nullopt));
    ASSERT_TRUE(on_the_bus(tray));
    EXPECT_EQ(text(item_property(tray, "IconName").get()), "io.tovenmark.desktop");
    Variant pixmaps = item_property(tray, "IconPixmap");
    ASSERT_TRUE(pixmaps);
    // The property itself must still be there, as an empty array.
    EXPECT_EQ(g_variant_n_children(pixmaps.get()), 0u);
}

TEST_F(TrayTest, MalformedPictureIsRefused) {
    shell::Image short_picture = test_picture();
    // 16 x 16 x 4 makes 1024 bytes; one less leaves 1023, so only the byte count is wrong while
    // width and height stay valid.
    short_picture.rgba.pop_back();
    auto tray = TrayIcon::create(fake_app(), program_tray(short_picture), menu_handler());
    ASSERT_FALSE(tray);
    EXPECT_NE(tray.error().find("picture is malformed"), std::string::npos) << tray.error();
}

TEST_F(TrayTest, TheLargerLookComesAfterTheStartAndIsAnnounced) {
    guint new_icons = 0;
    // Subscribed before the tray exists so that an early signal isn't missed. Its bus name isn't
    // known yet, so the sender is left open and the interface, signal and path do the matching.
    // The callback captures nothing, as a C function pointer demands, and gets the counter as its
    // user data.
    guint subscription = g_dbus_connection_signal_subscribe(
        desktop(), nullptr, item_interface, "NewIcon", "/StatusNotifierItem", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer count) {
            ++*static_cast<guint*>(count);
        },
        &new_icons, nullptr);
    // Subscribing doesn't wait for the bus, so the test synchronises with it before it makes the
    // tray that will signal.
    sync_with_bus(desktop());
    shell::Image large{.width = 32, .height = 32, .rgba = std::vector<std::uint8_t>(32 * 32 * 4, 0x80)};
    // 48 x 48 x 4 would be 9216 bytes and there are 10, so this look has to be dropped without
    // spoiling the larger one beside it.
    shell::Image malformed{.width = 48, .height = 48, .rgba = std::vector<std::uint8_t>(10, 0)};
    // Shared, so that the test sees the count whichever copy of the callback is run.
    auto made = std::make_shared<int>(0);
    auto tray = TrayIcon::create(fake_app(), program_tray(), menu_handler(), [made, large, malformed] {
        ++*made;
        return shell::gtk::dbus::TrayIconLook{.icon_name = "io.tovenmark.desktop", .pixmaps = {large, malformed}};
    });
    ASSERT_TRUE(tray) << tray.error();
    // Not on the start's path: the look is made once the loop is idle.
    EXPECT_EQ(*made, 0);
    ASSERT_TRUE(spin_until([&] { return new_icons == 1; })) << "no NewIcon for the larger look";
    EXPECT_EQ(*made, 1);
    // With only its own picture the tray leaves IconName empty; the look brings a name along with
    // its pixmaps.
    EXPECT_EQ(text(item_property(*tray, "IconName").get()), "io.tovenmark.desktop");
    Variant pixmaps = item_property(*tray, "IconPixmap");
    ASSERT_TRUE(pixmaps);
    // The own picture first, then the larger one; the malformed one is left out.
    ASSERT_EQ(g_variant_n_children(pixmaps.get()), 2u);
    gint32 width = 0, height = 0;
    // The nullptr skips the bytes, so there is no reference to release.
    g_variant_get_child(pixmaps.get(), 0, "(ii@ay)", &width, &height, nullptr);
    EXPECT_EQ(width, 16);
    g_variant_get_child(pixmaps.get(), 1, "(ii@ay)", &width, &height, nullptr);
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 32);
    g_dbus_connection_signal_unsubscribe(desktop(), subscription);
}

TEST_F(TrayTest, FollowsTheWatchersHostAsItComesAndGoes) {
    TrayIcon tray = create_program_tray();
    ASSERT_TRUE(on_the_bus(tray));
    EXPECT_FALSE(tray.host_present()) << "no watcher, no host";

    auto watcher = StandIn::start(desktop(), STATUS_NOTIFIER_WATCHER_STANDIN, "org.kde.StatusNotifierWatcher",
                                  {"--no-host"});
    ASSERT_TRUE(watcher);
    // Without this wait the next check could pass merely because the tray hadn't met the watcher
    // yet.
    ASSERT_TRUE(spin_until([&] { return watcher_lists(tray); }));
    auto host = [&](bool registered) {
        ASSERT_TRUE(call(desktop(), "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                         "io.tovenmark.testing.StatusNotifierWatcher", "SetHostRegistered",
                         g_variant_new("(b)", registered)));
    };
    EXPECT_FALSE(tray.host_present()) << "a watcher without a host";
    host(true);
    EXPECT_TRUE(spin_until([&] { return tray.host_present(); })) << "the host that registered was not seen";
    host(false);
    EXPECT_TRUE(spin_until([&] { return !tray.host_present(); })) << "the host that left was not seen";
    // The host is put back first, so that its loss below comes from the watcher's end and not from
    // the step before.
    host(true);
    ASSERT_TRUE(spin_until([&] { return tray.host_present(); }));
    watcher->stop();
    EXPECT_TRUE(spin_until([&] { return !tray.host_present(); })) << "the watcher left and took its host";

    // A watcher that has a host from the start is asked for it.
    auto with_host = start_watcher();
    ASSERT_TRUE(with_host);
    EXPECT_TRUE(spin_until([&] { return tray.host_present(); }));
}

// --- what the host asks of the item -----------------------------------------------------------

TEST_F(TrayTest, HostRequestsReachTheIconHandlerAsClicks) {
    TrayIcon tray = create_program_tray();
    ASSERT_TRUE(on_the_bus(tray));
    using Kind = shell::TrayIconEvent::Kind;
    struct Case {
        const char* method;
        // A function and not a ready value: g_variant_new returns a floating reference that the
        // call consumes, so each case builds its parameters just when they are sent.
        GVariant* (*parameters)();
        std::optional<shell::MouseButton> button;  // nullopt: the handler hears nothing
    };
    const Case cases[] = {
        {"Activate", [] { return g_variant_new("(ii)", 10, 20); }, shell::MouseButton::Left},
        {"SecondaryActivate", [] { return g_variant_new("(ii)", 10, 20); }, shell::MouseButton::Middle},
        {"ContextMenu", [] { return g_variant_new("(ii)", 10, 20); }, std::nullopt},
        {"Scroll", [] { return g_variant_new("(is)", 120, "vertical"); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        icon_events.clear();
        Reply reply = item_call(tray, c.method, c.parameters());
        ASSERT_TRUE(reply) << reply.error;
        // The handler runs before the item answers, so the answer settles it.
        if (!c.button) {
            EXPECT_TRUE(icon_events.empty());
            continue;
        }
        ASSERT_EQ(icon_events.size(), 1u);
        EXPECT_EQ(icon_events[0].kind, Kind::Click);
        EXPECT_EQ(icon_events[0].button, *c.button);
        // One request makes exactly one event, already in the Up state; no Down event comes before
        // it.
        EXPECT_EQ(icon_events[0].button_state, shell::MouseButtonState::Up);
    }
}

// --- the menu ---------------------------------------------------------------------------------

struct Entry {
    // The number by which Event and GetProperty address the entry, unlike the string id in
    // shell::MenuItem.
    gint32 id;
    std::string type;  // "" for a standard item
    std::string label;
    bool enabled;
};

// Unpacks a GetLayout reply into a flat list and checks the root on the way. The @ formats return
// new references, so each one is put into a Variant at once.
std::vector<Entry> layout_entries(GVariant* reply, guint32* revision) {
    GVariant* root = nullptr;
    // Takes the revision when the caller didn't ask for it, so that one format string serves both
    // cases.
    guint32 unasked = 0;
    g_variant_get(reply, "(u@(ia{sv}av))", revision ? revision : &unasked, &root);
    Variant owned_root(root);
    gint32 root_id = -1;
    GVariant *root_properties = nullptr, *children = nullptr;
    g_variant_get(root, "(i@a{sv}@av)", &root_id, &root_properties, &children);
    Variant owned_properties(root_properties), owned_children(children);
    EXPECT_EQ(root_id, 0);
    // If the property is missing this stays null, and EXPECT_STREQ reports a mismatch instead of
    // reading through it.
    const char* display = nullptr;
    EXPECT_TRUE(g_variant_lookup(root_properties, "children-display", "&s", &display));
    EXPECT_STREQ(display, "submenu");
    std::vector<Entry> entries;
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        // Children travel as an array of variants, so each is taken out in two steps: the box from
        // the array, then the node from the box.
        Variant boxed(g_variant_get_child_value(children, i));
        Variant child(g_variant_get_variant(boxed.get()));
        gint32 id = 0;
        GVariant *properties = nullptr, *grandchildren = nullptr;
        g_variant_get(child.get(), "(i@a{sv}@av)", &id, &properties, &grandchildren);
        Variant owned(properties), owned_grandchildren(grandchildren);
        EXPECT_EQ(g_variant_n_children(grandchildren), 0u);
        // dbusmenu lets a property with its default value be left out, so the entry starts from
        // the defaults: standard type, empty label, enabled. The lookups below overwrite only what
        // the reply contains.
        Entry entry{id, "", "", true};
        const char* value = nullptr;
        if (g_variant_lookup(properties, "type", "&s", &value)) entry.type = value;
        if (g_variant_lookup(properties, "label", "&s", &value)) entry.label = value;
        // The "b" format writes a gboolean, which is as large as an int, so it can't be pointed at
        // the bool member.
        gboolean enabled = TRUE;
        if (g_variant_lookup(properties, "enabled", "b", &enabled)) entry.enabled = enabled;
        entries.push_back(entry);
    }
    return entries;
}

std::vector<Entry> TrayTest::read_menu(const TrayIcon& tray, guint32* revision) {
    Reply reply = menu_layout(tray);
    EXPECT_TRUE(reply) << reply.error;
    // After a failed call the empty list makes the callers' size check stop them before they index
    // into it; revision stays untouched.
    if (!reply) return {};
    return layout_entries(reply.value.get(), revision);
}

TEST_F(TrayTest, MenuLayoutHasTheFourEntriesInOrder) {
    TrayIcon tray = create_program_tray();
    ASSERT_TRUE(on_the_bus(tray));
    guint32 revision = 0;
    const auto entries = read_menu(tray, &revision);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].label, "Open Tovenmark");
    EXPECT_EQ(entries[1].label, "Change Server\xE2\x80\xA6");
    // "Change Server" has 13 bytes and the ellipsis 3 in UTF-8, which makes 16 and rules out three
    // plain dots being mixed up with a different encoding of the label.
    EXPECT_EQ(entries[1].label.size(), 16u);
    EXPECT_EQ(entries[2].type, "separator");
    EXPECT_EQ(entries[2].label, "");
    EXPECT_EQ(entries[3].label, "Quit Tovenmark");
    // Position 2 is the separator, checked above.
    for (int i : {0, 1, 3}) {
        EXPECT_EQ(entries[i].type, "") << "entry " << i;
        EXPECT_TRUE(entries[i].enabled) << "entry " << i;
    }
    // Distinct ids, none the root's.
    std::vector<gint32> ids;
    for (const Entry& entry : entries) ids.push_back(entry.id);
    // Sorting puts equal ids next to each other for adjacent_find and the smallest one in front,
    // where a check above 0 covers them all.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    EXPECT_GT(ids.front(), 0);

    // What the panel reads of the menu object itself.
    Variant version = get_property(desktop(), tray.bus_name().c_str(), "/MenuBar", menu_interface, "Version");
    ASSERT_TRUE(version);
    EXPECT_EQ(g_variant_get_uint32(version.get()), 3u);
    EXPECT_EQ(text(get_property(desktop(), tray.bus_name().c_str(), "/MenuBar", menu_interface, "Status").get()),
              "normal");

    // A second look gives the same revision: the menu never changes.
    Reply again = menu_layout(tray);
    ASSERT_TRUE(again);
    guint32 revision_again = 0;
    layout_entries(again.value.get(), &revision_again);
    EXPECT_EQ(revision_again, revision);
}

TEST_F(TrayTest, MenuLabelsEscapeUnderscores) {
    auto config = program_tray();
    config.menu.items = {{.kind = shell::MenuItem::Kind::Item,
                          .id = "save",
                          .label = "Save_as _now",
                          .enabled = false,
                          .accelerator = {}}};
    TrayIcon tray = create_tray(std::move(config));
    ASSERT_TRUE(on_the_bus(tray));
    const auto entries = read_menu(tray);
    ASSERT_EQ(entries.size(), 1u);
    // A single underscore marks an access key in a dbusmenu label, so a literal one is doubled.
    // Both are: the one inside the word and the one at its start.
    EXPECT_EQ(entries[0].label, "Save__as __now");
    EXPECT_FALSE(entries[0].enabled);
}

TEST_F(TrayTest, MenuEventsReachTheMenuHandlerWithTheIdentifier) {
    TrayIcon tray = create_program_tray();
    ASSERT_TRUE(on_the_bus(tray));
    const auto entries = read_menu(tray);
    ASSERT_EQ(entries.size(), 4u);

    auto event = [&](gint32 id, const char* event_id) {
        // The arguments are the entry's id, the event's name, its data and a timestamp; the last
        // two are plain zeros in these tests.
        return menu_call(tray, "Event", g_variant_new("(isvu)", id, event_id, g_variant_new_int32(0), 0u));
    };
    struct Case {
        // A position in entries, turned into the menu's own id when the event is sent.
        std::size_t entry;
        const char* event_id;
        std::vector<std::string> heard;
    };
    const Case cases[] = {
        {0, "clicked", {"tray-open"}},
        {1, "clicked", {"change-server"}},
        {3, "clicked", {"quit"}},
        {2, "clicked", {}},  // the separator
        {0, "hovered", {}},  // only clicks are actions
        {3, "opened", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.entry) + " " + c.event_id);
        menu_events.clear();
        Reply reply = event(entries[c.entry].id, c.event_id);
        // An event that no handler hears, such as "hovered", must still be answered without an
        // error.
        ASSERT_TRUE(reply) << reply.error;
        // Comparing the whole list also catches an event that is delivered twice.
        EXPECT_EQ(menu_events, c.heard);
    }

    menu_events.clear();
    Reply unknown = event(9999, "clicked");
    EXPECT_FALSE(unknown) << "an id the menu doesn't have is an error";
    EXPECT_TRUE(menu_events.empty());

    // A group of events: each known one is handled, the unknown id comes back.
    GVariantBuilder group;
    g_variant_builder_init(&group, G_VARIANT_TYPE("a(isvu)"));
    g_variant_builder_add(&group, "(isvu)", entries[3].id, "clicked", g_variant_new_int32(0), 0u);
    // The unknown id stands between two known ones, so hearing "tray-open" after "quit" shows that
    // the group goes on past the failure and keeps its order.
    g_variant_builder_add(&group, "(isvu)", 9999, "clicked", g_variant_new_int32(0), 0u);
    g_variant_builder_add(&group, "(isvu)", entries[0].id, "clicked", g_variant_new_int32(0), 0u);
    Reply grouped = menu_call(tray, "EventGroup", g_variant_new("(a(isvu))", &group), "(ai)");
    ASSERT_TRUE(grouped) << grouped.error;
    EXPECT_EQ(menu_events, (std::vector<std::string>{"quit", "tray-open"}));
    Variant errors(g_variant_get_child_value(grouped.value.get(), 0));
    ASSERT_EQ(g_variant_n_children(errors.get()), 1u);
    gint32 failed = 0;
    g_variant_get_child(errors.get(), 0, "i", &failed);
    EXPECT_EQ(failed, 9999);

    // The panel announces that it shows the menu: nothing to update.
    Reply about = menu_call(tray, "AboutToShow", g_variant_new("(i)", 0), "(b)");
    ASSERT_TRUE(about) << about.error;
    // Starts as TRUE, so the FALSE expected below must come from the reply.
    gboolean update = TRUE;
    g_variant_get(about.value.get(), "(b)", &update);
    EXPECT_FALSE(update);
}

TEST_F(TrayTest, MenuPropertiesCanBeReadOneByOne) {
    TrayIcon tray = create_program_tray();
    ASSERT_TRUE(on_the_bus(tray));
    const auto entries = read_menu(tray);
    ASSERT_EQ(entries.size(), 4u);

    Reply property = menu_call(tray, "GetProperty", g_variant_new("(is)", entries[3].id, "label"), "(v)");
    ASSERT_TRUE(property) << property.error;
    Variant label;
    {
        GVariant* value = nullptr;
        g_variant_get(property.value.get(), "(v)", &value);
        // Unpacking a "v" gives a new reference; label takes it over and keeps it beyond this
        // block.
        label.reset(value);
    }
    EXPECT_EQ(text(label.get()), "Quit Tovenmark");

    // Only the asked-for properties, for the asked-for ids.
    const gint32 ids[] = {entries[0].id, entries[2].id};
    // The ^as format reads names up to the null at the end, whereas the ids are passed with an
    // explicit count of 2.
    const char* names[] = {"label", "type", nullptr};
    Reply group = menu_call(
        tray, "GetGroupProperties",
        g_variant_new("(@ai^as)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids, 2, sizeof(gint32)), names),
        "(a(ia{sv}))");
    ASSERT_TRUE(group) << group.error;
    Variant list(g_variant_get_child_value(group.value.get(), 0));
    ASSERT_EQ(g_variant_n_children(list.get()), 2u);
    gint32 id = 0;
    GVariant* properties = nullptr;
    // Child 1 must be the separator, the second id asked for, so the reply has to keep the order
    // of the request.
    g_variant_get_child(list.get(), 1, "(i@a{sv})", &id, &properties);
    Variant owned(properties);
    EXPECT_EQ(id, entries[2].id);
    const char* type = nullptr;
    EXPECT_TRUE(g_variant_lookup(properties, "type", "&s", &type));
    EXPECT_STREQ(type, "separator");
    // Only the presence matters here, so no place for the value is given.
    EXPECT_FALSE(g_variant_lookup(properties, "visible", "b", nullptr)) << "a property that wasn't asked for";
}

// --- the application's end -------------------------------------------------------------------

TEST_F(TrayTest, TheTrayDoesNotKeepTheApplicationAndAfterItsEndAClickReachesNobody) {
    // An application apart from the fixture's, in an optional so that the test can end it midway
    // while the tray lives on.
    std::optional<shell::AppHandle> ending = fake_app();
    // Watches the backend without holding it, since a strong pointer here would itself keep the
    // application alive.
    const std::weak_ptr<shell::detail::Backend> backend = shell::detail::backend_of(*ending);
    auto made = TrayIcon::create(*ending, program_tray(), menu_handler());
    ASSERT_TRUE(made) << made.error();
    TrayIcon tray = std::move(*made);
    ASSERT_TRUE(on_the_bus(tray));
    const auto entries = read_menu(tray);
    ASSERT_EQ(entries.size(), 4u);
    auto click_open = [&] {
        return menu_call(tray, "Event", g_variant_new("(isvu)", entries[0].id, "clicked", g_variant_new_int32(0), 0u));
    };

    // While the application lives, both kinds of click reach it.
    ASSERT_TRUE(click_open());
    ASSERT_TRUE(item_call(tray, "Activate", g_variant_new("(ii)", 0, 0)));
    // Shows that both handlers work beforehand, so their silence later is due to the application's
    // end.
    EXPECT_EQ(menu_events, std::vector<std::string>{"tray-open"});
    EXPECT_EQ(icon_events.size(), 1u);

    // Drops the test's own hold on this application; if the weak pointer hasn't expired after
    // that, something else still holds it.
    ending.reset();
    EXPECT_TRUE(backend.expired()) << "the tray keeps the application alive";
    menu_events.clear();
    icon_events.clear();
    // The host is still answered, and what it shows stays; nothing else happens.
    Reply menu_click = click_open();
    EXPECT_TRUE(menu_click) << menu_click.error;
    Reply icon_click = item_call(tray, "Activate", g_variant_new("(ii)", 0, 0));
    EXPECT_TRUE(icon_click) << icon_click.error;
    EXPECT_TRUE(menu_events.empty());
    EXPECT_TRUE(icon_events.empty());
    EXPECT_EQ(text(item_property(tray, "Title").get()), "Tovenmark");
}

}  // namespace
}  // namespace dbus_test
