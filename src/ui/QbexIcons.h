#pragma once

#include <QIcon>
#include <QString>

// The program's artwork by its name (resources/icons/<name>.svg, e.g. "add-files").
[[nodiscard]] QIcon QbexIcon(const QString& name);
