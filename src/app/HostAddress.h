#pragma once

#include <QString>

// Checks a typed server address and turns it into a base address beginning with
// "http://" or "https://", to which the script's path is appended: anything from the
// first "/" after the host name on is dropped, and any other scheme becomes http.
// False, leaving host as it is, when it has no dot (no host name of an intranet server).
[[nodiscard]] bool NormaliseHostAddress(QString& host);
