import QtQuick
import QtQuick.Controls.Basic
import Klarinto

// Every component of the design system on one canvas, for the screenshot tool.
Item {
    id: root
    width: 760
    height: 640
    KlarintoCanvasBackground { anchors.fill: parent }
    Column {
        x: 24
        y: 24
        width: parent.width - 48
        spacing: 16
        Row {
            spacing: 24
            KlarintoBrandLockup { status: 0 }
            KlarintoBrandLockup { status: 1 }
            KlarintoBrandLockup { status: 4 }
            KlarintoWave { size: 16; animated: true }
        }
        KlarintoCard {
            width: parent.width
            padding: 18
            Column {
                width: parent.width
                spacing: 8
                Text { text: "Kaarttitel"; font: KlarintoTypography.title; color: KlarintoPalette.ink }
                Text { width: parent.width; wrapMode: Text.Wrap; text: "Uitleg in voetnoottekst die over meerdere regels mag lopen zonder afgekapt te worden."; font: KlarintoTypography.footnote; color: KlarintoPalette.secondaryText }
                SymbolLabel { symbol: "exclamationmark.triangle.fill"; text: "Hulp nodig"; font: KlarintoTypography.label; color: KlarintoPalette.warningText; symbolColor: KlarintoPalette.warning }
                SymbolLabel { symbol: "sparkles"; text: "Lokaal AI-voorstel"; font: KlarintoTypography.label; color: KlarintoPalette.aiAccentText; symbolColor: KlarintoPalette.aiAccent }
            }
        }
        Flow {
            width: parent.width
            spacing: 12
            KlarintoPrimaryButton { text: "Open Klarinto" }
            KlarintoSecondaryButton { text: "Instellingen…" }
            KlarintoOnboardingPrimaryButton { text: "Volgende" }
            KlarintoOnboardingPrimaryButton { text: "Volgende"; enabled: false }
            KlarintoCopyButton { copyText: "voorbeeld" }
        }
        Flow {
            width: parent.width
            spacing: 12
            KlarintoShortcutLabel { scheme: DictationShortcutScheme.DictationShortcutScheme["function"] }
            KlarintoShortcutLabel { scheme: DictationShortcutScheme.DictationShortcutScheme.controlOption }
            KlarintoHandsFreeShortcutLabel { scheme: DictationShortcutScheme.DictationShortcutScheme["function"] }
            KlarintoDictionaryCorrectionShortcutLabel {}
            KlarintoShortcutPill { keys: ["Ctrl", "Alt", "V"]; label: "dicteren" }
        }
        Row {
            spacing: 16
            KlarintoSegmentedControl { options: ["Week", "Maand", "Jaar"]; selection: "Maand"; segmentWidth: 64 }
            KlarintoPhysicalToggle { label: "UI+"; isOn: true }
            KlarintoPhysicalToggle { label: "UI+"; isOn: false }
        }
        Row {
            spacing: 6
            Repeater {
                model: ["hero", "display", "title", "headline", "body", "label", "footnote", "badge", "micro"]
                Text { required property string modelData; text: modelData; font: KlarintoTypography[modelData]; color: KlarintoPalette.ink; anchors.bottom: parent.bottom }
            }
        }
        KlarintoEmptyState { width: 360; title: "Nog geen dictaties"; detail: "Houd de sneltoets ingedrukt en spreek; je tekst verschijnt hier en in het programma dat voor staat." }
    }
}
