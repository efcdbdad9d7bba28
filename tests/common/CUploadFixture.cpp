#include "common/CUploadFixture.h"

#include <QDir>

CUploadFixture::CUploadFixture()
{
    auto fake = std::make_unique<CFakeBrowser>();
    browser = fake.get();
    app = std::make_unique<CQbexApp>(ui, std::move(fake), home.DataFolder());
    QDir().mkpath(home.DataFolder());
}

CUploadFixture::~CUploadFixture() = default;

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
