#include "platform/environment.h"

#include <QByteArray>

#include <cstdlib>

namespace klarinto {

bool Environment::isSwitchOn(QAnyStringView name) const
{
    const std::optional<QString> current = value(name);
    return current && *current == QLatin1String("1");
}

bool Environment::isTestHostEnvironment() const
{
    if (isSwitchOn(EnvironmentSwitch::headlessTestHost)) return true;
    const std::optional<QString> injected = value(EnvironmentSwitch::xcInjectBundleInto);
    return injected && !injected->isEmpty();
}

std::optional<QString> ProcessEnvironment::value(QAnyStringView name) const
{
    const QByteArray key = name.toString().toLocal8Bit();
    // qEnvironmentVariableIsSet/qEnvironmentVariable take Qt's environment lock, which
    // also guards qputenv, so a concurrent change cannot tear the value we read.
    if (!qEnvironmentVariableIsSet(key.constData())) return std::nullopt;
    return qEnvironmentVariable(key.constData());
}

Environment &processEnvironment()
{
    static ProcessEnvironment environment;
    return environment;
}

} // namespace klarinto
