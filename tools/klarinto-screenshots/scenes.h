#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

class QQuickItem;

// One picture: a view, the state it is shown with and the file name it is saved under.
struct Scene {
    QString name;
    QUrl url;
    QVariantMap properties;
    QColor background = Qt::transparent;
    std::function<void(QQuickItem *)> prepare;
    int settleMs = 400;
};

// Owns the made-up view models the scenes show.
struct SceneState {
    std::vector<std::unique_ptr<QObject>> objects;
    template <typename T>
    T *make()
    {
        objects.push_back(std::make_unique<T>());
        return static_cast<T *>(objects.back().get());
    }
};

std::vector<Scene> makeScenes(SceneState &state);
// The onboarding wizard, step by step.
void addOnboardingScenes(std::vector<Scene> &scenes, SceneState &state);
