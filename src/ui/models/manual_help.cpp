#include "ui/models/manual_help.h"

namespace klarinto {

namespace {
// Both helps can show one under the other, so each label says which grant it is about.
const QString helpLabel = QStringLiteral("Lukt openen niet? Bekijk de handmatige stappen voor %1");
} // namespace

ManualHelp accessibilityManualHelp()
{
    return ManualHelp{
        helpLabel.arg(QStringLiteral("toegankelijkheid")),
        {
            QStringLiteral("GNOME: open Instellingen, kies Toegankelijkheid en zet een hulpmiddel aan, of voer in "
                           "een terminal uit: gsettings set org.gnome.desktop.interface toolkit-accessibility true"),
            QStringLiteral("KDE Plasma: open Systeeminstellingen en kies Toegankelijkheid."),
            QStringLiteral("Op elk bureaublad: voer in een terminal uit: busctl --user set-property org.a11y.Bus "
                           "/org/a11y/bus org.a11y.Status IsEnabled b true"),
            QStringLiteral("Programma’s die al openstonden, zien de toegankelijkheid pas na een herstart. Sluit ze "
                           "en open ze opnieuw."),
            QStringLiteral("Staat de toegankelijkheid al aan maar wordt toegang niet herkend? Meld je af en weer "
                           "aan, zodat de toegankelijkheidsbus opnieuw start."),
        },
        QStringLiteral("Ga daarna terug naar Klarinto. Wordt de toegang nog niet herkend, sluit Klarinto volledig "
                       "af en open de app opnieuw."),
        QStringLiteral("accessibilityManualHelp"),
    };
}

ManualHelp listenEventManualHelp()
{
    return ManualHelp{
        helpLabel.arg(QStringLiteral("de X11-sessie")),
        {
            QStringLiteral("Klarinto hoort de sneltoets alleen in een X11-sessie. Een Wayland-sessie laat geen "
                           "enkel programma het hele toetsenbord volgen."),
            QStringLiteral("GNOME: meld je af, klik op het aanmeldscherm op het tandwiel en kies ‘GNOME op Xorg’."),
            QStringLiteral("KDE Plasma: meld je af en kies op het aanmeldscherm de sessie ‘Plasma (X11)’."),
            QStringLiteral("Meld je weer aan en open Klarinto opnieuw."),
            QStringLiteral("Gebruik je al een X11-sessie maar wordt toegang nog niet herkend? Sluit Klarinto "
                           "volledig af en open de app opnieuw."),
        },
        QStringLiteral("Ga daarna terug naar Klarinto en klik op ‘Herstel sneltoets’. De sneltoets wordt opnieuw "
                       "opgebouwd zodra beide toestemmingen actief zijn."),
        QStringLiteral("listenEventManualHelp"),
    };
}

} // namespace klarinto
