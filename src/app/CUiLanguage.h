#pragma once

#include <QLocale>
#include <QTranslator>

// The language the user reads, chosen once for the process: our string table and Qt's own
// texts (the buttons of a message box, the file dialog, the command line's help) follow
// the same locale, so that no window mixes two languages. The log stays English.
class CUiLanguage final
{
public:
    // Picks the string table for the locale and, while an application object exists,
    // installs Qt's translations for the same language, for as long as this object lives.
    explicit CUiLanguage(const QLocale& locale = QLocale());
    ~CUiLanguage();
    Q_DISABLE_COPY_MOVE(CUiLanguage)

    // Whether Qt's own translations for the locale were found and installed.
    [[nodiscard]] bool HasQtTranslations() const { return m_bQtInstalled; }

private:
    QTranslator m_qtTranslator;
    bool m_bQtInstalled = false;
};
