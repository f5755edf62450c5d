#include "ui/models/local_ai_setup.h"

#include <algorithm>
#include <cmath>

namespace klarinto {

QString LocalAIFeaturesSetupPresentation::accessibilityValue() const
{
    return progressText.value_or(QStringLiteral("Bezig"));
}

std::optional<LocalAIFeaturesSetupPresentation> localAISetupPresentation(const WhisperModelState &state,
                                                                         std::optional<double> progress)
{
    using Case = WhisperModelState::Case;
    LocalAIFeaturesSetupPresentation p;
    switch (state.kind) {
    case Case::ready:
        return std::nullopt;
    case Case::notInstalled:
        p.title = QStringLiteral("Lokale spraakherkenning wordt klaargezet");
        p.detail = QStringLiteral("Klarinto zet de eenmalige lokale spraakherkenning klaar. Downloaden en "
                                  "gebruiksklaar maken kunnen samen enkele minuten duren.");
        p.progressText = QStringLiteral("Installatie voorbereiden…");
        p.showsActivity = true;
        return p;
    case Case::downloading: {
        // NaN counts as no progress; the bar stops short of full because preparation follows.
        double value = progress.value_or(0);
        if (!(value > 0)) value = 0;
        value = std::min(value, 0.99);
        // Truncated, not rounded: 0.29 shows 28, as the product 28.999… in double precision does.
        const int percent = int(std::trunc(value * 100));
        p.title = QStringLiteral("Lokale spraakherkenning wordt gedownload");
        p.detail = QStringLiteral("Klarinto downloadt %1. Daarna volgt nog lokale voorbereiding. Houd Klarinto "
                                  "geopend; de volledige installatie kan enkele minuten duren.")
                       .arg(localModelDownloadSize);
        p.progress = value;
        p.progressText = QStringLiteral("Downloaden: %1% van %2").arg(percent).arg(localModelDownloadSize);
        p.showsActivity = true;
        return p;
    }
    case Case::preparing:
        p.title = QStringLiteral("Spraakherkenning starten");
        p.detail = QStringLiteral("Het model staat al op deze computer. Na elke volledige herstart laadt Klarinto het "
                                  "opnieuw lokaal; er wordt niets opnieuw gedownload. Dit kan een paar minuten duren.");
        p.progressText = QStringLiteral("Model lokaal laden…");
        p.showsActivity = true;
        return p;
    case Case::failed:
        p.title = QStringLiteral("Lokale spraakherkenning kon niet worden geïnstalleerd");
        p.detail = state.message;
        p.showsRetry = true;
        return p;
    }
    return std::nullopt;
}

} // namespace klarinto
