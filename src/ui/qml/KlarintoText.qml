import QtQuick

// Text that a screen reader reads: this Qt leaves a plain Text out of the accessibility tree.
// Use it for every text a user should hear; a button's own label stays a plain Text (the button
// already carries its name).
Text {
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    Accessible.ignored: text.length === 0
}
