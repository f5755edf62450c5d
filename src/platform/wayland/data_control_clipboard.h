#pragma once

// The clipboard port on the compositor's data-control protocol (ext_data_control_manager_v1 where
// the compositor offers it, else wlroots' zwlr_data_control_manager_v1), over the program's own
// Wayland connection: it reads and writes the seat's clipboard and primary selection while another
// program has the focus, which neither Qt's Wayland clipboard nor the XWayland bridge of every
// compositor can. KWin (5.27, 6.3) and the wlroots compositors offer it.
//
// Everything Wayland happens on the connection's thread. The main thread sees counters that the
// thread keeps (owner changes, fetches of our data) and asks for reads, which come back through
// the async kit. The device is bound there too, after the connection: until readiness() is ready
// the backend refuses writes and reads answer nothing (see SettlingClipboard, which waits for it).

#include "platform/clipboard.h"
#include "platform/wayland/readiness.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace klarinto {

class WaylandConnection;

class DataControlClipboard : public ClipboardPort
{
public:
    // Returns at once, null without a connection; readiness() settles failed when the compositor
    // offers no data-control or did not answer in time.
    static std::unique_ptr<DataControlClipboard> create(std::shared_ptr<WaylandConnection> connection);
    std::shared_ptr<Readiness> readiness() const { return m_readiness; }
    ~DataControlClipboard() override;

    quint64 changeCount() override;
    // Every format read at once, each through its own pipe, on the connection's thread.
    QCoro::Task<std::optional<QList<ClipboardRepresentation>>> snapshot(std::chrono::milliseconds deadline) override;
    void prepareToWrite() override;
    bool isPrepared() override;
    bool write(const QList<ClipboardRepresentation> &representations) override;
    bool writeTransientText(const QString &text) override;
    // The compositor's own clipboard: whoever has the focus reads it.
    bool reachesOtherPrograms() override { return true; }
    int dataRequestCount() override;
    // The owner of a Wayland selection is not known to other clients: always absent.
    QCoro::Task<SelectionTextRead> primarySelectionText(qint64 ownerProcessIdentifier,
                                                        std::chrono::milliseconds deadline) override;
    quint64 primaryChangeCount() override;
    QCoro::Task<SelectionTextRead> primaryText(std::chrono::milliseconds deadline) override;
    bool writeTransientPrimaryText(const QString &text) override;
    bool restorePrimaryText(const std::optional<QString> &text) override;

    struct Device; // the connection thread's side
    using ReadDone = std::function<void(std::optional<QList<ClipboardRepresentation>>)>;

private:
    DataControlClipboard(std::shared_ptr<WaylandConnection> connection, std::shared_ptr<Device> device,
                         std::shared_ptr<Readiness> readiness);
    bool isReady() const;
    // The primary selection's first text format, read on the connection's thread.
    QCoro::Task<SelectionTextRead> readPrimaryText(std::chrono::milliseconds deadline);
    bool put(bool primary, QList<ClipboardRepresentation> formats, bool tracked);

    std::shared_ptr<WaylandConnection> m_connection;
    std::shared_ptr<Device> m_device;
    std::shared_ptr<Readiness> m_readiness;
};

// The formats dictated text goes out in: what Wayland and X11 programs ask for text by.
QList<ClipboardRepresentation> transientTextFormats(const QString &text);

} // namespace klarinto
