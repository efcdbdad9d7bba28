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

QIcon QbexIcon(int id)
{
    return Load(QString::number(id) + QLatin1String(".svg"));
}

QIcon QbexLargeAppIcon()
{
    return Load(QStringLiteral("132-large.svg"));
}
