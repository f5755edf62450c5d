/*
 * Gives the port's default answer on whether a paste reaches other programs, from the session's
 * environment, and picks the text out of a snapshot's formats.
 */
#include "platform/clipboard.h"

#include "platform/desktop_session.h"

namespace klarinto {

bool ClipboardPort::reachesOtherPrograms()
{
    const DesktopSession session = currentDesktopSession();
    return !session.wayland || session.family == DesktopFamily::gnome;
}

std::optional<QString> clipboardText(const QList<ClipboardRepresentation> &representations)
{
    // X11 owners name their text by atom, Qt and Wayland by MIME type.
    static const QStringList utf8 = {QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("UTF8_STRING"),
                                     QStringLiteral("text/plain")};
    // The type list is the outer loop, so its order decides, not the owner's:
    // text/plain;charset=utf-8 is taken even when UTF8_STRING was offered first.
    for (const QString &type : utf8)
        for (const auto &r : representations)
            if (r.type.compare(type, Qt::CaseInsensitive) == 0) return QString::fromUtf8(r.data);
    for (const auto &r : representations)
        if (r.type == QLatin1String("STRING")) return QString::fromLatin1(r.data);
    return std::nullopt;
}

} // namespace klarinto
