#pragma once

#include <QString>

// Checks a typed server address and turns it into a base address beginning with
// "http://" or "https://", to which the script's path is appended: anything from the
// first "/" after the host on is dropped, and any other scheme becomes http. Intranet
// servers are often named by one label ("files", "localhost") or by an IPv6 literal,
// so any text that names a host is taken; a bare IPv6 literal gets its brackets.
// False, leaving host as it is, when the text names no host (empty, "http://", blanks).
[[nodiscard]] bool NormaliseHostAddress(QString& host);
