import QtQuick
import Klarinto

// The wave at 28 points: pulses while dictation listens or processes, dimmed after an error.
KlarintoWave {
    property int status: DictationStatus.DictationStatus.idle
    property bool markAnimated: false
    size: 28
    animated: markAnimated || status === DictationStatus.DictationStatus.listening || status === DictationStatus.DictationStatus.processing
    opacity: status === DictationStatus.DictationStatus.error ? 0.42 : 1
    Accessible.ignored: true
}
