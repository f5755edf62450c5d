import QtQuick
import Klarinto

// The onboarding footer's main action: green when enabled (a shade darker than the design's, so
// that its white caption reads), grey without shrinking when not.
KlarintoPrimaryButton {
    fill: enabled ? KlarintoPalette.toneFor(KlarintoPalette.onboardingGreen, "white", 4.6) : KlarintoPalette.tertiaryText
    labelColor: "white"
    restShadow: enabled ? 0.05 : 0.03
    pressedShadow: enabled ? 0.18 : 0.03
    shrinks: enabled
    Behavior on fill { ColorAnimation { duration: 120; easing.type: Easing.OutQuad } }
}
