#pragma once

#include "config/CBaseConfigData.h"

// The settings of the program: the seven of the design, all in the section "Settings",
// and the settings added since, each in a section of its own ("Unattended", "Transfer"),
// so that the design's section holds exactly what it always held.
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

    // When the connection fails: 0 stops the run (as designed), 1 keeps trying.
    CConfigValue m_bKeepTrying{0};
    CConfigValue m_nKeepTryingMinutes{DefaultKeepTryingMinutes};
    // While uploading, the computer does not go to sleep at all.
    CConfigValue m_bKeepAwake{0};

    static constexpr qint32 DefaultKeepTryingMinutes = 30;
    static constexpr qint32 MaximumKeepTryingMinutes = 7 * 24 * 60;
    // How long a run keeps trying after a failure, by the settings: 0 when it stops.
    [[nodiscard]] qint32 KeepTryingMinutes() const;
    // Section "Transfer", "Bandwidth limit": the most bytes a second an upload sends, as
    // curl's --limit-rate writes it ("500K", "2M"); empty or 0 for no limit.
    CConfigValue m_bandwidthLimit{QString()};
    // Section "Transfer", "Files at once": how many files of the queue are sent at the
    // same time, each on a connection of its own; 1 sends one after the other.
    CConfigValue m_nFilesAtOnce{1};
    static constexpr qint32 MaximumFilesAtOnce = 8;
    // The setting within 1..MaximumFilesAtOnce; anything else is 1.
    [[nodiscard]] qint32 FilesAtOnce() const;
};
