import QtQuick
import Klarinto

// Every other action: a light capsule with a hairline border, lighter while pressed.
KlarintoPrimaryButton {
    fill: down ? KlarintoPalette.secondaryButtonFill : KlarintoPalette.surface
    labelColor: KlarintoPalette.ink
    borderColor: KlarintoPalette.hairline
    restShadow: 0.04
    pressedShadow: 0.16
    horizontalPadding: 16
    implicitHeight: Math.max(34, implicitContentHeight)
}
