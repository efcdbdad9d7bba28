#pragma once

#include "config/CBaseConfigData.h"

// The seven settings of the program, all in the section "Settings", and the settings
// added since, each in a section of its own so that the seven stay exactly as they are.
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

    // Section "Transfer", "Bandwidth limit": the most bytes a second an upload sends, as
    // curl's --limit-rate writes it ("500K", "2M"); empty or 0 for no limit.
    CConfigValue m_bandwidthLimit{QString()};
};
