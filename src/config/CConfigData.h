#pragma once

#include "config/CBaseConfigData.h"

// The seven settings of the program, all in the section "Settings".
class CConfigData final : public CBaseConfigData
{
public:
    CConfigData();

    // The block size adapts only while this flag is exactly 1.
    [[nodiscard]] bool IsAutoAdjustBlockSize() const { return m_bAutoAdjustBlockSize.m_number == 1; }

    CConfigValue m_serverHostname{QStringLiteral("http://")};
    CConfigValue m_hostnameList{QString()};
    CConfigValue m_bRemoveSuccessful{0};
    CConfigValue m_bAutoStart{0};
    CConfigValue m_bAutoAdjustBlockSize{1};
    CConfigValue m_bAutoClose{0};
    CConfigValue m_bEnableLogging{0};
};
