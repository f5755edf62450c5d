#include "ui/text_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace klarinto {

void copyPlainText(const QString &text)
{
    // A fresh mime data object drops every other format the clipboard held.
    auto *data = new QMimeData;
    data->setText(text);
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

} // namespace klarinto
