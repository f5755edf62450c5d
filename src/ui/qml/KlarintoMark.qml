import QtQuick
import Klarinto

// The wave at 28 points: pulses while dictation listens or processes, dimmed after an error.
KlarintoWave {
    // A DictationStatus as its integer: 0 idle, 1 listening, 2 processing, 3 completed, 4 error.
    property int status: 0
    property bool markAnimated: false
    size: 28
    animated: markAnimated || status === 1 || status === 2
    opacity: status === 4 ? 0.42 : 1
    Accessible.ignored: true
}
