#pragma once

#include <QObject>
#include <QString>

#include <xcb/xcb.h>

#include <cstdint>

class QSocketNotifier;

namespace quillora {

// Whether a compositing manager runs on the display's default screen: the _NET_WM_CM_S<screen>
// selection has an owner. Followed through XFixes selection events, so a compositor that starts
// or quits later is noticed. Without one, the X server shows a window's alpha channel as it is.
// Main thread.
class CompositingManager : public QObject {
    Q_OBJECT
public:
    explicit CompositingManager(const QString& display = {}, QObject* parent = nullptr);
    ~CompositingManager() override;
    CompositingManager(const CompositingManager&) = delete;
    CompositingManager& operator=(const CompositingManager&) = delete;

    // The one on $DISPLAY.
    [[nodiscard]] static CompositingManager& shared();

    [[nodiscard]] bool isRunning() const { return m_running; }

Q_SIGNALS:
    void runningChanged(bool running);

private:
    void readEvents();
    [[nodiscard]] bool ownerPresent();

    xcb_connection_t* m_connection = nullptr;
    xcb_atom_t m_selection = XCB_ATOM_NONE;
    std::uint8_t m_xfixesEvent = 0;
    QSocketNotifier* m_notifier = nullptr;
    bool m_running = false;
};

}  // namespace quillora
