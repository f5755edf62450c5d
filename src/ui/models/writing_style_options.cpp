/*
 * Gives each writing style level its Dutch title and description, and packs the levels into a list
 * that QML can show.
 */
#include "ui/models/writing_style_options.h"

namespace klarinto {

QString writingStyleTitle(WritingStyleLevel style)
{
    // There is no default label, so a compiler that checks enum switches can point out a level
    // added without a title.
    switch (style) {
    case WritingStyleLevel::exact:
        return QStringLiteral("Exact");
    case WritingStyleLevel::light:
        return QStringLiteral("Licht verzorgd");
    case WritingStyleLevel::polished:
        return QStringLiteral("Verzorgd");
    case WritingStyleLevel::readyToWrite:
        return QStringLiteral("Schrijfklaar");
    }
    // Reached only by a value outside the four cases, such as a bad cast; the caller then gets a
    // null string.
    return {};
}

QString writingStyleDescription(WritingStyleLevel style)
{
    switch (style) {
    case WritingStyleLevel::exact:
        return QStringLiteral("Alleen lokale spraakherkenning en technisch noodzakelijke opschoning.");
    case WritingStyleLevel::light:
        return QStringLiteral(
            "Past je woordenboek, witruimte, beginhoofdletters en duidelijke zelfcorrecties lokaal toe.");
    case WritingStyleLevel::polished:
        return QStringLiteral("Verzorgt tekst lokaal vóór invoer. Alleen mechanisch veilige wijzigingen worden "
                              "automatisch gebruikt; bij twijfel blijft Licht staan.");
    case WritingStyleLevel::readyToWrite:
        return QStringLiteral("Herschrijft je gesproken bedoeling lokaal tot compacte, natuurlijke schrijftaal. Kan "
                              "zinnen herformuleren; controleer belangrijke inhoud.");
    }
    return {};
}

QVariantList writingStyleOptions()
{
    QVariantList options;
    // The list follows the order of kAllWritingStyleLevels, and the comparison marks polished
    // alone as recommended. QVariant can hold the option because the header declares its metatype.
    for (const WritingStyleLevel style : kAllWritingStyleLevels)
        options.append(QVariant::fromValue(WritingStyleOption{rawValue(style), writingStyleTitle(style),
                                                              writingStyleDescription(style),
                                                              style == WritingStyleLevel::polished}));
    return options;
}

} // namespace klarinto
