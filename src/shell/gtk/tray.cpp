#include "shell/gtk/tray.hpp"

#include "shell/gtk/ui_thread.hpp"

#include <libayatana-appindicator/app-indicator.h>

namespace tiffelo::shell::gtk {

// ---------------------------------------------------------------- check items

GtkCheckItem::GtkCheckItem(std::string id, GtkCheckMenuItem* item, gulong activate_handler)
    : id_(std::move(id)), item_(item), activate_handler_(activate_handler) {}

Result<void> GtkCheckItem::set_checked(bool checked) {
    call([this, checked] {
        // Setting the mark activates the item; that is no choice of the user.
        g_signal_handler_block(item_, activate_handler_);
        gtk_check_menu_item_set_active(item_, checked);
        g_signal_handler_unblock(item_, activate_handler_);
    });
    return {};
}

Result<bool> GtkCheckItem::is_checked() {
    return call([this] { return bool(gtk_check_menu_item_get_active(item_)); });
}

// ---------------------------------------------------------------- menu

GtkShellMenu::GtkShellMenu(const std::vector<MenuEntry>& entries) : menu_(GTK_MENU(gtk_menu_new())) {
    g_object_ref_sink(menu_);
    for (const auto& entry : entries) {
        GtkWidget* widget = nullptr;
        const std::string* id = nullptr;
        if (const auto* item = std::get_if<MenuItem>(&entry)) {
            widget = gtk_menu_item_new_with_label(item->text.c_str());
            gtk_widget_set_sensitive(widget, item->enabled);
            id = &item->id;
        } else if (const auto* check = std::get_if<CheckMenuItem>(&entry)) {
            widget = gtk_check_menu_item_new_with_label(check->text.c_str());
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), check->checked);
            gtk_widget_set_sensitive(widget, check->enabled);
            id = &check->id;
        } else {
            widget = gtk_separator_menu_item_new();
        }
        if (id) {
            items_.emplace(*id, widget);
            g_object_set_data_full(G_OBJECT(widget), "shell-id", g_strdup(id->c_str()), g_free);
            const gulong handler = g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), this);
            if (GTK_IS_CHECK_MENU_ITEM(widget))
                checks_.emplace(*id, std::make_shared<GtkCheckItem>(*id, GTK_CHECK_MENU_ITEM(widget), handler));
        }
        gtk_widget_show(widget);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
    }
}

GtkShellMenu::~GtkShellMenu() {
    gtk_container_foreach(
        GTK_CONTAINER(menu_), [](GtkWidget* w, gpointer self) { g_signal_handlers_disconnect_by_data(w, self); }, this);
    g_object_unref(menu_);
}

std::shared_ptr<CheckItem> GtkShellMenu::check_item(std::string_view id) {
    auto it = checks_.find(id);
    return it == checks_.end() ? nullptr : it->second;
}

GtkWidget* GtkShellMenu::item_widget(std::string_view id) const {
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second;
}

void GtkShellMenu::on_item_activate(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<GtkShellMenu*>(data);
    const std::string id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "shell-id"));
    guarded([&] {
        if (self->on_activate_) self->on_activate_(id);
    });
}

// ---------------------------------------------------------------- tray icon

GtkTrayIcon::GtkTrayIcon(App& app, TrayIconSpec spec) : app_(app), spec_(std::move(spec)) {}

GtkTrayIcon::~GtkTrayIcon() {
    if (indicator_) {
        g_signal_handlers_disconnect_by_data(indicator_, this);
        g_object_unref(indicator_);
    }
    if (auto* menu = dynamic_cast<GtkShellMenu*>(spec_.menu.get())) menu->set_on_activate(nullptr);
}

Result<std::shared_ptr<GtkTrayIcon>> GtkTrayIcon::create(App& app, TrayIconSpec spec,
                                                         const std::filesystem::path& image_dir) {
    auto* menu = dynamic_cast<GtkShellMenu*>(spec.menu.get());
    if (spec.menu && !menu) return fail(Error{"the tray menu was not made by this shell"});
    GtkWidget* secondary = nullptr;
    if (!spec.secondary_activate_item.empty()) {
        secondary = menu ? menu->item_widget(spec.secondary_activate_item) : nullptr;
        if (!secondary) return fail(Error{"the tray menu has no entry " + spec.secondary_activate_item});
    }
    if (spec.icon.width == 0 || spec.icon.height == 0 || spec.icon.rgba.size() != std::size_t(spec.icon.width) * spec.icon.height * 4)
        return fail(Error{"the tray icon image is empty or malformed"});

    std::shared_ptr<GtkTrayIcon> self(new GtkTrayIcon(app, std::move(spec)));
    std::error_code ec;
    std::filesystem::create_directories(image_dir, ec);
    self->image_path_ = image_dir / ("tray-" + self->spec_.id + ".png");
    const Image& icon = self->spec_.icon;
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                                  int(icon.height), int(icon.width * 4));
    g_bytes_unref(bytes);
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(pixbuf, self->image_path_.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        std::string text = error ? error->message : "cannot write the tray icon image";
        g_clear_error(&error);
        return fail(Error{std::move(text)});
    }

    self->indicator_ = app_indicator_new(self->spec_.id.c_str(), self->image_path_.c_str(),
                                         APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!self->indicator_) return fail(Error{"cannot create the tray icon"});
    app_indicator_set_icon_full(self->indicator_, self->image_path_.c_str(), self->spec_.tooltip.c_str());
    app_indicator_set_title(self->indicator_, self->spec_.tooltip.c_str());
    if (menu) {
        app_indicator_set_menu(self->indicator_, menu->gtk_menu());
        std::weak_ptr<GtkTrayIcon> weak = self;
        menu->set_on_activate([weak](const std::string& id) {
            if (auto icon = weak.lock(); icon && icon->spec_.on_menu_event) icon->spec_.on_menu_event(icon->app_, id);
        });
        // The indicator reports no clicks: a click opens the menu, and the
        // secondary activation chooses its target entry.
        if (secondary) app_indicator_set_secondary_activate_target(self->indicator_, secondary);
    }
    app_indicator_set_status(self->indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return self;
}

}  // namespace tiffelo::shell::gtk
