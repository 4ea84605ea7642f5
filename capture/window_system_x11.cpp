#include "capture/window_system_x11.h"

#include "capture/compound_text.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace tavrix {

namespace {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
// Every reply and error xcb hands out is a malloc'd block that the caller frees.
template <class T> using Reply = std::unique_ptr<T, FreeReply>;

struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

// The atoms the backend reads, interned once per connection.
enum AtomIndex : std::size_t {
    NET_CLIENT_LIST_STACKING,
    NET_SUPPORTING_WM_CHECK,
    NET_WM_NAME,
    UTF8_STRING,
    COMPOUND_TEXT,
    NET_WM_STATE,
    NET_WM_STATE_SKIP_TASKBAR,
    NET_WM_WINDOW_TYPE,
    NET_WM_WINDOW_TYPE_UTILITY,
    NET_WM_WINDOW_TYPE_TOOLBAR,
    NET_WM_WINDOW_TYPE_MENU,
    NET_WM_WINDOW_TYPE_DOCK,
    NET_WM_WINDOW_TYPE_SPLASH,
    NET_WM_WINDOW_TYPE_DESKTOP,
    NET_WM_WINDOW_TYPE_DROPDOWN_MENU,
    NET_WM_WINDOW_TYPE_POPUP_MENU,
    NET_WM_WINDOW_TYPE_TOOLTIP,
    NET_WM_WINDOW_TYPE_NOTIFICATION,
    NET_WM_WINDOW_TYPE_COMBO,
    NET_WM_WINDOW_TYPE_DND,
    ATOM_COUNT
};

constexpr std::array<const char*, ATOM_COUNT> atom_names = {
    "_NET_CLIENT_LIST_STACKING",
    "_NET_SUPPORTING_WM_CHECK",
    "_NET_WM_NAME",
    "UTF8_STRING",
    "COMPOUND_TEXT",
    "_NET_WM_STATE",
    "_NET_WM_STATE_SKIP_TASKBAR",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_WINDOW_TYPE_DND",
};

// Window types a taskbar never shows: the ones WS_EX_TOOLWINDOW stands for on Windows (palettes,
// toolbars, torn-off menus, docks, splash screens), the desktop itself, and the short-lived
// popups that only exist while a menu, tooltip or drag is open.
constexpr std::array<AtomIndex, 12> tool_window_types = {
    NET_WM_WINDOW_TYPE_UTILITY,       NET_WM_WINDOW_TYPE_TOOLBAR,    NET_WM_WINDOW_TYPE_MENU,
    NET_WM_WINDOW_TYPE_DOCK,          NET_WM_WINDOW_TYPE_SPLASH,     NET_WM_WINDOW_TYPE_DESKTOP,
    NET_WM_WINDOW_TYPE_DROPDOWN_MENU, NET_WM_WINDOW_TYPE_POPUP_MENU, NET_WM_WINDOW_TYPE_TOOLTIP,
    NET_WM_WINDOW_TYPE_NOTIFICATION,  NET_WM_WINDOW_TYPE_COMBO,      NET_WM_WINDOW_TYPE_DND,
};

// Titles are short; this caps what one property read can pull over the wire (in 4-byte units).
constexpr std::uint32_t max_text_units = 16 * 1024;
constexpr std::uint32_t max_list_units = 1024 * 1024;

std::string latin1_to_utf8(const char* text, int length) {
    std::string out;
    out.reserve(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string error_text(const char* what, const xcb_generic_error_t* error) {
    std::string text = what;
    if (error)
        text += " (X error " + std::to_string(error->error_code) + ")";
    return text;
}

class X11WindowSystem final : public WindowSystem {
public:
    X11WindowSystem(Connection connection, xcb_screen_t* screen)
        : connection_(std::move(connection)), screen_(screen) {
        intern_atoms();
    }

    std::vector<WindowFacts> top_level_windows() override {
        std::vector<WindowFacts> list;
        for (xcb_window_t window : windows_front_to_back()) {
            if (auto facts = window_facts(window))
                list.push_back(std::move(*facts));
        }
        return list;
    }

    CaptureResult capture(std::intptr_t handle) override;

private:
    xcb_connection_t* c() const { return connection_.get(); }
    xcb_atom_t atom(AtomIndex index) const { return atoms_[index]; }

    void intern_atoms() {
        std::array<xcb_intern_atom_cookie_t, ATOM_COUNT> cookies{};
        for (std::size_t i = 0; i < ATOM_COUNT; ++i)
            cookies[i] = xcb_intern_atom(
                c(), 0, static_cast<std::uint16_t>(std::strlen(atom_names[i])), atom_names[i]);
        for (std::size_t i = 0; i < ATOM_COUNT; ++i) {
            Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c(), cookies[i], nullptr));
            atoms_[i] = reply ? reply->atom : XCB_ATOM_NONE;
        }
    }

    xcb_get_property_cookie_t ask_property(xcb_window_t window, xcb_atom_t property,
                                           std::uint32_t units) const {
        return xcb_get_property(c(), 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, units);
    }

    Reply<xcb_get_property_reply_t> property_reply(xcb_get_property_cookie_t cookie) const {
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c(), cookie, nullptr));
        if (reply && reply->type == XCB_ATOM_NONE)
            reply.reset();
        return reply;
    }

    // The 32-bit items of a WINDOW or ATOM property.
    static std::vector<std::uint32_t> items32(const xcb_get_property_reply_t* reply) {
        if (!reply || reply->format != 32)
            return {};
        const void* data = xcb_get_property_value(const_cast<xcb_get_property_reply_t*>(reply));
        std::vector<std::uint32_t> items(
            static_cast<std::size_t>(xcb_get_property_value_length(reply)) / 4);
        if (!items.empty())
            std::memcpy(items.data(), data, items.size() * 4);
        return items;
    }

    static std::string bytes(const xcb_get_property_reply_t* reply) {
        if (!reply || reply->format != 8)
            return {};
        const auto* data = static_cast<const char*>(
            xcb_get_property_value(const_cast<xcb_get_property_reply_t*>(reply)));
        return {data, static_cast<std::size_t>(xcb_get_property_value_length(reply))};
    }

    // EWMH's liveness check: the root names a window that names itself. A window manager that
    // has died leaves its lists on the root, and those must not be trusted.
    bool window_manager_running() const {
        auto root_check =
            property_reply(ask_property(screen_->root, atom(NET_SUPPORTING_WM_CHECK), 1));
        const auto root_items = items32(root_check.get());
        if (root_items.empty())
            return false;
        auto own_check =
            property_reply(ask_property(root_items[0], atom(NET_SUPPORTING_WM_CHECK), 1));
        const auto own_items = items32(own_check.get());
        return !own_items.empty() && own_items[0] == root_items[0];
    }

    std::vector<xcb_window_t> windows_front_to_back() const {
        std::vector<xcb_window_t> windows;
        // A window manager's stacking list holds the client windows, bottom to top, which are
        // the handles other programs know; the root's children would be its frames instead.
        if (window_manager_running()) {
            auto stacking = property_reply(
                ask_property(screen_->root, atom(NET_CLIENT_LIST_STACKING), max_list_units));
            if (stacking && stacking->type == XCB_ATOM_WINDOW) {
                const auto items = items32(stacking.get());
                windows.assign(items.rbegin(), items.rend());
                return windows;
            }
        }
        // Without one the top-level windows are the root's children, which the server gives
        // bottom to top.
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(c(), xcb_query_tree(c(), screen_->root), nullptr));
        if (!tree)
            return windows;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        windows.assign(children, children + count);
        std::reverse(windows.begin(), windows.end());
        return windows;
    }

    std::optional<WindowFacts> window_facts(xcb_window_t window) const {
        // All questions go out before the first answer is awaited: one round trip per window.
        auto attributes_cookie = xcb_get_window_attributes(c(), window);
        auto transient_cookie = ask_property(window, XCB_ATOM_WM_TRANSIENT_FOR, 1);
        auto type_cookie = ask_property(window, atom(NET_WM_WINDOW_TYPE), 64);
        auto state_cookie = ask_property(window, atom(NET_WM_STATE), 64);
        auto net_name_cookie = ask_property(window, atom(NET_WM_NAME), max_text_units);
        auto name_cookie = ask_property(window, XCB_ATOM_WM_NAME, max_text_units);
        auto class_cookie = ask_property(window, XCB_ATOM_WM_CLASS, max_text_units);

        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c(), attributes_cookie, nullptr));
        auto transient = property_reply(transient_cookie);
        auto type = property_reply(type_cookie);
        auto state = property_reply(state_cookie);
        auto net_name = property_reply(net_name_cookie);
        auto name = property_reply(name_cookie);
        auto wm_class = property_reply(class_cookie);
        // A window destroyed since the list was read is no longer a window at all.
        if (!attributes)
            return std::nullopt;

        WindowFacts facts;
        facts.handle = static_cast<std::intptr_t>(window);
        // Viewable means mapped with every ancestor mapped: what the user can actually see,
        // as IsWindowVisible answers on Windows. Iconified windows are unmapped by the WM.
        facts.visible = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        // Override-redirect windows (menus, tooltips, drag icons) bypass the window manager
        // and never appear in a taskbar, like Windows' tool windows.
        facts.tool_window = attributes->override_redirect != 0 || has_tool_type(type.get()) ||
                            skips_taskbar(state.get());
        // A transient window (a dialog) belongs to the window it names, as an owned window does.
        const auto owner = items32(transient.get());
        facts.owner = owner.empty() ? 0 : static_cast<std::intptr_t>(owner[0]);
        facts.title = title(net_name.get(), name.get());
        facts.class_name = class_part(bytes(wm_class.get()));
        return facts;
    }

    bool has_tool_type(const xcb_get_property_reply_t* type) const {
        for (std::uint32_t value : items32(type)) {
            for (AtomIndex index : tool_window_types) {
                if (atom(index) != XCB_ATOM_NONE && value == atom(index))
                    return true;
            }
        }
        return false;
    }

    bool skips_taskbar(const xcb_get_property_reply_t* state) const {
        const auto items = items32(state);
        return atom(NET_WM_STATE_SKIP_TASKBAR) != XCB_ATOM_NONE &&
               std::find(items.begin(), items.end(), atom(NET_WM_STATE_SKIP_TASKBAR)) !=
                   items.end();
    }

    // _NET_WM_NAME is UTF-8 by definition and is what today's toolkits set for any script;
    // WM_NAME is the old property, Latin-1 when typed STRING.
    std::string title(const xcb_get_property_reply_t* net_name,
                      const xcb_get_property_reply_t* name) const {
        if (net_name && net_name->type == atom(UTF8_STRING)) {
            std::string text = bytes(net_name);
            if (!text.empty())
                return text;
        }
        if (!name)
            return {};
        const std::string text = bytes(name);
        if (name->type == XCB_ATOM_STRING)
            return latin1_to_utf8(text.data(), static_cast<int>(text.size()));
        // Xlib programs such as xterm set only WM_NAME, as compound text, for a title beyond
        // Latin-1.
        if (name->type == atom(COMPOUND_TEXT))
            return compound_text_to_utf8(text);
        return text; // UTF8_STRING
    }

    // WM_CLASS holds "instance\0class\0"; the class part names the program as a whole, as the
    // window class does on Windows.
    static std::string class_part(const std::string& wm_class) {
        const auto first_end = wm_class.find('\0');
        if (first_end == std::string::npos)
            return {};
        const auto start = first_end + 1;
        const auto end = wm_class.find('\0', start);
        return wm_class.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }

    // The child of the root that holds `window`: a reparenting window manager's frame, so the
    // capture includes the title bar and border, or the window itself when nothing reparents it.
    std::optional<xcb_window_t> top_level_of(xcb_window_t window, std::string& error) const {
        xcb_window_t current = window;
        while (current != screen_->root) {
            xcb_generic_error_t* raw_error = nullptr;
            Reply<xcb_query_tree_reply_t> tree(
                xcb_query_tree_reply(c(), xcb_query_tree(c(), current), &raw_error));
            Reply<xcb_generic_error_t> tree_error(raw_error);
            if (!tree) {
                error = error_text("window gone", tree_error.get());
                return std::nullopt;
            }
            if (tree->parent == screen_->root || tree->parent == XCB_WINDOW_NONE)
                return current;
            current = tree->parent;
        }
        return current;
    }

    const xcb_format_t* pixmap_format(std::uint8_t depth) const {
        const xcb_setup_t* setup = xcb_get_setup(c());
        auto it = xcb_setup_pixmap_formats_iterator(setup);
        for (; it.rem; xcb_format_next(&it)) {
            if (it.data->depth == depth)
                return it.data;
        }
        return nullptr;
    }

    Connection connection_;
    xcb_screen_t* screen_;
    std::array<xcb_atom_t, ATOM_COUNT> atoms_{};
};

CaptureResult X11WindowSystem::capture(std::intptr_t handle) {
    if (handle <= 0 || handle > static_cast<std::intptr_t>(UINT32_MAX))
        return {std::nullopt, "no window"};
    std::string error;
    const auto top = top_level_of(static_cast<xcb_window_t>(handle), error);
    if (!top)
        return {std::nullopt, error};

    auto attributes_cookie = xcb_get_window_attributes(c(), *top);
    auto geometry_cookie = xcb_get_geometry(c(), *top);
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c(), attributes_cookie, nullptr));
    xcb_generic_error_t* raw_error = nullptr;
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c(), geometry_cookie, &raw_error));
    Reply<xcb_generic_error_t> geometry_error(raw_error);
    if (!attributes || !geometry)
        return {std::nullopt, error_text("window gone", geometry_error.get())};
    if (attributes->map_state != XCB_MAP_STATE_VIEWABLE)
        return {std::nullopt, "window not viewable"};
    if (geometry->width == 0 || geometry->height == 0)
        return {std::nullopt, "empty window rectangle"};
    if (geometry->depth != 24 && geometry->depth != 32)
        return {std::nullopt, "unsupported depth " + std::to_string(geometry->depth)};
    const xcb_format_t* format = pixmap_format(geometry->depth);
    if (!format || format->bits_per_pixel != 32)
        return {std::nullopt, "unsupported pixel size"};

    // The image is read from the window itself rather than from the root at its rectangle: under
    // a compositing manager the window's own pixels come back even where others cover it, and
    // without one both give the same screen pixels. GetImage refuses any part of a window that
    // lies off the screen, so only the on-screen part is read; the rest stays black.
    const int width = geometry->width;
    const int height = geometry->height;
    // The child of the root has its inside origin at its position plus its border.
    const int left = geometry->x + geometry->border_width;
    const int top_y = geometry->y + geometry->border_width;
    const int from_x = std::max(0, -left);
    const int from_y = std::max(0, -top_y);
    const int to_x = std::min(width, static_cast<int>(screen_->width_in_pixels) - left);
    const int to_y = std::min(height, static_cast<int>(screen_->height_in_pixels) - top_y);
    if (to_x <= from_x || to_y <= from_y)
        return {std::nullopt, "window off screen"};
    const int part_width = to_x - from_x;
    const int part_height = to_y - from_y;

    raw_error = nullptr;
    Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
        c(),
        xcb_get_image(c(), XCB_IMAGE_FORMAT_Z_PIXMAP, *top, static_cast<std::int16_t>(from_x),
                      static_cast<std::int16_t>(from_y), static_cast<std::uint16_t>(part_width),
                      static_cast<std::uint16_t>(part_height), UINT32_MAX),
        &raw_error));
    Reply<xcb_generic_error_t> image_error(raw_error);
    if (!image)
        return {std::nullopt, error_text("window cannot be read", image_error.get())};
    const std::size_t row_bytes = static_cast<std::size_t>(part_width) * 4;
    if (static_cast<std::size_t>(xcb_get_image_data_length(image.get())) <
        row_bytes * static_cast<std::size_t>(part_height))
        return {std::nullopt, "short image"};

    RawImage raw;
    raw.width = width;
    raw.height = height;
    raw.bgrx.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
    const std::uint8_t* data = xcb_get_image_data(image.get());
    const bool msb_first = xcb_get_setup(c())->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    for (int y = 0; y < part_height; ++y) {
        const std::uint8_t* source = data + static_cast<std::size_t>(y) * row_bytes;
        std::uint8_t* target =
            raw.bgrx.data() +
            (static_cast<std::size_t>(from_y + y) * static_cast<std::size_t>(width) + from_x) * 4;
        if (!msb_first) {
            std::memcpy(target, source, row_bytes);
            continue;
        }
        // A big-endian server sends each pixel as x, red, green, blue.
        for (int x = 0; x < part_width; ++x) {
            target[4 * x + 0] = source[4 * x + 3];
            target[4 * x + 1] = source[4 * x + 2];
            target[4 * x + 2] = source[4 * x + 1];
            target[4 * x + 3] = source[4 * x + 0];
        }
    }
    return {std::move(raw), {}};
}

} // namespace

std::unique_ptr<WindowSystem> make_x11_window_system(const char* display) {
    int screen_number = 0;
    Connection connection(xcb_connect(display, &screen_number));
    if (!connection || xcb_connection_has_error(connection.get()))
        return nullptr;
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    for (int i = 0; i < screen_number && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return nullptr;
    xcb_screen_t* screen = screens.data;
    return std::make_unique<X11WindowSystem>(std::move(connection), screen);
}

std::unique_ptr<WindowSystem> make_platform_window_system() {
    return make_x11_window_system(nullptr);
}

} // namespace tavrix
