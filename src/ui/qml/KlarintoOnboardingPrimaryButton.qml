import QtQuick
import Klarinto

// The onboarding footer's main action: green when enabled, grey without shrinking when not.
KlarintoPrimaryButton {
    fill: enabled ? KlarintoPalette.onboardingGreen : KlarintoPalette.tertiaryText
    labelColor: "white"
    restShadow: enabled ? 0.05 : 0.03
    pressedShadow: enabled ? 0.18 : 0.03
    shrinks: enabled
    Behavior on fill { ColorAnimation { duration: 120; easing.type: Easing.OutQuad } }
}
