#pragma once

#include "dictation/dictation_shortcut_scheme.h"
#include "platform/desktop_session.h"

#include <QString>
#include <QStringList>

namespace klarinto {

class SettingsStore;

// The shortcuts as the views name them. X11 programs never see the Fn key, so the `function`
// scheme is spoken of by the name of the hold key that stands in for it ("Rechter Ctrl"); the
// Control-Option scheme is Ctrl-Alt on a PC keyboard.
//
// Under GNOME's Wayland without the shortcut portal the program hears nothing itself: the one
// route is the custom shortcut its help sets up (Ctrl+Alt+Space runs the hands-free toggle). With
// `togglesOnly` the texts name that shortcut and no held key, whatever the scheme.
struct ShortcutTexts {
    DictationShortcutScheme scheme = DictationShortcutScheme::function;
    QString holdKeyLabel;
    bool togglesOnly = false;

    // Whether the session's only route is that custom shortcut.
    static bool togglesOnlyIn(const DesktopSession &session, bool listenEventTrusted);

    // Key caps of the held shortcut (none when `togglesOnly`), the hands-free shortcut and the word
    // correction.
    QStringList dictationKeys() const;
    QStringList handsFreeKeys() const;
    // The keys that start a dictation, for a view's shortcut pill: the held shortcut, or the
    // hands-free one under `togglesOnly`.
    QStringList startKeys() const;
    static QStringList correctionKeys();

    // One-word forms: "Rechter Ctrl" or "Ctrl+Alt+V"; "Rechter Ctrl-spatie" or "Ctrl+Alt+spatie".
    // Under `togglesOnly` the shortcut that starts a dictation is the hands-free one.
    QString dictationShortcut() const;
    QString handsFreeShortcut() const;
    static QString correctionShortcut(); // "Ctrl+Alt+L"
    // The same inside a sentence, where a key's side is an ordinary word: "rechter Ctrl".
    QString dictationShortcutInSentence() const;
    QString handsFreeShortcutInSentence() const;
    // Whether the held shortcut is one key, for "de toets" against "de toetsen".
    bool holdsOneKey() const;

    // Spoken forms for assistive technologies: "Rechter Ctrl" or "Ctrl Alt V", and the same with
    // " spatie" for hands-free.
    QString spokenDictationShortcut() const;
    QString spokenHandsFreeShortcut() const;
    // The spoken forms inside a sentence: "rechter Ctrl spatie".
    QString spokenDictationShortcutInSentence() const;
    QString spokenHandsFreeShortcutInSentence() const;

    // The practice field's accessibility hint.
    QString practiceFieldHint() const;
    // Under the settings' scheme picker.
    QString schemeDescription() const;

    // "Sneltoets " and the keys joined by spaces: the accessibility label of a key row.
    static QString keyRowAccessibilityLabel(const QStringList &keys);
    // The scheme picker's option text for a scheme.
    QString schemeTitle(DictationShortcutScheme option) const;
};

// The name of the hold key the settings choose (Right Ctrl unless the user picked another).
QString currentHoldKeyLabel(const SettingsStore &settings);

} // namespace klarinto
