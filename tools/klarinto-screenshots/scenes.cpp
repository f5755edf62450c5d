#include "scenes.h"

namespace {
QUrl view(const char *name)
{
    return QUrl(QStringLiteral("qrc:/Klarinto/%1.qml").arg(QLatin1String(name)));
}
} // namespace

std::vector<Scene> makeScenes(SceneState &state)
{
    std::vector<Scene> scenes;
    scenes.push_back({QStringLiteral("design-system"), view("DesignSystemGallery"), {}, Qt::white});
    return scenes;
}
