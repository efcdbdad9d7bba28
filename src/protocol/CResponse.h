#pragma once

#include "protocol/CAssociativeArray.h"

#include <QString>

// The fields of one answer page: every span's id and text.
class CResponse final
{
public:
    enum Kind { unrecognised, error, success };

    // unrecognised when command or result is empty; error when result is not
    // exactly "success"; otherwise success.
    [[nodiscard]] Kind Classify() const;
    // The one-line text form for the log.
    [[nodiscard]] QString Dump() const;

    CAssociativeArray m_fields;
};
