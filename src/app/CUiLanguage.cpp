#include "app/CUiLanguage.h"

#include "strings/StringTable.h"

#include <QCoreApplication>
#include <QLibraryInfo>

CUiLanguage::CUiLanguage(const QLocale& locale)
{
    QbexSetUiLanguage(locale);
    // Qt's texts in the language our table chose, not in Qt's own pick from the locale:
    // for LANGUAGE=fr:de, which we have German for, French buttons under German texts
    // would read worse than either.
    const QString language = QbexUiLanguage();
    if (language.isEmpty() || !QCoreApplication::instance())
        return;
    if (m_qtTranslator.load(QStringLiteral("qtbase_") + language,
                            QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        m_bQtInstalled = QCoreApplication::installTranslator(&m_qtTranslator);
}

CUiLanguage::~CUiLanguage()
{
    if (m_bQtInstalled && QCoreApplication::instance())
        QCoreApplication::removeTranslator(&m_qtTranslator);
}
