#pragma once

#include "scenes.h"

// The status dashboard: ready, a permission missing, the model downloading, an error to retry.
void addStatusScenes(SceneState &state, std::vector<Scene> &scenes);
