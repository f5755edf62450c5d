#pragma once

#include "dictation/dictation_shortcut_scheme.h"

#include <QString>
#include <QStringList>

namespace klarinto {

class SettingsStore;

// The shortcuts as the views name them. X11 programs never see the Fn key, so the `function`
// scheme is spoken of by the name of the hold key that stands in for it ("Rechter Ctrl"); the
// Control-Option scheme is Ctrl-Alt on a PC keyboard.
struct ShortcutTexts {
    DictationShortcutScheme scheme = DictationShortcutScheme::function;
    QString holdKeyLabel;

    // Key caps of the held shortcut, the hands-free shortcut and the word correction.
    QStringList dictationKeys() const;
    QStringList handsFreeKeys() const;
    static QStringList correctionKeys();

    // One-word forms: "Rechter Ctrl" or "Ctrl+Alt+V"; "Rechter Ctrl-spatie" or "Ctrl+Alt+spatie".
    QString dictationShortcut() const;
    QString handsFreeShortcut() const;
    static QString correctionShortcut(); // "Ctrl+Alt+L"

    // Spoken forms for assistive technologies: "Rechter Ctrl" or "Ctrl Alt V", and the same with
    // " spatie" for hands-free.
    QString spokenDictationShortcut() const;
    QString spokenHandsFreeShortcut() const;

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
