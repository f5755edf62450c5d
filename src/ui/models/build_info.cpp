#include "ui/models/settings_model.h"

namespace klarinto {

QString configuredProductWebsite()
{
    return QStringLiteral(KLARINTO_WEBSITE_URL);
}

QString configuredVersion()
{
    return QStringLiteral(KLARINTO_VERSION);
}

QString configuredBuildNumber()
{
    return QStringLiteral(KLARINTO_BUILD_NUMBER);
}

} // namespace klarinto
