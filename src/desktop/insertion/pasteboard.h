#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <xcb/xcb.h>

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace quillora {

// One clipboard item: its formats in order, each with its bytes.
using PasteboardItem = std::vector<std::pair<QString, QByteArray>>;

// The clipboard as the lease sees it: items of typed bytes and a count that moves whenever
// anyone takes the clipboard.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    [[nodiscard]] virtual int changeCount() = 0;
    // The formats of each item, in order; nothing when a clipboard that has an owner cannot say them.
    [[nodiscard]] virtual std::optional<std::vector<QStringList>> types() = 0;
    // The bytes of a format of an item; nothing when they cannot be produced.
    [[nodiscard]] virtual std::optional<QByteArray> data(int item, const QString& type) = 0;
    virtual void clear() = 0;
    [[nodiscard]] virtual bool write(const std::vector<PasteboardItem>& items) = 0;
    [[nodiscard]] virtual std::optional<QString> string() = 0;
};

// The CLIPBOARD selection through QClipboard, which holds one item. The change count counts the
// XFixes owner changes of CLIPBOARD seen on a connection of its own, read after a round trip so
// that every change the server made before the question is counted.
class SystemPasteboard : public Pasteboard {
public:
    explicit SystemPasteboard(const QString& display = {});
    ~SystemPasteboard() override;
    SystemPasteboard(const SystemPasteboard&) = delete;
    SystemPasteboard& operator=(const SystemPasteboard&) = delete;

    // Marker formats: never unreadable for having no bytes.
    [[nodiscard]] static bool isMarker(const QString& type);

    [[nodiscard]] int changeCount() override;
    [[nodiscard]] std::optional<std::vector<QStringList>> types() override;
    [[nodiscard]] std::optional<QByteArray> data(int item, const QString& type) override;
    void clear() override;
    [[nodiscard]] bool write(const std::vector<PasteboardItem>& items) override;
    [[nodiscard]] std::optional<QString> string() override;

private:
    [[nodiscard]] bool hasOwner();

    std::mutex m_mutex;
    xcb_connection_t* m_connection = nullptr;
    std::uint8_t m_xfixesEvent = 0;
    xcb_atom_t m_clipboardAtom = XCB_NONE;
    int m_count = 0;
};

}  // namespace quillora
