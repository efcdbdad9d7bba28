#pragma once

#include "config/CConfigValue.h"

#include <QString>

#include <map>

class QSettings;

// A generic per-user settings store: settings are declared by section and value
// name, and Load and Save walk all of them. Kept in QSettings under the
// organisation "KOLV" and the application "Tavrenholt File Upload Utility"
// (the registry on Windows, an INI file under $XDG_CONFIG_HOME elsewhere).
class CBaseConfigData
{
public:
    static constexpr const char* CompanyName = "KOLV";
    static constexpr const char* ProductName = "Tavrenholt File Upload Utility";

    CBaseConfigData();
    virtual ~CBaseConfigData();
    CBaseConfigData(const CBaseConfigData&) = delete;
    CBaseConfigData& operator=(const CBaseConfigData&) = delete;

    // Declares a setting; the value object stays owned by the caller.
    void AddValue(const QString& section, const QString& valueName, CConfigValue* value);

    // Every declared setting from the store; a value that is absent or cannot be
    // read keeps its default. False when the store exists but cannot be read (no access,
    // or not in the store's format): every value then has its default.
    bool Load();
    // Every declared setting to the store; false when the store cannot be written.
    bool Save();

protected:
    [[nodiscard]] static bool ReadNumber(const QSettings& store, const QString& key, qint32& number);
    [[nodiscard]] static bool ReadText(const QSettings& store, const QString& key, QString& text);

    std::map<QString, std::map<QString, CConfigValue*>> m_sections;
};
