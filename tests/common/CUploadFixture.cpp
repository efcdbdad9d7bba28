/*
 * Writes a test file under the fixture's home, queues it by path and finds its queue entry again,
 * and reads single fields back from what the browser was sent.
 */
#include "common/CUploadFixture.h"

#include <QDir>

QString CUploadFixture::FilePath(const QString& name) const
{
    return home.Path() + QLatin1String("/files/") + name;
}

CFileDescriptor* CUploadFixture::Queue(const QString& name, const QByteArray& content)
{
    const QString path = home.WriteFile(QLatin1String("files/") + name, content);
    app->AddFiles({path});
    return app->Queue().FindFileByPath(path);
}

QByteArray CUploadFixture::Posted(int index, const QByteArray& field) const
{
    return CFakeBrowser::Field(browser->m_navigations.at(index).body, field);
}
