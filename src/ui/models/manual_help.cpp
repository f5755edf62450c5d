/*
 * Holds the Dutch help texts for giving Klarinto access by hand and decides which of them fits the
 * session. shortcutRoute() turns the desktop session and the listening grant into a ShortcutRoute;
 * shortcutRouteSummary() makes a short row text of that route and listenEventManualHelp() a full
 * list of steps. The two agree as long as the caller passes both the same route. Nothing here
 * changes after start-up: each call builds a new ManualHelp from constant texts.
 */
#include "ui/models/manual_help.h"

namespace klarinto {

namespace {
// Both helps can show one under the other, so each label says which grant it is about.
const QString helpLabel = QStringLiteral("Lukt openen niet? Bekijk de handmatige stappen voor %1");
} // namespace

// The steps do not depend on the session: GNOME, KDE Plasma and a general busctl command stand
// side by side and the user picks. The restart step comes after the ones that switch accessibility
// on, because it is about programs that were open before that.
ManualHelp accessibilityManualHelp()
{
    // Filled by position in the order of ManualHelp: label, steps, closing remark, accessibility
    // identifier, copy text. Three of the last four fields are strings of the same type, so two
    // swapped entries would still compile. The empty last entry means there is nothing to copy.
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
        {},
    };
}

namespace {

// Also the answer of listenEventManualHelp() for the listener route. Its accessibility identifier
// is the same as in the other shortcut helps below, so a view or test finds the block under one
// name whichever route applies.
ManualHelp x11SessionHelp()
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
        {},
    };
}

// Shared by the routes where these steps are the normal way to set up the shortcuts, so it does
// not ask whether something failed, as helpLabel does. Like helpLabel it is constructed during
// static initialisation, so no initialiser of a global in another source file may call these
// functions.
const QString shortcutsLabel = QStringLiteral("Bekijk de stappen voor de sneltoetsen van je desktop");

// For a portal that has not given the shortcuts: first the package, then a new login, then a clash
// over Ctrl+Alt+V. The last step avoids the portal altogether with a shortcut that runs the toggle
// command. The quoted button text also stands in shortcutRouteSummary(); change both together.
ManualHelp kdePortalHelp()
{
    return ManualHelp{
        QStringLiteral("Lukt het niet? Bekijk de handmatige stappen voor de sneltoetsen"),
        {
            QStringLiteral("Controleer of het pakket xdg-desktop-portal-kde is geïnstalleerd, bijvoorbeeld met: "
                           "sudo apt install xdg-desktop-portal-kde"),
            QStringLiteral("Meld je af en weer aan, zodat de desktopdiensten opnieuw starten. Klik daarna in "
                           "Klarinto op ‘Vraag sneltoetsen aan’."),
            QStringLiteral("Kijk in Systeeminstellingen › Sneltoetsen of Klarinto erbij staat en of Ctrl+Alt+V niet "
                           "al voor iets anders wordt gebruikt."),
            QStringLiteral("Lukt het nog niet? Maak in Systeeminstellingen › Sneltoetsen een eigen sneltoets die de "
                           "opdracht klarinto --toggle-hands-free uitvoert: één keer drukken start het dicteren, "
                           "nog eens drukken stopt het."),
        },
        QStringLiteral("Ga daarna terug naar Klarinto. Zodra KDE Plasma de sneltoetsen heeft vastgelegd, werken ze "
                       "meteen."),
        QStringLiteral("listenEventManualHelp"),
        {},
    };
}

// Here the portal is present, so asking through Klarinto comes first and a custom shortcut is the
// way out if that fails. That fallback offers the toggle and not holding, since it takes one press
// to start and another to stop.
ManualHelp gnomePortalHelp()
{
    return ManualHelp{
        shortcutsLabel,
        {
            QStringLiteral("Klik in Klarinto op ‘Vraag sneltoetsen aan’."),
            QStringLiteral("GNOME toont een venster met de sneltoetsen van Klarinto. Kies daarin Toevoegen."),
            QStringLiteral("Lukt het nog niet? Maak in Instellingen › Toetsenbord › Sneltoetsen bekijken en aanpassen "
                           "› Aangepaste sneltoetsen een eigen sneltoets die de opdracht klarinto --toggle-hands-free "
                           "uitvoert: één keer drukken start het dicteren, nog eens drukken stopt het."),
        },
        QStringLiteral("Ga daarna terug naar Klarinto. Zodra GNOME de sneltoetsen heeft vastgelegd, werken ze meteen."),
        QStringLiteral("listenEventManualHelp"),
        {},
    };
}

// Without the portal the user makes the binding, so the steps spell out name, command and chord.
// The command-line options are plain text here; if an option is renamed, the compiler will not
// point at these steps or at the other helps that quote it.
ManualHelp gnomeCustomShortcutHelp()
{
    return ManualHelp{
        shortcutsLabel,
        {
            QStringLiteral("Open Instellingen › Toetsenbord en kies Sneltoetsen bekijken en aanpassen › Aangepaste "
                           "sneltoetsen."),
            QStringLiteral("Klik op Sneltoets toevoegen. Vul als naam ‘Klarinto handsfree’ in en als opdracht: "
                           "klarinto --toggle-hands-free"),
            QStringLiteral("Klik op Sneltoets instellen, druk Ctrl+Alt+spatie en klik op Toevoegen."),
            QStringLiteral("Wil je ook een geselecteerd woord kunnen verbeteren? Maak dan op dezelfde manier een "
                           "sneltoets met Ctrl+Alt+L en de opdracht: klarinto --word-correction"),
        },
        QStringLiteral("Druk de sneltoets één keer om te beginnen met dicteren en nog eens om te stoppen. Ingedrukt "
                       "houden kan vanaf GNOME 48 of in een X11-sessie."),
        QStringLiteral("listenEventManualHelp"),
        {},
    };
}

// Unlike the other helps, this one fills the copy text, with wlrootsBindingLines(). The second
// step speaks of the lines below and the closing remark names their chords, so a change to those
// lines has to be carried through here.
ManualHelp wlrootsBindingsHelp()
{
    return ManualHelp{
        shortcutsLabel,
        {
            QStringLiteral("Open je sway-configuratie, meestal ~/.config/sway/config."),
            QStringLiteral("Kopieer de regels hieronder en plak ze onderaan in die configuratie."),
            QStringLiteral("Laad de configuratie opnieuw, bijvoorbeeld met Super+Shift+C."),
        },
        QStringLiteral("Houd daarna Ctrl+Alt+V vast om te dicteren en druk Ctrl+Alt+spatie voor handsfree. Andere "
                       "wlroots-desktops kennen vergelijkbare regels; laat ze dezelfde opdrachten uitvoeren."),
        QStringLiteral("listenEventManualHelp"),
        wlrootsBindingLines(),
    };
}

// The general case, for a desktop whose settings screens are not known here, so the steps describe
// what to bind and not where to click. Holding to dictate takes two commands, one on press and one
// on release; a desktop that offers just one command per shortcut is left with the toggle.
ManualHelp desktopBindingsHelp()
{
    return ManualHelp{
        shortcutsLabel,
        {
            QStringLiteral("Open de instellingen voor sneltoetsen van je desktop en maak een eigen sneltoets die een "
                           "opdracht uitvoert."),
            QStringLiteral("Voor handsfree dicteren: laat Ctrl+Alt+spatie de opdracht klarinto --toggle-hands-free "
                           "uitvoeren. Eén keer drukken start het dicteren, nog eens drukken stopt het."),
            QStringLiteral("Kan je desktop een opdracht uitvoeren bij indrukken én bij loslaten, laat Ctrl+Alt+V dan "
                           "klarinto --dictation-pressed en klarinto --dictation-released uitvoeren: je dicteert "
                           "zolang je de toetsen vasthoudt."),
            QStringLiteral("Voor het verbeteren van een geselecteerd woord: laat Ctrl+Alt+L de opdracht "
                           "klarinto --word-correction uitvoeren."),
        },
        QStringLiteral("Kan je desktop geen eigen sneltoetsen maken, dan hoort Klarinto de sneltoets alleen in een "
                       "X11-sessie."),
        QStringLiteral("listenEventManualHelp"),
        {},
    };
}

} // namespace

// The first test that matches decides. For example, a GNOME Wayland session without the grant
// gives gnomePortal when session.shortcutPortal is true and gnomeCustomShortcut when it is false;
// with the grant both give listener.
ShortcutRoute shortcutRoute(const DesktopSession &session, bool listenEventTrusted)
{
    if (listenEventTrusted) return ShortcutRoute::listener;
    // Must come before the switch: desktop family and portal count under Wayland alone. A KDE
    // session on X11 without the grant gives x11Session, not kdePortal.
    if (!session.wayland) return ShortcutRoute::x11Session;
    // Has no default label, so a compiler that checks switches can warn when a DesktopFamily is
    // added without a route.
    switch (session.family) {
    case DesktopFamily::kde:
        return ShortcutRoute::kdePortal;
    case DesktopFamily::gnome:
        // GNOME is the one family whose portal flag is looked at; KDE gets kdePortal with or
        // without it.
        return session.shortcutPortal ? ShortcutRoute::gnomePortal : ShortcutRoute::gnomeCustomShortcut;
    case DesktopFamily::wlroots:
        return ShortcutRoute::wlrootsBindings;
    case DesktopFamily::other:
        // Leaves the switch for the general route below, which also catches a value outside the
        // enum.
        break;
    }
    return ShortcutRoute::desktopBindings;
}

// The two portal routes are left out even though their steps end with a custom shortcut: there it
// is a fallback. A new route counts as false until it is named here.
bool isDesktopBindingRoute(ShortcutRoute route)
{
    return route == ShortcutRoute::gnomeCustomShortcut || route == ShortcutRoute::wlrootsBindings ||
           route == ShortcutRoute::desktopBindings;
}

QString wlrootsBindingLines()
{
    // Ctrl+Alt+V is bound twice, to its press and to its release, which together make holding
    // work. Without --no-repeat the press command would run again and again while the keys are
    // held. The literals join into one string of four lines, with no line break after the last.
    return QStringLiteral("bindsym --no-repeat Ctrl+Alt+v exec klarinto --dictation-pressed\n"
                          "bindsym --release Ctrl+Alt+v exec klarinto --dictation-released\n"
                          "bindsym Ctrl+Alt+space exec klarinto --toggle-hands-free\n"
                          "bindsym Ctrl+Alt+l exec klarinto --word-correction");
}

// Every route has its own text, and like the family switch above this one has no default label, so
// a new route can be noticed at compile time. Several texts point to steps below them, so the view
// has to show the route's help under the summary.
QString shortcutRouteSummary(ShortcutRoute route)
{
    switch (route) {
    case ShortcutRoute::listener:
        return QStringLiteral("Klarinto hoort zijn sneltoetsen.");
    case ShortcutRoute::x11Session:
        return QStringLiteral("Gebruik een X11-sessie. Alleen daar kan Klarinto de wereldwijde sneltoets horen.");
    case ShortcutRoute::kdePortal:
        return QStringLiteral("KDE Plasma heeft de sneltoetsen van Klarinto nog niet vastgelegd. Klik op ‘Vraag "
                              "sneltoetsen aan’; lukt dat niet, bekijk dan de stappen hieronder.");
    case ShortcutRoute::gnomePortal:
        return QStringLiteral("GNOME heeft de sneltoetsen van Klarinto nog niet vastgelegd. Klik op ‘Vraag "
                              "sneltoetsen aan’ en kies Toevoegen in het venster van GNOME; lukt dat niet, bekijk dan "
                              "de stappen hieronder.");
    case ShortcutRoute::gnomeCustomShortcut:
        return QStringLiteral("Onder Wayland kan Klarinto in deze versie van GNOME een ingedrukte sneltoets niet "
                              "horen. Leg in Instellingen › Toetsenbord een eigen sneltoets vast die ‘klarinto "
                              "--toggle-hands-free’ uitvoert: één keer drukken start het dicteren, nog eens drukken "
                              "stopt het. Ingedrukt houden kan vanaf GNOME 48 of in een X11-sessie.");
    case ShortcutRoute::wlrootsBindings:
        return QStringLiteral("In sway geven je eigen sneltoetsen het dicteren door aan Klarinto. Zet de regels uit "
                              "de stappen hieronder in je sway-configuratie.");
    case ShortcutRoute::desktopBindings:
        return QStringLiteral("Deze desktop laat Klarinto zelf geen sneltoetsen horen. Leg in de instellingen van je "
                              "desktop eigen sneltoetsen vast die Klarinto aanroepen; de stappen staan hieronder.");
    }
    // Reached just for a value outside the enum, since each case returns.
    return {};
}

// Gives a filled help for any route, so callers need not handle an empty one. Whether to show it
// is their decision: onboardingSetupState() fills it in even when listening works and hides it
// with a separate flag.
ManualHelp listenEventManualHelp(ShortcutRoute route)
{
    switch (route) {
    case ShortcutRoute::listener:
    case ShortcutRoute::x11Session:
        // Neither route has steps of its own, so both leave the switch for the X11 help at the
        // end, which is also the default of the parameter.
        break;
    case ShortcutRoute::kdePortal:
        return kdePortalHelp();
    case ShortcutRoute::gnomePortal:
        return gnomePortalHelp();
    case ShortcutRoute::gnomeCustomShortcut:
        return gnomeCustomShortcutHelp();
    case ShortcutRoute::wlrootsBindings:
        return wlrootsBindingsHelp();
    case ShortcutRoute::desktopBindings:
        return desktopBindingsHelp();
    }
    return x11SessionHelp();
}

} // namespace klarinto
