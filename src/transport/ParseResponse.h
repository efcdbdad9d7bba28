#pragma once

#include "transport/IWebBrowser.h"

class CResponse;

// Fills response from the span elements of a loaded page: each span's id names a
// field and its text is the value; a later span replaces an earlier one of the same
// id. "_URL" holds the page's address once at least one span was read. Texts pass
// through the local 8-bit encoding, so a character it cannot hold arrives as its
// default character.
void ParseResponse(const CLoadedPage& page, CResponse& response);
