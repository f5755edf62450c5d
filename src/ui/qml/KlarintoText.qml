import QtQuick
import Klarinto

// Text that a screen reader reads: this Qt leaves a plain Text out of the accessibility tree.
// Use it for every text a user should hear; a button's own label stays a plain Text (the button
// already carries its name). What KlarintoTypography.keepingCommandsWhole puts in to steer the line
// breaks (word joiners, no-break spaces) is not read.
Text {
    Accessible.role: Accessible.StaticText
    Accessible.name: KlarintoTypography.asRead(text)
    Accessible.ignored: text.length === 0
}
