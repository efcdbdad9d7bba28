#pragma once

#include <QIcon>

// The program's artwork by its number (resources/icons/<id>.svg).
[[nodiscard]] QIcon QbexIcon(int id);
// The large rendering of the application icon, for 48 pixels and more.
[[nodiscard]] QIcon QbexLargeAppIcon();
