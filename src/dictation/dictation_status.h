#pragma once

#include <QObject>

namespace klarinto {

// The public state of dictation. Views only compare it; it has no text or stored form.
// Its own namespace carries the meta-object, so the status can travel in a QVariant and be logged by name.
namespace dictation_status {
Q_NAMESPACE
enum class DictationStatus : quint8 { idle, listening, processing, completed, error };
Q_ENUM_NS(DictationStatus)
} // namespace dictation_status

using dictation_status::DictationStatus;

} // namespace klarinto
