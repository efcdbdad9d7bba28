#include "ui/QbexIcons.h"

#include <QHash>

// Outside any namespace, as Q_INIT_RESOURCE needs; the icons live in a static library.
static void InitIconResource()
{
    Q_INIT_RESOURCE(icons);
}

namespace {

QIcon Load(const QString& name)
{
    static const bool initialised = (InitIconResource(), true);
    Q_UNUSED(initialised);
    static QHash<QString, QIcon> cache;
    auto found = cache.find(name);
    if (found == cache.end())
        found = cache.insert(name, QIcon(QStringLiteral(":/icons/") + name));
    return *found;
}

} // namespace

QIcon QbexIcon(const QString& name)
{
    return Load(name + QLatin1String(".svg"));
}
