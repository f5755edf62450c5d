#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QSize>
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
// The same scene in a window of `size`, named after it ("…-480x400"): a tiling desktop gives a
// window whatever size it likes.
Scene inWindowOf(const Scene &scene, QSize size);
// The personal-dictionary panel and its entry editor (scenes_dictionary.cpp).
void addDictionaryScenes(SceneState &state, std::vector<Scene> &scenes);
// The onboarding wizard, step by step.
void addOnboardingScenes(std::vector<Scene> &scenes, SceneState &state);
// The settings window's scenes (scenes_settings.cpp).
void addSettingsScenes(SceneState &state, std::vector<Scene> &scenes);
// The usage dashboard, its rows and the history sheet over a generated history.
void addUsageScenes(SceneState &state, std::vector<Scene> &scenes);
