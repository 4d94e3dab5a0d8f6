/*
 * Counts tray starts from two independent sources into one shared counter. Under X11 the
 * constructor interns the MANAGER atom and each screen's tray selection atom, widens this client's
 * root-window event mask so the announcements reach it, and installs Watch as a native event
 * filter that counts matching client messages. When a session bus is connected, a watcher on the
 * StatusNotifier watcher name adds one for each new owner. The destructor removes the filter
 * before watch_ is freed.
 */
#include "platform/tray_starts.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <cstdlib>
#include <set>
#include <string>

#include <xcb/xcb.h>

#include "platform/session_bus.h"

namespace platform {
namespace {

// Interns the atom, creating it if absent; a failed request yields XCB_ATOM_NONE, and freeing a
// null reply does nothing.
xcb_atom_t Atom(xcb_connection_t* c, const std::string& name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

// A new tray announces itself to whoever listens to the structure of the root window; the
// program's other interests in the root window stay as they are.
void ListenToRootStructure(xcb_connection_t* c, xcb_window_t root) {
  xcb_get_window_attributes_reply_t* attributes =
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, root), nullptr);
  if (!attributes) return;
  // OR-ing into the mask this client already holds keeps its other root-window events; the change
  // request is sent only when the bit was missing.
  const uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  if (mask != attributes->your_event_mask) {
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
  }
  std::free(attributes);
}

}  // namespace

struct TrayStarts::Watch : QAbstractNativeEventFilter {
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The high bit of response_type marks events delivered by SendEvent, which is how tray
    // announcements arrive, so it is masked off.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    const auto* m = static_cast<const xcb_client_message_event_t*>(message);
    // In a MANAGER message the second 32-bit word names the selection that was taken, so only the
    // tray selections of this display's screens count.
    if (m->type == manager && m->format == 32 && trays.count(m->data.data32[1])) ++count;
    return false;  // Qt docks its own icons on the same announcement
  }

  int count = 0;
  xcb_atom_t manager = XCB_ATOM_NONE;
  std::set<xcb_atom_t> trays;  // the tray selections of the screens
  std::unique_ptr<QDBusServiceWatcher> bus;
};

TrayStarts::TrayStarts() : watch_(std::make_unique<Watch>()) {
  const auto* x11 =
      qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (xcb_connection_t* c = x11 ? x11->connection() : nullptr) {
    watch_->manager = Atom(c, "MANAGER");
    xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int n = 0; screen.rem > 0; ++n, xcb_screen_next(&screen)) {
      // Screen n's selection name ends in its index, e.g. _NET_SYSTEM_TRAY_S0 for the first
      // screen.
      watch_->trays.insert(Atom(c, "_NET_SYSTEM_TRAY_S" + std::to_string(n)));
      ListenToRootStructure(c, screen.data->root);
    }
    qGuiApp->installNativeEventFilter(watch_.get());
  }
  if (SessionBusExists()) {
    QDBusConnection connection = QDBusConnection::sessionBus();
    if (connection.isConnected()) {
      watch_->bus = std::make_unique<QDBusServiceWatcher>(
          "org.kde.StatusNotifierWatcher", connection, QDBusServiceWatcher::WatchForOwnerChange);
      QObject::connect(watch_->bus.get(), &QDBusServiceWatcher::serviceOwnerChanged,
                       [w = watch_.get()](const QString&, const QString&, const QString& owner) {
                         // An empty new owner means the watcher service went away, which is not a
                         // start.
                         if (!owner.isEmpty()) ++w->count;
                       });
    }
  }
}

TrayStarts::~TrayStarts() {
  // Removing the filter here, before the member is destroyed, keeps Qt from calling into a freed
  // Watch.
  if (qGuiApp) qGuiApp->removeNativeEventFilter(watch_.get());
}

int TrayStarts::Count() const { return watch_->count; }

}  // namespace platform
