#pragma once

#include "writing/writing_style.h"

#include <QMetaType>
#include <QString>
#include <QVariantList>

namespace klarinto {

QString writingStyleTitle(WritingStyleLevel style);
QString writingStyleDescription(WritingStyleLevel style);

// One option of a writing-style list, for QML.
struct WritingStyleOption {
    Q_GADGET
    Q_PROPERTY(QString rawValue MEMBER rawValue CONSTANT)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString description MEMBER description CONSTANT)
    Q_PROPERTY(bool isRecommended MEMBER isRecommended CONSTANT)

public:
    QString rawValue;
    QString title;
    QString description;
    bool isRecommended = false;
};

// The four styles in their order, as WritingStyleOption values.
QVariantList writingStyleOptions();

} // namespace klarinto

Q_DECLARE_METATYPE(klarinto::WritingStyleOption)
