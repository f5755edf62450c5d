/*
 * Derives each shortcut text from three fields, `scheme`, `holdKeyLabel` and `togglesOnly`, and
 * stores no result, so a changed field shows in the next call. Where `togglesOnly` matters it
 * outranks the scheme: texts for starting a dictation then fall back to the hands-free chord. The
 * in-sentence forms are the plain forms passed through `inSentence`, so a wording changes in one
 * place. The file also reads the hold key's name from the settings.
 */
#include "ui/models/shortcut_texts.h"

#include "platform/keyboard_tap.h"
#include "platform/settings_store.h"
#include "ui/models/manual_help.h"

namespace klarinto {

namespace {
bool isFunction(DictationShortcutScheme scheme)
{
    return scheme == DictationShortcutScheme::function;
}

// Only the start of a sentence writes "Rechter Ctrl" with a capital; the key's own name keeps its.
QString inSentence(const QString &keyName)
{
    // The trailing space makes this match a whole leading word. "Rechter Ctrl-spatie" becomes
    // "rechter Ctrl-spatie", while "Ctrl+Alt+V" comes back unchanged.
    if (keyName.startsWith(QLatin1String("Rechter "))) return QLatin1Char('r') + keyName.mid(1);
    if (keyName.startsWith(QLatin1String("Linker "))) return QLatin1Char('l') + keyName.mid(1);
    return keyName;
}
} // namespace

bool ShortcutTexts::togglesOnlyIn(const DesktopSession &session, bool listenEventTrusted)
{
    return shortcutRoute(session, listenEventTrusted) == ShortcutRoute::gnomeCustomShortcut;
}

QStringList ShortcutTexts::dictationKeys() const
{
    // Tested before the scheme, which may still be `function` in such a session and would
    // otherwise yield a held key.
    if (togglesOnly) return {};
    if (isFunction(scheme)) return {holdKeyLabel};
    return {QStringLiteral("Ctrl"), QStringLiteral("Alt"), QStringLiteral("V")};
}

QStringList ShortcutTexts::handsFreeKeys() const
{
    // The hold key leads only when it can be held; the chord scheme and a toggle-only session
    // share the three-key chord.
    if (isFunction(scheme) && !togglesOnly) return {holdKeyLabel, QStringLiteral("spatie")};
    return {QStringLiteral("Ctrl"), QStringLiteral("Alt"), QStringLiteral("spatie")};
}

QStringList ShortcutTexts::startKeys() const
{
    return togglesOnly ? handsFreeKeys() : dictationKeys();
}

QStringList ShortcutTexts::correctionKeys()
{
    return {QStringLiteral("Ctrl"), QStringLiteral("Alt"), QStringLiteral("L")};
}

QString ShortcutTexts::dictationShortcut() const
{
    if (togglesOnly) return handsFreeShortcut();
    return isFunction(scheme) ? holdKeyLabel : QStringLiteral("Ctrl+Alt+V");
}

QString ShortcutTexts::handsFreeShortcut() const
{
    // With "Rechter Ctrl" as label this gives "Rechter Ctrl-spatie"; the spoken form below uses a
    // space instead of the hyphen.
    return isFunction(scheme) && !togglesOnly ? holdKeyLabel + QStringLiteral("-spatie")
                                              : QStringLiteral("Ctrl+Alt+spatie");
}

QString ShortcutTexts::dictationShortcutInSentence() const
{
    return inSentence(dictationShortcut());
}

QString ShortcutTexts::handsFreeShortcutInSentence() const
{
    return inSentence(handsFreeShortcut());
}

bool ShortcutTexts::holdsOneKey() const
{
    // Counts the key caps: one for the hold key, three for the chord. Under `togglesOnly` the list
    // is empty, so the answer is false.
    return dictationKeys().size() == 1;
}

QString ShortcutTexts::correctionShortcut()
{
    return QStringLiteral("Ctrl+Alt+L");
}

QString ShortcutTexts::spokenDictationShortcut() const
{
    if (togglesOnly) return spokenHandsFreeShortcut();
    return isFunction(scheme) ? holdKeyLabel : QStringLiteral("Ctrl Alt V");
}

QString ShortcutTexts::spokenHandsFreeShortcut() const
{
    return isFunction(scheme) && !togglesOnly ? holdKeyLabel + QStringLiteral(" spatie")
                                              : QStringLiteral("Ctrl Alt spatie");
}

QString ShortcutTexts::spokenDictationShortcutInSentence() const
{
    return inSentence(spokenDictationShortcut());
}

QString ShortcutTexts::spokenHandsFreeShortcutInSentence() const
{
    return inSentence(spokenHandsFreeShortcut());
}

QString ShortcutTexts::practiceFieldHint() const
{
    if (togglesOnly) return QStringLiteral("Druk Ctrl Alt spatie, spreek en druk nog eens om te stoppen.");
    // `arg` fills every `%1`, so the one argument serves both places in the sentence.
    if (isFunction(scheme))
        return QStringLiteral("Houd %1 ingedrukt, spreek en laat %1 los.").arg(inSentence(holdKeyLabel));
    return QStringLiteral("Houd Ctrl Alt V ingedrukt, spreek en laat los.");
}

QString ShortcutTexts::schemeDescription() const
{
    if (togglesOnly)
        return QStringLiteral("In deze sessie werkt alleen handsfree: Ctrl-Alt-spatie, als eigen sneltoets ingesteld. "
                              "Ingedrukt houden kan vanaf GNOME 48 of in een X11-sessie.");
    if (isFunction(scheme))
        return QStringLiteral("Normaal dicteren: houd %1 vast. Handsfree: %1-spatie. De Fn-toets is voor andere "
                              "apps onzichtbaar; %1 neemt zijn plaats in.")
            .arg(inSentence(holdKeyLabel));
    return QStringLiteral("Normaal dicteren: Ctrl-Alt-V. Handsfree: Ctrl-Alt-spatie.");
}

QString ShortcutTexts::keyRowAccessibilityLabel(const QStringList &keys)
{
    return QStringLiteral("Sneltoets ") + keys.join(QLatin1Char(' '));
}

QString ShortcutTexts::schemeTitle(DictationShortcutScheme option) const
{
    // Judges the option passed in, not the current `scheme`, so the picker can title a scheme that
    // is not chosen.
    return isFunction(option) ? QStringLiteral("Sneltoetsen met %1").arg(inSentence(holdKeyLabel))
                              : QStringLiteral("Gebruikelijke sneltoetsen");
}

QString currentHoldKeyLabel(const SettingsStore &settings)
{
    // An empty stored value falls back to the default key, so the label is looked up for a key in
    // either case.
    const QString stored = settings.stringValue(holdKeySettingsKey);
    return holdKeyLabel(stored.isEmpty() ? defaultHoldKey : stored);
}

} // namespace klarinto
