#pragma once

#include <QString>
#include <QTemporaryDir>

// A fresh home for one test: settings (QSettings via XDG_CONFIG_HOME) and the data
// folder (XDG_DATA_HOME) point into a temporary folder for the object's lifetime.
class CTestHome final
{
public:
    CTestHome();
    ~CTestHome();
    CTestHome(const CTestHome&) = delete;
    CTestHome& operator=(const CTestHome&) = delete;

    [[nodiscard]] QString Path() const { return m_dir.path(); }
    // The data folder the program uses in this home ($XDG_DATA_HOME/Qbex).
    [[nodiscard]] QString DataFolder() const;
    [[nodiscard]] QString ConfigFile() const;
    // A file under the home with the given content; returns its path.
    QString WriteFile(const QString& relativePath, const QByteArray& content) const;

private:
    QTemporaryDir m_dir;
    QByteArray m_oldConfig;
    QByteArray m_oldData;
    QByteArray m_oldRuntime;
};
