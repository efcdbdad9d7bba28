#include "config/CBaseConfigData.h"

#include <QSettings>
#include <QStringList>

#include <limits>

namespace {

QSettings OpenStore()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QString::fromLatin1(CBaseConfigData::CompanyName),
                     QString::fromLatin1(CBaseConfigData::ProductName));
}

} // namespace

CBaseConfigData::CBaseConfigData() = default;

CBaseConfigData::~CBaseConfigData() = default;

void CBaseConfigData::AddValue(const QString& section, const QString& valueName, CConfigValue* value)
{
    m_sections[section][valueName] = value;
}

bool CBaseConfigData::ReadNumber(const QSettings& store, const QString& key, qint32& number)
{
    const QVariant stored = store.value(key);
    if (!stored.isValid())
        return false;
    bool ok = false;
    const qlonglong value = stored.toString().trimmed().toLongLong(&ok);
    // Only what fits the 4 bytes of a stored number counts; anything else is unreadable.
    if (!ok || value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<quint32>::max())
        return false;
    number = qint32(quint32(value));
    return true;
}

bool CBaseConfigData::ReadText(const QSettings& store, const QString& key, QString& text)
{
    const QVariant stored = store.value(key);
    if (!stored.isValid())
        return false;
    // A hand-edited INI value with bare commas comes back as a list: keep the text as written.
    text = stored.userType() == QMetaType::QStringList ? stored.toStringList().join(QLatin1Char(','))
                                                       : stored.toString();
    const qsizetype zero = text.indexOf(QChar(0));
    if (zero >= 0)
        text.truncate(zero);
    return true;
}

bool CBaseConfigData::Load()
{
    const QSettings store = OpenStore();
    for (auto& [section, values] : m_sections) {
        for (auto& [name, value] : values) {
            value->ResetToDefault();
            const QString key = section + QLatin1Char('/') + name;
            if (value->m_kind == CConfigValue::valueNumber)
                (void)ReadNumber(store, key, value->m_number);
            else
                (void)ReadText(store, key, value->m_text);
        }
    }
    return store.status() == QSettings::NoError;
}

bool CBaseConfigData::Save()
{
    QSettings store = OpenStore();
    for (const auto& [section, values] : m_sections) {
        store.beginGroup(section);
        for (const auto& [name, value] : values) {
            if (value->m_kind == CConfigValue::valueNumber)
                store.setValue(name, value->m_number);
            else
                store.setValue(name, value->m_text);
        }
        store.endGroup();
    }
    store.sync();
    return store.status() == QSettings::NoError;
}
