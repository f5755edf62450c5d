import QtQuick
import Klarinto
import Klarinto.Models

// The first step: what the program does, and that it asks nothing yet. It fits the wizard's first
// window (720 × 600) without scrolling: the rows sit closer than on the later steps, and the line
// about what comes next stands in the footer, beside the button that leads there.
Column {
    id: root
    property OnboardingWizard wizard
    spacing: 14

    component FeatureRow: Row {
        id: row
        property string symbol
        property string title
        property string detail
        width: parent ? parent.width : 0
        spacing: 12
        Item {
            width: 24
            height: 20
            SymbolImage { anchors.centerIn: parent; symbol: row.symbol; color: KlarintoPalette.accent; size: 17 }
        }
        Column {
            width: row.width - 36
            spacing: 3
            KlarintoText { text: row.title; font: KlarintoTypography.label; color: KlarintoPalette.ink }
            KlarintoText {
                width: parent.width
                text: row.detail
                font: KlarintoTypography.footnote
                color: KlarintoPalette.secondaryText
                wrapMode: Text.Wrap
            }
        }
    }

    Column {
        width: parent.width
        spacing: 4
        KlarintoText { text: "Welkom bij Klarinto"; font: KlarintoTypography.display; color: KlarintoPalette.ink }
        KlarintoText {
            width: parent.width
            text: "Praat vrij. Schrijf helder."
            font: KlarintoTypography.body
            color: KlarintoPalette.secondaryText
            wrapMode: Text.Wrap
        }
    }
    KlarintoText {
        width: parent.width
        text: "In een paar korte stappen maak je Klarinto klaar voor je eerste dictatie."
        font: KlarintoTypography.title
        color: KlarintoPalette.ink
        wrapMode: Text.Wrap
    }
    KlarintoText {
        width: parent.width
        text: "Klarinto zet je Nederlandse spraak lokaal op deze computer om naar tekst. De app wordt alleen actief wanneer jij een sneltoets gebruikt."
        font: KlarintoTypography.body
        color: KlarintoPalette.ink
        wrapMode: Text.Wrap
    }
    KlarintoCard {
        width: parent.width
        padding: 12
        Column {
            width: parent.width
            spacing: 10
            FeatureRow {
                symbol: "lock.fill"
                title: "Lokaal op deze computer"
                detail: "Je spraak wordt lokaal verwerkt. Audio wordt niet als bestand bewaard."
            }
            FeatureRow {
                symbol: "rectangle.and.pencil.and.ellipsis"
                title: "Werkt in de meeste tekstvelden"
                detail: "Gebruik Klarinto in de meeste tekstvelden in je andere apps. Beveiligde velden kunnen invoer blokkeren."
            }
            FeatureRow {
                symbol: "keyboard"
                title: "Jij houdt de controle"
                detail: "De microfoon gaat alleen aan na een bewuste sneltoets."
            }
        }
    }
}
