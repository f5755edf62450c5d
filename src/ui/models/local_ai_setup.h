#pragma once

#include "speech/whisper_model.h"

#include <QMetaType>
#include <QString>

#include <optional>

namespace klarinto {

// What the three screens that show the local speech model's installation put on their card.
// Absent while the model is ready: there is nothing to present then.
struct LocalAIFeaturesSetupPresentation {
    Q_GADGET
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString detail MEMBER detail CONSTANT)
    Q_PROPERTY(bool hasProgress READ hasProgress CONSTANT)
    Q_PROPERTY(double progressValue READ progressValue CONSTANT)
    Q_PROPERTY(QString progressText READ progressTextOrEmpty CONSTANT)
    Q_PROPERTY(bool showsActivity MEMBER showsActivity CONSTANT)
    Q_PROPERTY(bool showsRetry MEMBER showsRetry CONSTANT)
    // What an activity indicator announces: the progress text, or "Bezig".
    Q_PROPERTY(QString accessibilityValue READ accessibilityValue CONSTANT)

public:
    QString title;
    QString detail;
    // Always within 0 … 0.99: a bar never shows a finished download while preparation remains.
    std::optional<double> progress;
    std::optional<QString> progressText;
    bool showsActivity = false;
    bool showsRetry = false;

    bool hasProgress() const { return progress.has_value(); }
    double progressValue() const { return progress.value_or(0); }
    QString progressTextOrEmpty() const { return progressText.value_or(QString()); }
    QString accessibilityValue() const;

    friend bool operator==(const LocalAIFeaturesSetupPresentation &,
                           const LocalAIFeaturesSetupPresentation &) = default;
};

// The download the installation makes, as the texts name it.
inline const QString localModelDownloadSize = QStringLiteral("ongeveer 1,6 GB");

std::optional<LocalAIFeaturesSetupPresentation> localAISetupPresentation(const WhisperModelState &state,
                                                                         std::optional<double> progress);

} // namespace klarinto

Q_DECLARE_METATYPE(klarinto::LocalAIFeaturesSetupPresentation)
